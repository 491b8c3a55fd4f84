// PNG decoding of arbitrary bytes: an image or an error, never a crash; a
// decoded image has the bytes its size says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ostrel/ui/textures.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  const auto img = ostrel::ui::decode_png(data, size, &error);
  if (img && img->rgba.size() != static_cast<std::size_t>(img->width) * img->height * 4) {
    std::abort();
  }
  if (img) {
    // What was decoded encodes again.
    const auto png = ostrel::ui::encode_png(img->width, img->height, img->rgba.data());
    if (!png || !ostrel::ui::decode_png(png->data(), png->size())) {
      std::abort();
    }
  }
  return 0;
}
