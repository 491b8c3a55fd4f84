// The platform layer's facilities live in their own files beside this one.
namespace ostrel::platform {}
