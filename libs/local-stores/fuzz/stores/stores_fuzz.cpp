// Every stored-document reader over arbitrary file contents: each either
// yields its value or refuses, without a fault. The first byte picks the
// document, the rest is the file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ostrel/local_stores/account.hpp"
#include "ostrel/local_stores/blocked_devices.hpp"
#include "ostrel/local_stores/favorites.hpp"
#include "ostrel/local_stores/identity.hpp"
#include "ostrel/local_stores/known_devices.hpp"
#include "ostrel/local_stores/peer_pins.hpp"
#include "ostrel/local_stores/recent_peers.hpp"
#include "ostrel/local_stores/reentry.hpp"
#include "ostrel/local_stores/settings.hpp"
#include "ostrel/local_stores/unattended.hpp"
#include "ostrel/platform/private_files.hpp"

namespace fs = std::filesystem;
namespace ls = ostrel::local_stores;

namespace {

const fs::path& folder() {
  static const fs::path f = [] {
    std::string templ = (fs::temp_directory_path() / "ostrel-stores-fuzz-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) {
      std::abort();
    }
    ::setenv("XDG_CONFIG_HOME", (fs::path(templ) / "config").c_str(), 1);
    static std::string root = templ;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(root, ec);
    });
    const fs::path client = fs::path(templ) / "client";
    if (!ostrel::platform::create_private_dir(client)) {
      std::abort();
    }
    return client;
  }();
  return f;
}

void put(const fs::path& p, const std::uint8_t* data, std::size_t size) {
  ::unlink(p.c_str());
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) {
    std::abort();
  }
  if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) {
    std::abort();
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const fs::path& dir = folder();
  const std::uint8_t which = data[0] % 10;
  ++data;
  --size;
  switch (which) {
    case 0:
      put(dir / "blocked-devices.json", data, size);
      (void)ls::load_blocked_devices(dir / "blocked-devices.json");
      break;
    case 1:
      put(dir / "known-devices.json", data, size);
      if (auto s = ls::load_known_devices(dir / "known-devices.json")) {
        for (const auto& [id, e] : s->devices) {
          (void)ls::known_device_row(id, e);
        }
      }
      break;
    case 2:
      put(dir / "peer-keys.json", data, size);
      (void)ls::load_peer_pins(dir / "peer-keys.json");
      break;
    case 3:
      put(dir / "unattended.json", data, size);
      (void)ls::load_unattended_grants(dir);
      break;
    case 4: {
      put(dir / "reentry.json", data, size);
      const ls::PendingRequest r{"s", "alice", "", {0, 1}, 0};
      (void)ls::consume_reentry(dir, r, std::string("dev"), 1);
      break;
    }
    case 5:
      put(dir / "settings.json", data, size);
      (void)ls::load_settings(dir);
      break;
    case 6:
      put(dir / "recent-peers.json", data, size);
      (void)ls::load_recent_peers(dir / "recent-peers.json");
      break;
    case 7:
      put(dir / "favorites.json", data, size);
      (void)ls::load_favorites(dir);
      break;
    case 8:
      put(dir / "account.json", data, size);
      (void)ls::load_account(dir / "account.json");
      break;
    default:
      put(dir / "binding.json", data, size);
      (void)ls::load_binding(dir);
      break;
  }
  return 0;
}
