#pragma once

// Which receive slots are being worked on in this process. A slot folder
// belongs to one receiver at a time, whatever session it serves: after a
// reconnect the old session's worker may still be finishing a file (it is
// left to end by itself) while the new session's worker is offered the same
// file, and the two must not cut, place or remove each other's data. The
// start-up upkeep of a new worker takes the same holds, so it never finishes
// or sweeps a slot that another worker has open.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::file_transfer {

class SlotHold {
 public:
  // The slot of the receive root, or nothing when it is held already.
  static std::optional<SlotHold> take(const std::filesystem::path& root, std::string_view slot);

  SlotHold(SlotHold&& other) noexcept;
  SlotHold& operator=(SlotHold&& other) noexcept;
  SlotHold(const SlotHold&) = delete;
  SlotHold& operator=(const SlotHold&) = delete;
  ~SlotHold();

 private:
  explicit SlotHold(std::string key) : key_(std::move(key)) {}
  void release();
  std::string key_;  // empty once moved from
};

}  // namespace ostrel::file_transfer
