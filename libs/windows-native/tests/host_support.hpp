#pragma once

// What the host-link tests share: a system root of their own in a temporary
// tree (with a seat record), lease tokens minted with a key of their own (or
// the development key of the build), a byte stream in memory, and a second
// ordinary user for the refusals.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ostrel/base/base64.hpp"
#include "ostrel/base/crypto.hpp"
#include "ostrel/platform/seat.hpp"
#include "ostrel/platform/system_root.hpp"
#include "ostrel/signaling/jws.hpp"
#include "ostrel/signaling/lease_trust.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "ostrel/testing/unprivileged.hpp"
#include "ostrel/windows-native/host_link_wire.hpp"

namespace ostrel::windows_native::test {

// OSTREL_SYSTEM_ROOT points at a fresh root-owned tree (mode 0755, so the
// test users can reach the socket folder) while the object lives.
class SystemRoot {
 public:
  SystemRoot() : dir_("ostrel-host-root") {
    ::chmod(dir_.path().c_str(), 0755);
    ::setenv(std::string(platform::kSystemRootVariable).c_str(), dir_.path().c_str(), 1);
  }
  ~SystemRoot() { ::unsetenv(std::string(platform::kSystemRootVariable).c_str()); }
  SystemRoot(const SystemRoot&) = delete;
  SystemRoot& operator=(const SystemRoot&) = delete;

  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path operator/(std::string_view name) const { return dir_ / name; }

  // Session 1 with the given user signed in (logon id 77) on the display.
  bool write_seat(std::optional<std::uint32_t> uid, std::string display = ":99",
                  std::uint64_t logon_id = 77) {
    platform::SeatRecord seat;
    seat.session = 1;
    seat.uid = uid;
    if (uid) {
      seat.logon_id = logon_id;
    }
    seat.display = std::move(display);
    return platform::write_seat_record(seat).has_value();
  }

