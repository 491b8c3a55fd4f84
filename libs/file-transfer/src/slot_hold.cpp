/*
 * Lets one SlotHold at a time exist in this process for a given root and slot. take() puts a key
 * into a shared set and release() takes it out, both under one mutex.
 */
#include "ostrel/file-transfer/slot_hold.hpp"

#include <mutex>
#include <set>
#include <utility>

namespace ostrel::file_transfer {

namespace {

struct Holds {
  std::mutex mutex;
  std::set<std::string> keys;
};

Holds& holds() {
  static Holds h;
  return h;
}

}  // namespace

std::optional<SlotHold> SlotHold::take(const std::filesystem::path& root, std::string_view slot) {
  // Normalising is textual: "/a/./b" and "/a/b" give one key, but links are not resolved.
  std::string key = root.lexically_normal().string();
  key += '\n';
  key += slot;
  auto& h = holds();
  std::lock_guard lock(h.mutex);
  if (!h.keys.insert(key).second) {
    return std::nullopt;
  }
  return SlotHold(std::move(key));
}

// An empty key marks a hold that owns nothing, so the moved-from object releases nothing.
SlotHold::SlotHold(SlotHold&& other) noexcept : key_(std::exchange(other.key_, std::string())) {}

SlotHold& SlotHold::operator=(SlotHold&& other) noexcept {
  if (this != &other) {
    release();
    key_ = std::exchange(other.key_, std::string());
  }
  return *this;
}

SlotHold::~SlotHold() {
  release();
}

void SlotHold::release() {
  if (key_.empty()) {
    return;
  }
  auto& h = holds();
  std::lock_guard lock(h.mutex);
  h.keys.erase(key_);
  key_.clear();
}

}  // namespace ostrel::file_transfer
