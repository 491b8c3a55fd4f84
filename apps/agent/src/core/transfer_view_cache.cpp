#include "core/transfer_view_cache.hpp"

namespace ostrel::agent {

std::shared_ptr<const file_transfer::TransfersView> TransferViewCache::view(
    const std::shared_ptr<file_transfer::TransferTable>& table, bool files_only) {
  if (!table) {
    return nullptr;
  }
  // The version is read before the copy: a change the copy misses bumps it
  // after this read, so the next call copies again.
  const std::uint64_t version = version_.load(std::memory_order_acquire);
  auto kept = kept_.lock();
  if (!kept.was_poisoned() && kept->view && kept->version == version &&
      kept->files_only == files_only && kept->table.lock() == table) {
    return kept->view;
  }
  auto fresh = std::make_shared<const file_transfer::TransfersView>(
      file_transfer::snapshot_transfers(*table, files_only));
  kept->version = version;
  kept->table = table;
  kept->files_only = files_only;
  kept->view = fresh;
  kept->copies += 1;
  return fresh;
}

std::uint64_t TransferViewCache::copies_taken() const {
  auto kept = kept_.lock();
  return kept->copies;
}

}  // namespace ostrel::agent
