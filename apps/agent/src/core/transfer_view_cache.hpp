#pragma once

// The GUI's copy of one transfer table, kept between frames. The GUI asks
// for it several times a frame and every frame while a transfer runs; with
// a thousand rows, taking a fresh copy each time (under the table's lock,
// which the transfer's own loop waits on) cost more than the transfer. The
// table's observer calls `changed` after every change (still under the
// table's lock), and `view` takes a new copy only when something changed
// since the copy it keeps.

#include <atomic>
#include <cstdint>
#include <memory>

#include "ostrel/base/guarded.hpp"
#include "ostrel/file-transfer/transfer_table.hpp"
#include "ostrel/file-transfer/transfer_texts.hpp"

namespace ostrel::agent {

class TransferViewCache {
 public:
  // The table (or which table is attached) changed.
  void changed() { version_.fetch_add(1, std::memory_order_acq_rel); }
  // The view of `table`: the kept one unless the table changed since it was
  // taken (or it was taken of another table or flag).
  std::shared_ptr<const file_transfer::TransfersView> view(
      const std::shared_ptr<file_transfer::TransferTable>& table, bool files_only);
  // How many copies of a table were taken (each a full pass over its rows).
  std::uint64_t copies_taken() const;

 private:
  struct Kept {
    std::uint64_t version = 0;
    std::weak_ptr<file_transfer::TransferTable> table;
    bool files_only = false;
    std::shared_ptr<const file_transfer::TransfersView> view;
    std::uint64_t copies = 0;
  };
  std::atomic<std::uint64_t> version_{1};
  mutable base::Guarded<Kept> kept_;
};

}  // namespace ostrel::agent
