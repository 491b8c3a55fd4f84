/*
 * Helpers for writing files whole, naming them, turning I/O errors into protocol codes and asking
 * a volume about its space and type. Files are written to a temporary name and renamed into place.
 * Questions to a volume go through ask_volume_thread, since a dead network volume may never
 * answer; check_space_for treats a missing answer as no objection. The count of running volume
 * threads is shared by the whole process.
 */
#include "ostrel/file-transfer/disk.hpp"

#include <fcntl.h>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "ostrel/base/json_value.hpp"
#include "ostrel/base/thread.hpp"
#include "ostrel/platform/volume.hpp"

namespace ostrel::file_transfer {
namespace {

unexpected<IoError> fail(IoKind k) {
  return make_unexpected(IoError::of(k));
}

// The volume threads still running, in the whole process (one that hangs on
// a dead network volume stays until the volume answers).
std::atomic<std::size_t>& running_volume_threads() {
  static std::atomic<std::size_t> running{0};
  return running;
}

// Asks fn on a thread of its own and waits at most `wait` for the answer.
// With kMaxVolumeThreads still running no thread is started and the answer
// is unknown at once: a hung volume holds that many threads, not one per
// file.
template <class T>
std::optional<T> ask_volume_thread(std::function<std::optional<T>()> fn,
                                   std::chrono::milliseconds wait) {
  // Owned by both the waiter and the thread: after a timeout the waiter is gone, and the thread
  // can still store its late answer here.
  struct Slot {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::optional<T> answer;
  };
  auto& running = running_volume_threads();
  std::size_t now_running = running.load();
  // Checks the limit and takes a place in one atomic step, so two callers can't both get the last
  // one. A failed exchange reloads now_running, and the limit is checked again.
  do {
    if (now_running >= kMaxVolumeThreads) {
      return std::nullopt;
    }
  } while (!running.compare_exchange_weak(now_running, now_running + 1));
  auto slot = std::make_shared<Slot>();
  try {
    std::thread t = base::spawn_named("xfer-volume", [slot, fn = std::move(fn)] {
      std::optional<T> answer = fn();
      {
        std::lock_guard lock(slot->mutex);
        slot->answer = std::move(answer);
        slot->done = true;
        slot->cv.notify_all();
      }
      // The thread gives its place back itself, however long ago the waiter left, so a hung one
      // goes on counting.
      running_volume_threads().fetch_sub(1);
    });
    t.detach();
  } catch (const std::system_error&) {
    // No thread started that could give the place back.
    running.fetch_sub(1);
    return std::nullopt;
  }
  std::unique_lock lock(slot->mutex);
  if (!slot->cv.wait_for(lock, wait, [&] { return slot->done; })) {
    return std::nullopt;
  }
  return slot->answer;
}

}  // namespace

std::size_t volume_threads_running() {
  return running_volume_threads().load();
}

// A reader of `name` finds either the old content or the whole new one. With `flush_to_disk` the
// bytes are flushed before the rename, so that after a crash the name does not point at content
// that never reached the disk.
expected<void, IoError> write_in_folder_atomically(const Folder& folder, std::string_view name,
                                                   std::string_view bytes, bool flush_to_disk) {
  const std::string temporary = std::string(name) + ".tmp";
  auto fail_and_clean = [&](const IoError& e) -> expected<void, IoError> {
    (void)folder.remove_file(temporary);
    return make_unexpected(e);
  };
  {
    // The block closes the file before it is renamed.
    auto file = folder.open_file(
        temporary, {platform::Access::Write, platform::Creation::CreateIfMissing, true});
    if (!file) {
      return fail_and_clean(file.error());
    }
    if (auto w = file->write_all(bytes); !w) {
      return fail_and_clean(w.error());
    }
    if (flush_to_disk) {
      if (auto f = file->flush(); !f) {
        return fail_and_clean(f.error());
      }
    }
  }
  if (auto r = folder.rename(temporary, folder, name, Folder::Replace::Allowed); !r) {
    return fail_and_clean(r.error());
  }
  if (flush_to_disk) {
    // The rename itself reaches the disk with the folder.
    if (auto f = folder.flush(); !f) {
      return make_unexpected(f.error());
    }
  }
  return {};
}

expected<void, IoError> write_file_atomically(const std::filesystem::path& path,
                                              std::string_view bytes, bool flush_to_disk) {
  // A bare "a.txt" is refused: the folder must be part of the path.
  if (!path.has_parent_path() || !path.has_filename()) {
    return fail(IoKind::InvalidInput);
  }
  const std::string name = path.filename().string();
  if (!base::json::is_valid_utf8(name)) {
    return fail(IoKind::InvalidInput);
  }
  auto folder = Folder::create_and_open_path(path.parent_path());
  if (!folder) {
    return make_unexpected(folder.error());
  }
  return write_in_folder_atomically(*folder, name, bytes, flush_to_disk);
}

// The number goes before the last dot: "photo.jpg" with 2 gives "photo (2).jpg", and "a.tar.gz"
// with 3 gives "a.tar (3).gz". A leading dot is not taken for an extension, so ".profile" gives
// ".profile (2)". Pass a name without folders, since a dot in a folder's name would be found as
// well.
std::string numbered_name(std::string_view name, std::uint32_t n) {
  if (n <= 1) {
    return std::string(name);
  }
  const std::string number = " (" + std::to_string(n) + ")";
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0) {
    return std::string(name.substr(0, dot)) + number + std::string(name.substr(dot));
  }
  return std::string(name) + number;
}

