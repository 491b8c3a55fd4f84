// The version 1 file store fed whatever a viewer could send over the file
// channel: a sequence of frames, each answered with a frame the viewer's
// own decoders accept, or with the code that ends the session. Nothing it
// writes may appear outside the root.
//
// Input: records of len(2, BE) bytes; a record of length 0 moves the clock
// 5 s and lets the store expire its operation. The first byte of the input
// picks the data frames' chunk size (256 + byte * 64).

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/random.hpp"
#include "ostrel/file-protocol/v1/frames.hpp"
#include "ostrel/file-transfer/store.hpp"

using namespace ostrel;
using namespace ostrel::file_transfer;
namespace fs = std::filesystem;
namespace v1 = file_protocol::v1;

namespace {

// A folder of the process's own below the temporary folder, removed when
// the process ends.
struct FuzzRoot {
  fs::path path;
  FuzzRoot() {
    std::string t = (fs::temp_directory_path() / "ostrel-fuzz-store-XXXXXX").string();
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

fs::path fresh_root() {
  const fs::path root = fuzz_root() / "root";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root / "docs", ec);
  std::ofstream(root / "a.txt") << "hello";
  std::ofstream(root / "docs" / "r.pdf") << std::string(40000, 'r');
  fs::create_symlink("/etc/passwd", root / "link", ec);
  return root;
}

// Only the root's own folder may hold anything after a run.
void expect_nothing_outside() {
  for (const auto& e : fs::directory_iterator(fuzz_root())) {
    if (e.path().filename() != "root") {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  auto clock =
      std::make_shared<base::ManualClock>(base::WallTime(std::chrono::seconds(1700000000)));
  base::SeededRandom random(9);
  const fs::path root = fresh_root();
  auto permission = permission_from([clock](PermissionDirection) -> PermissionAnswer {
    return clock->mono_now() + std::chrono::seconds(30);
  });
  auto store = TransferStore::open(StoreLimits{root, std::chrono::seconds(20), 65536, 262144, 50},
                                   permission, StoreOptions{clock, &random});
  if (!store) {
    std::abort();  // the limits and the root are valid
  }
  (void)store->set_chunk_bytes(256 + std::uint64_t{data[0]} * 64);
  if (auto ready = store->ready_message(); !ready || !v1::parse_response_frame(*ready)) {
    std::abort();
  }
  std::span<const std::uint8_t> rest(data + 1, size - 1);
  while (rest.size() >= 2) {
    const std::size_t len = (std::size_t{rest[0]} << 8) | rest[1];
    if (rest.size() - 2 < len) {
      break;
    }
    const auto frame = rest.subspan(2, len);
    rest = rest.subspan(2 + len);
    if (len == 0) {
      clock->advance(std::chrono::seconds(5));
      store->expire_operation();
      continue;
    }
    auto reply = store->handle(frame);
    if (!reply) {
      break;  // the session ends with this code
    }
    if (!v1::parse_response_frame(*reply) && !v1::parse_data_frame(*reply)) {
      std::abort();
    }
  }
  store->abort_operation();
  expect_nothing_outside();
  return 0;
}
