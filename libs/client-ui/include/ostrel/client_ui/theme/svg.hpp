#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "ostrel/base/expected.hpp"
#include "ostrel/ui/output.hpp"
#include "ostrel/ui/textures.hpp"

// SVG documents to images (librsvg over cairo).
namespace ostrel::client_ui {

// Renders a document fitted into width x height pixels (premultiplied RGBA).
// Sizes must be 1 to 4096; a document that does not parse is an error.
expected<ui::ColorImage, std::string> rasterise_svg(std::span<const std::uint8_t> document,
                                                    int width, int height);

// The pixel size a size hint asks of a document whose own size is `intrinsic`
// pixels: the hint's size, one side keeping the aspect, or a scale.
std::pair<int, int> svg_pixel_size(ui::SizeHint hint, ui::Vec2 intrinsic);

// The image loader for addresses ending in ".svg": one image per address and
// pixel size, rasterised when first asked for.
class SvgLoader final : public ui::ImageLoader {
 public:
  static constexpr std::string_view kId = "ostrel_client_ui::svg::SvgLoader";
  std::string id() const override { return std::string(kId); }
  std::variant<ui::ImagePoll, ui::LoadFailure> load(ui::Context& ctx, std::string_view uri,
                                                    ui::SizeHint hint) override;
  void forget(std::string_view uri) override;
  void forget_all() override;
  std::size_t byte_size() const override;

 private:
  mutable std::mutex mutex_;
  std::map<std::tuple<std::string, int, int>, std::shared_ptr<const ui::ColorImage>> cache_;
};

}  // namespace ostrel::client_ui
