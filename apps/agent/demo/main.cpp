// ostrel-device-demo: the device-API demonstration of tools/run.
#include <string_view>
#include <vector>

#include "device_api_demo.hpp"
#include "ostrel/base/thread.hpp"

int main(int argc, char** argv) {
  ostrel::base::ignore_sigpipe();
  // Skips the program name; with argc 0 both ends equal argv, so the list is simply empty.
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return ostrel::agent::run_device_api_demo(args);
}
