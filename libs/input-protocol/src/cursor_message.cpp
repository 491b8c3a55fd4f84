/*
 * Translates cursor-channel messages to and from bytes, and holds the one host label waiting to be
 * sent. The first byte gives the type; encoder and decoder apply the same limits, so a value
 * refused by one is refused by the other. The label functions share an atomic flag and a guarded
 * slot: a label is set while the flag is on, taken once, and put back with
 * restore_pending_host_label if it is still to be delivered.
 */
#include "ostrel/input-protocol/cursor_message.hpp"

#include <algorithm>
#include <atomic>

#include "ostrel/base/guarded.hpp"
#include "ostrel/base/utf8.hpp"
#include "wire.hpp"

namespace ostrel::input_protocol {

namespace {

// Merges the lambdas into one overload set, from which std::visit picks by the type held. A
// variant alternative without a matching lambda does not compile, so a new message type must be
// handled in the encoder.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Holds the same limits as decode_image; change both together. Widening the width to size_t makes
// the whole product a size_t: 32 x 32 needs exactly 4,096 bytes.
bool image_ok(const CursorImage& m) {
  return m.width >= 1 && m.width <= kMaxCursorSide && m.height >= 1 && m.height <= kMaxCursorSide &&
         m.hot_x < m.width && m.scale >= 50 && m.scale <= 400 && m.id != 0 && m.hot_y < m.height &&
         m.rgba.size() == std::size_t{m.width} * m.height * 4;
}

// Both sides must be zero to mean no size; 0 x 600 is refused, as is 63 x 600.
bool view_size_ok(std::uint16_t w, std::uint16_t h) {
  if (w == 0 && h == 0) {
    return true;
  }
  return w >= 64 && w <= 8192 && h >= 64 && h <= 8192;
}

std::optional<HostMessage> decode_image(std::span<const std::uint8_t> d) {
  // The header length is tested first, because the subtraction is unsigned and would wrap for a
  // shorter message. It also keeps the fixed-offset reads below within the data.
  if (d.size() < kCursorImageHeader || d.size() - kCursorImageHeader > kMaxCursorPixels) {
    return std::nullopt;
  }
  CursorImage m;
  m.id = wire::u32(d, 1);
  m.width = wire::u16(d, 5);
  m.height = wire::u16(d, 7);
  m.hot_x = wire::u16(d, 9);
  m.hot_y = wire::u16(d, 11);
  m.scale = wire::u16(d, 13);
  if (m.width < 1 || m.width > kMaxCursorSide || m.height < 1 || m.height > kMaxCursorSide ||
      m.hot_x >= m.width || m.scale < 50 || m.scale > 400 || m.id == 0 || m.hot_y >= m.height ||
      d.size() - kCursorImageHeader != std::size_t{m.width} * m.height * 4) {
    return std::nullopt;
  }
  m.rgba.assign(d.begin() + kCursorImageHeader, d.end());
  return m;
}

}  // namespace

bool is_valid_wire_label(std::string_view text) {
  if (text.empty() || text.size() > 255) {
    return false;
  }
  // Invalid UTF-8 and code points in the control ranges are refused.
  for (std::size_t i = 0; i < text.size();) {
    // A length of 0 must be refused before it is added to the index, or the loop would stand
    // still.
    const auto [cp, len] = base::decode_utf8_at(text, i);
    if (len == 0 || cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp == '/' || cp == ':' ||
        cp == '\\') {
      return false;
    }
    i += len;
  }
  // Refuses names such as "." and ".." while "a.b" passes.
  return !std::all_of(text.begin(), text.end(), [](char c) { return c == '.'; });
}

// Each handler checks its value before it writes, and reports failure by returning false. The
// handlers must all return bool, as std::visit needs one common result type.
expected<Bytes, CodecError> encode_cursor_channel_message(const HostMessage& message) {
  Bytes out;
  const bool ok =
      std::visit(Overloaded{
                     [&](const CursorImage& m) {
                       if (!image_ok(m)) {
                         return false;
                       }
                       out.reserve(kCursorImageHeader + m.rgba.size());
                       out.push_back(1);
                       wire::put32(out, m.id);
                       wire::put16(out, m.width);
                       wire::put16(out, m.height);
                       wire::put16(out, m.hot_x);
                       wire::put16(out, m.hot_y);
                       wire::put16(out, m.scale);
                       out.insert(out.end(), m.rgba.begin(), m.rgba.end());
                       return true;
                     },
                     [&](const CursorPosition& m) {
                       out.push_back(2);
                       wire::put32(out, m.id);
                       wire::put16(out, m.x);
                       wire::put16(out, m.y);
                       out.push_back(m.visible ? 1 : 0);
                       return true;
                     },
                     [&](const ViewSizeMessage& m) {
                       if (!view_size_ok(m.width, m.height)) {
                         return false;
                       }
                       out.push_back(3);
                       wire::put16(out, m.width);
                       wire::put16(out, m.height);
                       return true;
                     },
                     [&](const HevcFallbackRequest&) {
                       out.push_back(4);
                       return true;
                     },
                     [&](const VideoPaused& m) {
                       out.insert(out.end(), {5, static_cast<std::uint8_t>(m.paused ? 1 : 0)});
                       return true;
                     },
                     [&](const Notice& m) {
                       // Any byte value is accepted here and by the decoder; telling the codes
                       // apart is left to the receiver.
                       out.insert(out.end(), {8, m.notice});
                       return true;
                     },
                     [&](const HostLabel& m) {
                       if (!is_valid_wire_label(m.label)) {
                         return false;
                       }
                       out.push_back(9);
                       out.insert(out.end(), m.label.begin(), m.label.end());
                       return true;
                     },
                     [&](const SaverFlag& m) {
                       out.insert(out.end(), {10, static_cast<std::uint8_t>(m.saver ? 1 : 0)});
                       return true;
                     },
                 },
                 message);
  if (!ok) {
    return make_unexpected(CodecError::OutOfBounds);
  }
  return out;
}

std::optional<HostMessage> decode_cursor_channel_message(std::span<const std::uint8_t> d) {
  // From here on the type byte exists; each case then checks its own length before reading
  // further.
  if (d.empty() || d.size() > kMaxCursorChannelMessage) {
    return std::nullopt;
  }
  switch (d[0]) {
    case 1:
      return decode_image(d);
    case 2:
      // A flag byte above 1 is refused rather than read as true, because it would encode back as 1
      // and no longer match the input.
      if (d.size() != 10 || d[9] > 1) {
        return std::nullopt;
      }
      return CursorPosition{wire::u32(d, 1), wire::u16(d, 5), wire::u16(d, 7), d[9] == 1};
    case 3: {
      if (d.size() != 5) {
        return std::nullopt;
      }
      const std::uint16_t w = wire::u16(d, 1);
      const std::uint16_t h = wire::u16(d, 3);
      if (!view_size_ok(w, h)) {
        return std::nullopt;
      }
      return ViewSizeMessage{w, h};
    }
    case 4:
      if (d.size() != 1) {
        return std::nullopt;
      }
      return HevcFallbackRequest{};
    case 5:
      if (d.size() != 2 || d[1] > 1) {
        return std::nullopt;
      }
      return VideoPaused{d[1] == 1};
    case 8:
      if (d.size() != 2) {
        return std::nullopt;
      }
      return Notice{d[1]};
    case 9: {
      // One type byte and a label of 1 to 255 bytes.
      if (d.size() < 2 || d.size() > 256) {
        return std::nullopt;
      }
      std::string label(reinterpret_cast<const char*>(d.data() + 1), d.size() - 1);
      if (!is_valid_wire_label(label)) {
        return std::nullopt;
      }
      return HostLabel{std::move(label)};
    }
    case 10:
      if (d.size() != 2 || d[1] > 1) {
        return std::nullopt;
      }
      return SaverFlag{d[1] == 1};
    // Types 6 and 7 also end here, as clipboard messages have their own decoder.
    default:
      return std::nullopt;
  }
}

// Each 16-bit value goes in high byte first, so 0x0120 mixes 0x01 and then 0x20 on any machine.
// The multiplication wraps modulo 2^32 by design of FNV-1a.
std::uint32_t fnv1a_shape_hash(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d,
                               std::span<const std::uint8_t> pixels) {
  std::uint32_t h = 0x811c9dc5u;
  const auto mix = [&h](std::uint8_t byte) {
    h ^= byte;
    h *= 16777619u;
  };
  for (std::uint16_t v : {a, b, c, d}) {
    mix(static_cast<std::uint8_t>(v >> 8));
    mix(static_cast<std::uint8_t>(v));
  }
  for (std::uint8_t p : pixels) {
    mix(p);
  }
  // Zero is replaced by 1, since image_ok and decode_image refuse an image id of 0.
  return h == 0 ? 1 : h;
}

namespace {

std::atomic<bool> g_label_enabled{false};

// A function-local static is built on first use, and its initialisation is thread-safe.
base::Guarded<std::optional<std::string>>& label_slot() {
  static base::Guarded<std::optional<std::string>> slot;
  return slot;
}

}  // namespace

void set_host_label_enabled(bool enabled) {
  g_label_enabled.store(enabled);
  if (!enabled) {
    if (auto g = label_slot().try_lock_clean()) {
      **g = std::nullopt;
    }
  }
}

bool host_label_enabled() {
  return g_label_enabled.load();
}

// A new label replaces one still waiting. False means the flag is off, the label is invalid or the
// slot gave no guard.
bool set_pending_host_label(std::string_view text) {
  if (!host_label_enabled() || !is_valid_wire_label(text)) {
    return false;
  }
  auto g = label_slot().try_lock_clean();
  if (!g) {
    return false;
  }
  **g = std::string(text);
  return true;
}

std::optional<std::string> take_pending_host_label() {
  auto g = label_slot().try_lock_clean();
  if (!g) {
    return std::nullopt;
  }
  // Reads and empties the slot under one guard, so two callers cannot take the same label.
  return std::exchange(**g, std::nullopt);
}

void restore_pending_host_label(std::string label) {
  auto g = label_slot().try_lock_clean();
  // Fills only an empty slot, so a newer label set since the take is kept and the older one is
  // dropped.
  if (g && !(*g)->has_value()) {
    **g = std::move(label);
  }
}

}  // namespace ostrel::input_protocol
