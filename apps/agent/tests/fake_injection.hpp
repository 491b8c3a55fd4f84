/*
 * Records input and host requests instead of carrying them out, and gives the answers the test has
 * set. FakeInjection writes injections and modifier releases as lines of text into one log, in
 * call order, which take() hands over and empties. Its modifier mask links the test to the code
 * under test: the test sets it, held_modifier_mask() reports it and a release clears bits in it.
 * FakeHostLink does the same job for requests to the host. One mutex in each object guards its
 * changing state.
 */
#pragma once

// A local input that records what would be injected, for the held-key and
// engine tests: a US-like layout for the letters and digits, a system
// modifier mask the test sets (the local keyboard), and refusals on demand.
// Thread-safe, since the engine injects on its own thread.

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ostrel/platform/host_link.hpp"
#include "ostrel/windows-native/input_injection.hpp"

namespace ostrel::agent::test {

class FakeInjection final : public windows_native::LocalInjection {
 public:
  std::vector<std::string> take() {
    std::lock_guard l(m_);
    return std::exchange(log_, {});
  }
  void set_system_mask(std::uint32_t mask) {
    std::lock_guard l(m_);
    system_mask_ = mask;
  }
  // Refused injections are still logged, so a test can see the attempt. Modifier releases don't go
  // through note() and are unaffected.
  void refuse(bool on) {
    std::lock_guard l(m_);
    refuse_ = on;
  }
  // Modifier releases that fail (the system keeps them down).
  void stick_releases(bool on) {
    std::lock_guard l(m_);
    stick_ = on;
  }

  windows_native::InjectStatus send_mouse_move(std::uint32_t display, std::uint16_t x,
                                               std::uint16_t y) override {
    return note("move " + std::to_string(display) + " " + std::to_string(x) + " " +
                std::to_string(y));
  }
  windows_native::InjectStatus send_mouse_button(std::uint8_t b, bool down) override {
    return note("button " + std::to_string(b) + (down ? " down" : " up"));
  }
  windows_native::InjectStatus send_mouse_wheel(std::int16_t h, std::int16_t v) override {
    return note("wheel " + std::to_string(h) + " " + std::to_string(v));
  }
  windows_native::InjectStatus send_unicode_char(std::uint32_t ch, bool down, bool wrap) override {
    return note("char " + std::to_string(ch) + (down ? " down" : " up") + (wrap ? " wrap" : ""));
  }
  windows_native::InjectStatus jiggle_mouse() override { return note("jiggle"); }

  std::optional<platform::CharKey> key_for_char(std::uint32_t ch) override {
    // Letters and digits where a US layout has them.
    static const std::string letters = "qwertyuiopasdfghjklzxcvbnm";
    // Runs parallel to letters, so both must keep the same order and length. 'A' is lowered to
    // 'a', found at index 10, and gives scan code 0x1e with shift set.
    static const std::uint16_t scans[] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,
                                          0x19, 0x1e, 0x1f, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25,
                                          0x26, 0x2c, 0x2d, 0x2e, 0x2f, 0x30, 0x31, 0x32};
    const char lower = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    const auto at = letters.find(lower);
    // The range check is needed because the cast above keeps only the low byte: 0x161 would become
    // 0x61 and pass for 'a'.
    if (ch > 0x7f || at == std::string::npos) {
      return std::nullopt;
    }
    platform::CharKey k;
    k.scan_code = scans[at];
    k.shift = ch >= 'A' && ch <= 'Z';
    return k;
  }
  void release_held_modifiers(std::uint32_t mask) override {
    std::lock_guard l(m_);
    log_.push_back("release mods " + std::to_string(mask));
    // With mask 5 held, releasing 1 leaves 4. While releases stick, the call is logged but the
    // mask stays 5.
    if (!stick_) {
      system_mask_ &= ~mask;
    }
  }
  std::uint32_t held_modifier_mask() override {
    std::lock_guard l(m_);
    return system_mask_;
  }
  expected<void, platform::InjectError> send_key_input(std::uint16_t scan, bool extended,
                                                       std::uint16_t vk, bool down) override {
    // Scan 0x1e, extended, with vk 0x41 and down reads "key 30e vk65 down"; a vk of 0 is left out.
    const auto s = note("key " + std::to_string(scan) + (extended ? "e" : "") +
                        (vk != 0 ? " vk" + std::to_string(vk) : "") + (down ? " down" : " up"));
    if (s != windows_native::kInjectDone) {
      return make_unexpected(platform::InjectError::Refused);
    }
    return {};
  }
  std::optional<std::uint16_t> char_has_key(std::uint32_t ch) override {
    // Shift is dropped here, so 'l' and 'L' both go through scan 0x26 to 0x4c.
    if (auto k = key_for_char(ch)) {
      return scan_to_virtual_key(k->scan_code, false);
    }
    return std::nullopt;
  }
  std::uint16_t scan_to_virtual_key(std::uint16_t scan, bool) override {
    // Only two scan codes get a key of their own; the rest share 0x99, so a test can't tell those
    // apart by virtual key.
    return scan == 0x26 ? 0x4c : (scan == 0x1e ? 0x41 : 0x99);
  }

 private:
  // Takes the lock itself, so a caller must not already hold m_, which isn't recursive.
  windows_native::InjectStatus note(std::string what) {
    std::lock_guard l(m_);
    log_.push_back(std::move(what));
    return refuse_ ? windows_native::kInjectNotTaken : windows_native::kInjectDone;
  }
  std::mutex m_;
  std::vector<std::string> log_;
  std::uint32_t system_mask_ = 0;
  bool refuse_ = false;
  bool stick_ = false;
};

// A host link that answers every request with one value and counts them.
class FakeHostLink final : public platform::HostLink {
 public:
  explicit FakeHostLink(std::uint8_t answer, bool sas = true) : answer_(answer), sas_(sas) {}
  std::uint8_t send_request(std::uint8_t type, std::span<const std::uint8_t> payload) override {
    std::lock_guard l(m_);
    // The span doesn't own its bytes, so they are copied to outlast the call.
    requests_.push_back({type, std::vector<std::uint8_t>(payload.begin(), payload.end())});
    return answer_;
  }
  bool send_sas() override {
    std::lock_guard l(m_);
    // Counted even when the answer is false.
    ++sas_count_;
    return sas_;
  }
  // Returns a copy made under the lock, so the test can read it while another thread adds
  // requests.
  std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> requests() {
    std::lock_guard l(m_);
    return requests_;
  }
  int sas_count() {
    std::lock_guard l(m_);
    return sas_count_;
  }

 private:
  std::mutex m_;
  std::uint8_t answer_;
  bool sas_;
  int sas_count_ = 0;
  std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> requests_;
};

}  // namespace ostrel::agent::test
