#include "ostrel/file-transfer/transfer_sweep.hpp"

#include <unistd.h>

#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "ostrel/base/json_value.hpp"
#include "ostrel/base/thread.hpp"
#include "ostrel/file-transfer/completion.hpp"
#include "ostrel/file-transfer/disk.hpp"
#include "ostrel/file-transfer/received_index.hpp"
#include "ostrel/file-transfer/removal.hpp"
#include "ostrel/file-transfer/send_queue.hpp"
#include "ostrel/file-transfer/share_folder.hpp"

namespace ostrel::file_transfer {
namespace {

constexpr std::string_view kQueueSuffix = "outgoing.json";
constexpr std::string_view kTemporarySuffix = ".tmp";

}  // namespace

void sweep_transfer_folders(const std::filesystem::path& share_folder,
                            const std::optional<std::filesystem::path>& transfers,
                            const base::Clock& clock) {
  const std::uint64_t now = unix_seconds_or_zero(clock);
  std::optional<std::filesystem::path> index_path;
  if (transfers) {
    index_path = *transfers / "received.json";
  }
  ReceivedIndex index(index_path, clock);
  std::error_code ec;
  if (std::filesystem::is_directory(std::filesystem::symlink_status(share_folder, ec))) {
    maintain_incoming(share_folder, index, now, clock);
  }
  if (!transfers) {
    return;
  }
  (void)index.normalize();
  std::vector<std::string> queues;
  std::vector<std::string> stale;
  {
    auto folder = platform::Folder::open_path(*transfers);
    if (!folder) {
      return;
    }
    auto listing = folder->list();
    if (!listing) {
      return;
    }
    while (true) {
      auto e = listing->next();
      if (!e || !*e) {
        break;
      }
      const platform::ListedEntry& entry = **e;
      const std::string& name = entry.name;
      if (!base::json::is_valid_utf8(name)) {
        continue;
      }
      if (name.size() > 12 && name.ends_with(kQueueSuffix)) {
        queues.push_back(name);
      } else if (name.size() >= 4 && name.ends_with(kTemporarySuffix)) {
        const auto age = age_seconds(entry.info ? entry.info->modified : std::nullopt, now);
        const bool before_1970 =
            entry.info && entry.info->modified && !platform::unix_seconds_of(*entry.info->modified);
        if (before_1970 || (age && *age > 599)) {
          stale.push_back(name);
        }
      }
    }
    for (const std::string& name : stale) {
      (void)folder->remove_file(name);
    }
  }
  for (const std::string& name : queues) {
    send_queue::sweep_send_queue_file(*transfers / name, clock);
  }
  (void)::rmdir(transfers->c_str());
}

void spawn_xfer_sweep(const std::filesystem::path& client_data_folder) {
  const std::filesystem::path transfers = client_data_folder / std::string(kTransfersFolder);
  try {
    base::spawn_named("xfer-sweep", [transfers] {
      auto share = build_shared_folder_path();
      if (!share) {
        return;
      }
      sweep_transfer_folders(*share, transfers);
    }).detach();
  } catch (const std::system_error&) {
  }
}

}  // namespace ostrel::file_transfer
