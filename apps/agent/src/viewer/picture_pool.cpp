/*
 * Recycles equally sized byte buffers: `take` hands one out, `share` wraps it in a shared pointer
 * whose deleter passes it to `give_back`, and a later `take` finds it there. One mutex guards the
 * idle list, the current size and the count of buffers made.
 */
#include "viewer/picture_pool.hpp"

#include <utility>

namespace ostrel::agent {

std::shared_ptr<PicturePool> PicturePool::create(std::size_t kept) {
  return std::make_shared<PicturePool>(kept);
}

std::vector<std::uint8_t> PicturePool::take(std::size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    // A new size empties the idle list, so idle buffers all have size_ bytes; after taking 100 and
    // then 200, a late 100-byte buffer fails the check in give_back.
    if (bytes != size_) {
      size_ = bytes;
      idle_.clear();
    }
    if (!idle_.empty()) {
      std::vector<std::uint8_t> buffer = std::move(idle_.back());
      idle_.pop_back();
      return buffer;
    }
    ++made_;
  }
  // Allocated after the lock is released, so filling a large buffer with zeros does not hold up
  // threads that return theirs.
  return std::vector<std::uint8_t>(bytes);
}

void PicturePool::give_back(std::vector<std::uint8_t> buffer) {
  std::lock_guard lock(mutex_);
  if (buffer.size() == size_ && idle_.size() < kept_) {
    idle_.push_back(std::move(buffer));
  }
}

std::shared_ptr<const std::vector<std::uint8_t>> PicturePool::share(
    std::vector<std::uint8_t> buffer) {
  auto owned = std::make_unique<std::vector<std::uint8_t>>(std::move(buffer));
  // Weak, so a picture still held does not keep the pool alive.
  std::weak_ptr<PicturePool> home = weak_from_this();
  return std::shared_ptr<const std::vector<std::uint8_t>>(
      owned.release(), [home = std::move(home)](const std::vector<std::uint8_t>* p) {
        std::unique_ptr<std::vector<std::uint8_t>> back(const_cast<std::vector<std::uint8_t>*>(p));
        if (auto pool = home.lock()) {
          pool->give_back(std::move(*back));
        }
      });
}

std::size_t PicturePool::idle() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

std::uint64_t PicturePool::made() const {
  std::lock_guard lock(mutex_);
  return made_;
}

}  // namespace ostrel::agent
