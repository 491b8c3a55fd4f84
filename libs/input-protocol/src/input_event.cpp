/*
 * Translates input-channel events to and from bytes. The encoder visits the event variant and
 * writes a type byte followed by the fields; the decoder goes by message length first and type
 * second. Both use wheel_ok and text_ok or equal limits, so that whatever decodes can be encoded
 * again to the same bytes.
 */
#include "ostrel/input-protocol/input_event.hpp"

#include "ostrel/input-protocol/key_table.hpp"
#include "wire.hpp"

namespace ostrel::input_protocol {

namespace {

// Joins the lambdas into one callable for std::visit; an event type without a handler fails to
// compile.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// A wheel event without movement is refused, but one axis may be 0: (0, -120) passes and (0, 0)
// does not.
bool wheel_ok(std::int16_t dx, std::int16_t dy) {
  return dx >= -kMaxWheel && dx <= kMaxWheel && dy >= -kMaxWheel && dy <= kMaxWheel &&
         !(dx == 0 && dy == 0);
}

// The range test must come first, so that the modifier lookup sees only indexes within the key
// table.
bool text_ok(std::uint8_t key, std::uint32_t ch) {
  return key < kKeyCount && !is_modifier_key_name(key) && is_text_character(ch);
}

}  // namespace

std::string_view to_string(CodecError) {
  return "message field out of bounds";
}

bool is_text_character(std::uint32_t ch) {
  // The surrogates D800 to DFFF are excluded because they are not Unicode scalar values.
  return ch <= 0x10ffff && !(ch >= 0xd800 && ch <= 0xdfff) && is_printable_char(ch);
}

expected<Bytes, CodecError> encode_input_event(const InputEvent& event) {
  Bytes out;
  const bool ok = std::visit(
      Overloaded{
          [&](const PointerMove& e) {
            out.push_back(1);
            wire::put16(out, e.x);
            wire::put16(out, e.y);
            return true;
          },
          [&](const PointerButton& e) {
            if (e.button > 4) {
              return false;
            }
            out.insert(out.end(), {2, e.button, static_cast<std::uint8_t>(e.pressed ? 1 : 0)});
            wire::put16(out, e.x);
            wire::put16(out, e.y);
            return true;
          },
          [&](const Wheel& e) {
            if (!wheel_ok(e.dx, e.dy)) {
              return false;
            }
            out.push_back(3);
            // The cast keeps the two's complement bits: -120 travels as 0xFF88, and the decoder's
            // cast back gives -120.
            wire::put16(out, static_cast<std::uint16_t>(e.dx));
            wire::put16(out, static_cast<std::uint16_t>(e.dy));
            return true;
          },
          [&](const KeyEvent& e) {
            if (e.key >= kKeyCount) {
              return false;
            }
            out.insert(out.end(), {4, static_cast<std::uint8_t>(e.pressed ? 1 : 0), e.key});
            return true;
          },
          [&](const ReleaseAll&) {
            out.push_back(5);
            return true;
          },
          [&](const TextEvent& e) {
            if (!text_ok(e.key, e.character)) {
              return false;
            }
            // Three bytes, high one first, are enough for the largest scalar value, 0x10FFFF. The
            // euro sign, 0x20AC, is sent as 00 20 AC.
            out.insert(out.end(), {6, e.key, static_cast<std::uint8_t>(e.character >> 16),
                                   static_cast<std::uint8_t>(e.character >> 8),
                                   static_cast<std::uint8_t>(e.character)});
            return true;
          },
          [&](const SecureAttention&) {
            out.push_back(7);
            return true;
          },
          [&](const PowerRequest& e) {
            if (e.action > 2) {
              return false;
            }
            out.insert(out.end(), {8, e.action});
            return true;
          },
      },
      event);
  if (!ok) {
    return make_unexpected(CodecError::OutOfBounds);
  }
  return out;
}

std::optional<InputEvent> decode_input_event(std::span<const std::uint8_t> d) {
  if (d.empty()) {
    return std::nullopt;
  }
  const std::uint8_t type = d[0];
  // Choosing by exact length first means that every index used in a case lies within the data, and
  // that a known type with missing or extra bytes is refused.
  switch (d.size()) {
    case 1:
      if (type == 5) {
        return ReleaseAll{};
      }
      if (type == 7) {
        return SecureAttention{};
      }
      return std::nullopt;
    case 2:
      if (type == 8 && d[1] <= 2) {
        return PowerRequest{d[1]};
      }
      return std::nullopt;
    case 3:
      // Only 0 and 1 are accepted as the pressed byte; another value would encode back as 1 and
      // differ from the input.
      if (type == 4 && d[1] <= 1 && d[2] < kKeyCount) {
        return KeyEvent{d[1] == 1, d[2]};
      }
      return std::nullopt;
    case 5:
      if (type == 1) {
        return PointerMove{wire::u16(d, 1), wire::u16(d, 3)};
      }
      if (type == 3) {
        const auto dx = static_cast<std::int16_t>(wire::u16(d, 1));
        const auto dy = static_cast<std::int16_t>(wire::u16(d, 3));
        if (!wheel_ok(dx, dy)) {
          return std::nullopt;
        }
        return Wheel{dx, dy};
      }
      if (type == 6) {
        const std::uint32_t ch = (std::uint32_t{d[2]} << 16) | (std::uint32_t{d[3]} << 8) | d[4];
        // Three bytes can hold values up to 0xFFFFFF, so the character is checked after it is put
        // together.
        if (!text_ok(d[1], ch)) {
          return std::nullopt;
        }
        return TextEvent{d[1], ch};
      }
      return std::nullopt;
    case 7:
      if (type == 2 && d[1] <= 4 && d[2] <= 1) {
        return PointerButton{d[1], d[2] == 1, wire::u16(d, 3), wire::u16(d, 5)};
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace ostrel::input_protocol