FailCode failure_code_for_io_error(const IoError& error) {
  switch (error.kind) {
    case IoKind::NotFound:
      return FailCode::NotFound;
    case IoKind::PermissionDenied:
      return FailCode::Denied;
    case IoKind::StorageFull:
      return FailCode::NoSpace;
    case IoKind::FileTooLarge:
      return FailCode::TooLargeForFs;
    default:
      return FailCode::Io;
  }
}

FileCode code_for_io_error(const IoError& error) {
  switch (error.kind) {
    case IoKind::AlreadyExists:
      return FileCode::Exists;
    case IoKind::PermissionDenied:
      return FileCode::Denied;
    case IoKind::NotFound:
      return FileCode::NotFound;
    default:
      return FileCode::Io;
  }
}

// Nothing for a clock set before 1970, where the cast to unsigned would give a huge number.
std::optional<std::uint64_t> unix_time_now(const base::Clock& clock) {
  const auto since = clock.wall_now().time_since_epoch();
  if (since.count() < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::uint64_t unix_seconds_or_zero(const base::Clock& clock) {
  return unix_time_now(clock).value_or(0);
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

const VolumeProbes& system_volume_probes() {
  static const VolumeProbes probes{
      [](const std::filesystem::path& p) { return platform::disk_free_bytes(p); },
      [](const std::filesystem::path& p) { return platform::volume_file_system_name(p); },
      std::chrono::milliseconds(2000)};
  return probes;
}

// 1 when the name starts with "FAT" in any case, 0 for another name, 2 when it is unknown. "fat32"
// gives 1 and "exFAT" gives 0.
int fat_probe_answer(const std::optional<std::string>& file_system_name) {
  if (!file_system_name) {
    return 2;
  }
  const std::string& n = *file_system_name;
  auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  return n.size() >= 3 && upper(n[0]) == 'F' && upper(n[1]) == 'A' && upper(n[2]) == 'T' ? 1 : 0;
}

// The outer optional says whether the thread answered in time, the inner one is the probe's own
// answer; the caller sees nothing in both cases.
std::optional<std::uint64_t> disk_free_within(const std::filesystem::path& path,
                                              const VolumeProbes& probes) {
  if (probes.answer_inline) {
    return probes.free_bytes(path);
  }
  // Copied, as is the path, because the thread may outlive this call and its arguments.
  auto probe = probes.free_bytes;
  auto answer = ask_volume_thread<std::optional<std::uint64_t>>(
      [probe, path] { return std::optional<std::optional<std::uint64_t>>(probe(path)); },
      probes.wait);
  if (!answer) {
    return std::nullopt;
  }
  return *answer;
}

// `have` is what is already on the disk, so only the rest must fit. The file system is asked only
// for sizes over kFatMaxFile, and its refusal comes before that for space.
FailCode check_space_for(const std::filesystem::path& folder, std::uint64_t size,
                         std::uint64_t have, const VolumeProbes& probes) {
  if (size > kFatMaxFile) {
    auto probe = probes.file_system_name;
    const std::optional<int> answer =
        probes.answer_inline
            ? std::optional<int>(fat_probe_answer(probe(folder)))
            : ask_volume_thread<int>(
                  [probe, folder] { return std::optional<int>(fat_probe_answer(probe(folder))); },
                  probes.wait);
    // Only a definite 1 refuses the file; 2 and a timeout let it through.
    if (answer == 1) {
      return FailCode::TooLargeForFs;
    }
  }
  const auto free = disk_free_within(folder, probes);
  // With size 100 and have 30, 70 plus the margin must be free. When nothing is missing the margin
  // is still required.
  const std::uint64_t missing = size > have ? size - have : 0;
  const std::uint64_t needed =
      missing > std::numeric_limits<std::uint64_t>::max() - kFreeSpaceMargin
          ? std::numeric_limits<std::uint64_t>::max()
          : missing + kFreeSpaceMargin;
  if (free && *free < needed) {
    return FailCode::NoSpace;
  }
  return FailCode::None;
}

// Starts writing the range out without waiting, so that a later flush has less left to do. It does
// not replace that flush. A length of 0 is turned away because sync_file_range takes it to mean up
// to the end of the file.
void start_writeback(const platform::File& file, std::uint64_t offset, std::uint64_t length) {
  if (file.fd() < 0 || length == 0 ||
      offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
      length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return;
  }
  (void)::sync_file_range(file.fd(), static_cast<off_t>(offset), static_cast<off_t>(length),
                          SYNC_FILE_RANGE_WRITE);
}

// Exactly 1 MiB still gives false; one byte more gives true.
bool writeback_as_verified(std::uint64_t size) {
  return size > 1048576;
}

}  // namespace ostrel::file_transfer
