#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "ostrel/ui/context.hpp"
#include "ostrel/ui/textures.hpp"

namespace ostrel::client_ui {

// The program's texture loader: one texture per address and options, the
// size hint counting only for SVG images, and textures not asked for during
// 10,000 passes released. All operations may run on any drawing thread; one
// mutex guards the counter and the map.
class TextureCache final : public ui::TextureLoader {
 public:
  static constexpr std::string_view kId = "ostrel_client_ui::texture_cache::TextureCache";
  static constexpr std::uint64_t kMaxIdlePasses = 10'000;

  std::string id() const override { return std::string(kId); }
  std::variant<ui::TexturePoll, ui::LoadFailure> load(ui::Context& ctx, std::string_view uri,
                                                      ui::TextureOptions options,
                                                      ui::SizeHint hint) override;
  void forget(std::string_view uri) override;
  void forget_all() override;
  // Advances the cache's own pass counter and evicts idle entries (the
  // toolkit's pass index is not used).
  void end_pass(std::uint64_t pass_index) override;
  std::size_t byte_size() const override;

  std::size_t len() const;
  std::uint64_t pass_counter() const;

 private:
  struct Key {
    std::string uri;
    ui::TextureOptions options;
    std::optional<ui::SizeHint> hint;
  };
  // What a look-up compares, without copying the address.
  struct KeyView {
    std::string_view uri;
    ui::TextureOptions options;
    std::optional<ui::SizeHint> hint;
  };
  struct KeyLess {
    using is_transparent = void;
    static KeyView view(const Key& k) { return {k.uri, k.options, k.hint}; }
    static const KeyView& view(const KeyView& k) { return k; }
    static bool less(const KeyView& a, const KeyView& b);
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return less(view(a), view(b));
    }
  };
  struct Entry {
    ui::TextureHandle texture;
    ui::Vec2 size;
    std::uint64_t last_pass = 0;
  };
  mutable std::mutex mutex_;
  std::uint64_t pass_ = 0;
  std::map<Key, Entry, KeyLess> entries_;
  std::shared_ptr<ui::TextureManager> manager_;
};

// Installs a new, empty cache as the context's texture loader unless one
// with the same identifier is installed already.
void texture_cache_handle(ui::Context& ctx);

}  // namespace ostrel::client_ui
