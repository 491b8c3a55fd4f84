/*
 * Turns an image URI and its texture options into an uploaded texture and keeps it, so that
 * repeated requests get the same texture without asking the image loaders again. A load that
 * misses fetches the image through the context, uploads it and stores the handle with the number
 * of the current pass. Hits renew that number, and the end of a pass drops the entries that have
 * gone unrequested for too long. The entries, the pass number and the texture manager pointer are
 * shared under one mutex.
 */
#include "ostrel/client_ui/texture_cache.hpp"

#include <tuple>

namespace ostrel::client_ui {

namespace {

bool is_svg(std::string_view uri) {
  return uri.size() >= 4 && uri.substr(uri.size() - 4) == ".svg";
}

// An unset mipmap mode becomes -1 so that it can be ordered with the set ones.
auto options_tuple(const ui::TextureOptions& o) {
  return std::make_tuple(static_cast<int>(o.magnification), static_cast<int>(o.minification),
                         static_cast<int>(o.wrap_mode),
                         o.mipmap_mode ? static_cast<int>(*o.mipmap_mode) : -1);
}

}  // namespace

bool TextureCache::KeyLess::less(const KeyView& a, const KeyView& b) {
  return std::tie(a.uri, a.hint) < std::tie(b.uri, b.hint) ||
         (std::tie(a.uri, a.hint) == std::tie(b.uri, b.hint) &&
          options_tuple(a.options) < options_tuple(b.options));
}

std::variant<ui::TexturePoll, ui::LoadFailure> TextureCache::load(ui::Context& ctx,
                                                                  std::string_view uri,
                                                                  ui::TextureOptions options,
                                                                  ui::SizeHint hint) {
  // The size hint counts just for URIs ending in ".svg": a.svg at two sizes makes two entries,
  // while a.png at two sizes shares one.
  const KeyView key{uri, options, is_svg(uri) ? std::optional<ui::SizeHint>(hint) : std::nullopt};
  std::lock_guard lock(mutex_);
  if (!manager_) {
    manager_ = ctx.tex_manager();
  }
  if (const auto it = entries_.find(key); it != entries_.end()) {
    it->second.last_pass = pass_;
    return ui::TexturePoll{true, it->second.size, it->second.texture.id()};
  }
  auto image = ctx.try_load_image(uri, hint);
  if (auto* failure = std::get_if<ui::LoadFailure>(&image)) {
    return *failure;
  }
  const ui::ImagePoll& poll = std::get<ui::ImagePoll>(image);
  // Nothing is stored for a failed or pending image, so the next request asks the loaders again.
  if (!poll.ready || !poll.image) {
    return ui::TexturePoll{false, poll.size, {}};
  }
  ui::TextureHandle texture = ctx.load_texture(std::string(uri), *poll.image, options);
  // Read before the handle is moved into the entry below.
  const ui::Vec2 size = texture.size();
  const ui::TextureId id = texture.id();
  // An entry that the insert displaces releases its texture with its handle.
  entries_.insert_or_assign(Key{std::string(uri), key.options, key.hint},
                            Entry{std::move(texture), size, pass_});
  return ui::TexturePoll{true, size, id};
}

void TextureCache::forget(std::string_view uri) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& kv) { return kv.first.uri == uri; });
}

void TextureCache::forget_all() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

void TextureCache::end_pass(std::uint64_t) {
  std::lock_guard lock(mutex_);
  ++pass_;
  std::erase_if(entries_, [&](const auto& kv) {
    // pass_ has already advanced here, so an entry used in pass 7 has idle 1 when that pass ends.
    const std::uint64_t idle = pass_ >= kv.second.last_pass ? pass_ - kv.second.last_pass : 0;
    return idle > kMaxIdlePasses;
  });
}

std::size_t TextureCache::byte_size() const {
  std::lock_guard lock(mutex_);
  std::size_t total = 0;
  for (const auto& [key, entry] : entries_) {
    // The manager is set by the first load; until then the total is 0.
    if (!manager_) {
      break;
    }
    if (const auto meta = manager_->meta(entry.texture.id())) {
      total += static_cast<std::size_t>(meta->width) * meta->height * meta->bytes_per_pixel;
    }
  }
  return total;
}

std::size_t TextureCache::len() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::uint64_t TextureCache::pass_counter() const {
  std::lock_guard lock(mutex_);
  return pass_;
}

void texture_cache_handle(ui::Context& ctx) {
  if (!ctx.has_loader(TextureCache::kId)) {
    ctx.add_texture_loader(std::make_shared<TextureCache>());
  }
}

}  // namespace ostrel::client_ui