 private:
  testing::TempDir dir_;
};

// A second ordinary user ("ostrel-other"), created when missing.
inline std::optional<testing::UnprivilegedUser> other_test_user() {
  auto lookup = []() -> std::optional<testing::UnprivilegedUser> {
    if (const passwd* pw = ::getpwnam("ostrel-other"); pw != nullptr) {
      return testing::UnprivilegedUser{pw->pw_uid, pw->pw_gid};
    }
    return std::nullopt;
  };
  for (int attempt = 0; attempt < 50 && !lookup() && ::geteuid() == 0; ++attempt) {
    (void)std::system(
        "useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "
        "--user-group ostrel-other >/dev/null 2>&1");
    if (!lookup()) {
      ::usleep(100 * 1000);
    }
  }
  return lookup();
}

// Lease tokens of one signing key.
class LeaseMinter {
 public:
  explicit LeaseMinter(base::Ed25519PrivateKey key, std::string issuer)
      : key_(std::move(key)), issuer_(std::move(issuer)) {
    trust_ = *signaling::parse_signing_key_document(
        signaling::make_signing_key_document(
            issuer_, base::encode_b64url(std::span<const std::uint8_t>(key_.public_key()))),
        issuer_);
  }
  // A key made from one repeated byte.
  static LeaseMinter of_byte(std::uint8_t b, std::string issuer = "https://support.example/") {
    std::uint8_t seed[32];
    for (auto& x : seed) {
      x = b;
    }
    return LeaseMinter(*base::Ed25519PrivateKey::from_seed(seed), std::move(issuer));
  }
  // The build's development key (dev-keys/lease-signing.private) under the
  // built-in issuer.
  static std::optional<LeaseMinter> development() {
    auto pem = development_key_pem();
    if (!pem) {
      return std::nullopt;
    }
    return from_pem(*pem, signaling::builtin_lease_issuer());
  }
  static std::optional<std::string> development_key_pem() {
    std::ifstream in(testing::binary_dir() / "dev-keys" / "lease-signing.private");
    if (!in) {
      return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
  }
  // A PKCS#8 PEM Ed25519 key: the seed is the last 32 bytes of the DER.
  static std::optional<LeaseMinter> from_pem(std::string_view pem, std::string issuer) {
    std::istringstream in{std::string(pem)};
    std::string line, body;
    while (std::getline(in, line)) {
      if (line.rfind("-----", 0) != 0) {
        body += line;
      }
    }
    auto der = base::decode_base64_strict(body);
    if (!der || der->size() < 32) {
      return std::nullopt;
    }
    auto key = base::Ed25519PrivateKey::from_seed(
        std::span<const std::uint8_t>(der->data() + der->size() - 32, 32));
    if (!key) {
      return std::nullopt;
    }
    return LeaseMinter(std::move(*key), std::move(issuer));
  }

  const signaling::LeaseTrust& trust() const { return trust_; }

  std::string mint(std::string_view nonce, std::uint64_t iat, std::uint64_t exp,
                   std::string_view device = "dev-1",
                   std::vector<std::string> caps = {"view_screen", "control_input"}) const {
    nlohmann::ordered_json claims{{"iss", issuer_},       {"aud", "ostrel-agent"},
                                  {"iat", iat},           {"nbf", iat},
                                  {"exp", exp},           {"organization_id", "org-1"},
                                  {"session_id", "s-1"},  {"controller_id", "c-1"},
                                  {"device_id", device},  {"session_version", 2},
                                  {"capabilities", caps}, {"request_nonce", nonce}};
    const std::string header = *signaling::write_jws_header(
        signaling::Header{"Ed25519", "ostrel-lease+jwt", trust_.key_id});
    const std::string input =
        base::encode_b64url(header) + "." + base::encode_b64url(claims.dump());
    const auto sig = key_.sign(input);
    return input + "." + base::encode_b64url(std::span<const std::uint8_t>(sig));
  }

 private:
  base::Ed25519PrivateKey key_;
  std::string issuer_;
  signaling::LeaseTrust trust_;
};

// Bytes to read and bytes written, in memory; reads deliver at most
// `chunk` bytes at a time.
class MemoryStream final : public PipeStream {
 public:
  explicit MemoryStream(std::vector<std::uint8_t> input = {}, std::size_t chunk = 1 << 20)
      : input_(std::move(input)), chunk_(chunk) {}
  expected<std::size_t, NativeError> read_some(std::span<std::uint8_t> out,
                                               std::optional<base::MonoTime>) override {
    ++reads;
    const std::size_t n = std::min({out.size(), input_.size() - at_, chunk_});
    std::copy_n(input_.begin() + static_cast<std::ptrdiff_t>(at_), n, out.begin());
    at_ += n;
    return n;
  }
  expected<std::size_t, NativeError> write_some(std::span<const std::uint8_t> data) override {
    const std::size_t n = std::min(data.size(), chunk_);
    written.insert(written.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }
  std::size_t consumed() const { return at_; }
  std::vector<std::uint8_t> written;
  int reads = 0;

 private:
  std::vector<std::uint8_t> input_;
  std::size_t at_ = 0;
  std::size_t chunk_;
};

inline std::vector<std::uint8_t> bytes(std::string_view s) {
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

}  // namespace ostrel::windows_native::test

#include <mutex>

#include "ostrel/windows-native/input_injection.hpp"

namespace ostrel::windows_native::test {

// A local input that records every injection as a line ("key 30 vk65 down",
// "button 3 up", ...) and answers them all as taken, or all as refused.
class RecordingInjection final : public LocalInjection {
 public:
  std::vector<std::string> take() {
    std::lock_guard l(m_);
    return std::exchange(log_, {});
  }
  void refuse(bool on) {
    std::lock_guard l(m_);
    refuse_ = on;
  }
  InjectStatus send_mouse_move(std::uint32_t d, std::uint16_t x, std::uint16_t y) override {
    return note("move " + std::to_string(d) + " " + std::to_string(x) + " " + std::to_string(y));
  }
  InjectStatus send_mouse_button(std::uint8_t b, bool down) override {
    return note("button " + std::to_string(b) + (down ? " down" : " up"));
  }
  InjectStatus send_mouse_wheel(std::int16_t h, std::int16_t v) override {
    return note("wheel " + std::to_string(h) + " " + std::to_string(v));
  }
  InjectStatus send_unicode_char(std::uint32_t ch, bool down, bool wrap) override {
    return note("char " + std::to_string(ch) + (down ? " down" : " up") + (wrap ? " ctrl" : ""));
  }
  InjectStatus jiggle_mouse() override { return note("jiggle"); }
  std::optional<platform::CharKey> key_for_char(std::uint32_t) override { return std::nullopt; }
  void release_held_modifiers(std::uint32_t mask) override {
    (void)note("release " + std::to_string(mask));
  }
  std::uint32_t held_modifier_mask() override { return 0; }
  expected<void, platform::InjectError> send_key_input(std::uint16_t scan, bool extended,
                                                       std::uint16_t vk, bool down) override {
    if (note("key " + std::to_string(scan) + (extended ? "e" : "") + " vk" + std::to_string(vk) +
             (down ? " down" : " up")) != kInjectDone) {
      return make_unexpected(platform::InjectError::Refused);
    }
    return {};
  }
  std::optional<std::uint16_t> char_has_key(std::uint32_t) override { return std::nullopt; }
  std::uint16_t scan_to_virtual_key(std::uint16_t, bool) override { return 0; }

 private:
  InjectStatus note(std::string line) {
    std::lock_guard l(m_);
    log_.push_back(std::move(line));
    return refuse_ ? kInjectNotTaken : kInjectDone;
  }
  std::mutex m_;
  std::vector<std::string> log_;
  bool refuse_ = false;
};

}  // namespace ostrel::windows_native::test
