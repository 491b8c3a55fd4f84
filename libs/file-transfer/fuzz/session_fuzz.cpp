// A transfer session fed whatever a peer could send: a sequence of records,
// each one control message or data frame, or a pass of the clock. The
// session must never crash, and every frame it sends back must be one its
// peer's own decoders accept.
//
// Input: the first byte picks the role (bit 0: host) and whether the share
// folder may be read and written (bit 1: refused). Then records:
//   0x00 len(2, BE) bytes   a control message
//   0x01 len(2, BE) bytes   a data frame
//   0x02 n                  the clock moves n * 10 ms and the session polls
// Anything else ends the input. A frame the session refuses ends the
// connection, as the driver would.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/random.hpp"
#include "ostrel/file-protocol/v2/control.hpp"
#include "ostrel/file-protocol/v2/data_frames.hpp"
#include "ostrel/file-transfer/session.hpp"

using namespace ostrel;
using namespace ostrel::file_transfer;
namespace fs = std::filesystem;
namespace v2 = file_protocol::v2;

namespace {

// A folder of the process's own below the temporary folder, removed when
// the process ends.
struct FuzzRoot {
  fs::path path;
  FuzzRoot() {
    std::string t = (fs::temp_directory_path() / "ostrel-fuzz-session-XXXXXX").string();
    if (::mkdtemp(t.data()) == nullptr) {
      std::abort();
    }
    path = t;
  }
  ~FuzzRoot() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const fs::path& fuzz_root() {
  static const FuzzRoot root;
  return root.path;
}

// A share folder with a file and a folder the peer may list and fetch.
fs::path fresh_share() {
  const fs::path share = fuzz_root() / "share";
  std::error_code ec;
  fs::remove_all(share, ec);
  fs::create_directories(share / "docs", ec);
  std::ofstream(share / "a.txt") << "hello";
  std::ofstream(share / "docs" / "r.pdf") << std::string(3000, 'r');
  return share;
}

// What the session sends must parse on the other side.
void drain(TransferSession& session) {
  while (auto frame = session.take_control_frame()) {
    auto m = v2::parse_xfer_control_frame(*frame);
    if (!m || !v2::validate_control(*m)) {
      std::abort();
    }
  }
  for (int i = 0; i < 512; ++i) {
    const auto* frame = session.peek_data_frame();
    if (frame == nullptr) {
      break;
    }
    if (frame->size() > 65536 || !v2::parse_xfer_data_frame(*frame)) {
      std::abort();
    }
    session.data_frame_sent();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::uint8_t flags = data[0];
  std::span<const std::uint8_t> rest(data + 1, size - 1);
  auto clock =
      std::make_shared<base::ManualClock>(base::WallTime(std::chrono::seconds(1700000000)));
  base::SeededRandom random(5);
  const bool refused = (flags & 2) != 0;
  TransferSessionOptions o;
  o.folder = fresh_share();
  o.peer = "peer";
  o.session = "fuzz";
  o.permission = permission_from([clock, refused](PermissionDirection) -> PermissionAnswer {
    if (refused) {
      return FailCode::Denied;
    }
    return clock->mono_now() + std::chrono::seconds(60);
  });
  o.role = (flags & 1) != 0 ? SessionRole::Host : SessionRole::Viewer;
  o.clock = clock;
  o.random = &random;
  o.probes = VolumeProbes{[](const fs::path&) { return std::optional<std::uint64_t>(1ull << 40); },
                          [](const fs::path&) { return std::optional<std::string>("ext4"); },
                          std::chrono::milliseconds(2000), true};
  o.max_file_bytes = 1 << 20;
  auto session = begin_transfer_session(std::move(o), std::make_shared<TransferTable>());
  if (!session) {
    return 0;
  }
  TransferSession& s = **session;
  drain(s);
  while (!rest.empty()) {
    const std::uint8_t kind = rest[0];
    if (kind == 2) {
      if (rest.size() < 2) {
        break;
      }
      clock->advance(std::chrono::milliseconds(10) * rest[1]);
      s.poll();
      drain(s);
      rest = rest.subspan(2);
      continue;
    }
    if (kind > 1 || rest.size() < 3) {
      break;
    }
    const std::size_t len = (std::size_t{rest[1]} << 8) | rest[2];
    if (rest.size() - 3 < len) {
      break;
    }
    const auto bytes = rest.subspan(3, len);
    rest = rest.subspan(3 + len);
    const bool kept = kind == 0
                          ? s.handle_control_message(bytes)
                          : s.handle_data_frame(file_protocol::Bytes(bytes.begin(), bytes.end()));
    if (!kept) {
      break;
    }
    s.poll();
    drain(s);
  }
  session->reset();
  return 0;
}
