#pragma once

// Small disk operations the engine uses in many places: atomic replacement
// of its JSON documents, the space check before a reception (with the
// short-lived "xfer-volume" threads behind it), the failure code of an I/O
// error, the current Unix time, the numbered names a received file is
// placed under when its name is taken, and lower-case hex.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/file-transfer/fail_code.hpp"
#include "ostrel/platform/confined_files.hpp"

namespace ostrel::file_transfer {

using platform::Folder;
using platform::IoError;
using platform::IoKind;

// Free space a reception leaves on the volume beyond the file: 512 MiB.
inline constexpr std::uint64_t kFreeSpaceMargin = 536870912;
// The largest file a FAT volume takes: 4 GiB - 1.
inline constexpr std::uint64_t kFatMaxFile = 4294967295;

// Writes `bytes` to `path` through "<name>.tmp" in the same folder, renamed
// over the old document. The folder is created with its missing parents and
// must be a folder (not a link); a path without a file name, or with a name
// that is not UTF-8, is InvalidInput. With flush_to_disk the temporary file
// is flushed before the rename and the folder after it. Any failure removes
// the temporary file and leaves the old document as it was.
expected<void, IoError> write_file_atomically(const std::filesystem::path& path,
                                              std::string_view bytes, bool flush_to_disk);
// The same inside a folder that is already open.
expected<void, IoError> write_in_folder_atomically(const Folder& folder, std::string_view name,
                                                   std::string_view bytes, bool flush_to_disk);

// The n-th candidate name of a received file: the name itself for n <= 1,
// else "<stem> (n)<extension>" split at the last full stop that is not the
// first character ("report (2).pdf", "a.tar (2).gz"), or "<name> (n)"
// when there is none (".profile (3)").
std::string numbered_name(std::string_view name, std::uint32_t n);

// The failure code of version 2 for an I/O error: not found "not_found",
// permission "denied", a full disk or quota "no_space", a file too large
// "too_large_for_fs", anything else "io".
FailCode failure_code_for_io_error(const IoError& error);
// The version 1 store's code: "exists", "denied", "not_found", else "io".
FileCode code_for_io_error(const IoError& error);

// Asks the system to start writing `length` bytes of `file` from `offset`
// to the disk without waiting for them, so that a later flush has only the
// rest to wait for. Not a flush: nothing is promised about the bytes, and a
// refusal (a file system without it) changes nothing, so none is reported.
void start_writeback(const platform::File& file, std::uint64_t offset, std::uint64_t length);

// Whether the receiving worker starts each verified block of a file of
// `size` bytes on its way to the disk: only for a file of more than one
// block (1 MiB), whose later checkpoints and final flush then find less to
// wait for. A file of one block or less has nothing after its block to
// overlap with, and one under 1 MiB is never flushed at all, so there the
// write-out would only be the worker's own work for every small file.
bool writeback_as_verified(std::uint64_t size);

// Whole seconds since 1970, or nothing when the clock reads an earlier time.
std::optional<std::uint64_t> unix_time_now(const base::Clock& clock);
// As unix_time_now, 0 before 1970 (the documents' own rule).
std::uint64_t unix_seconds_or_zero(const base::Clock& clock);

// Two lower-case hex digits per byte, high digit first.
std::string hex_lower(std::span<const std::uint8_t> bytes);

// The questions the space check asks about a volume, each answered on a
// thread "xfer-volume" of its own; the asker waits at most `wait` and never
// joins the thread (one that answers late finds nobody waiting). At most
// kMaxVolumeThreads such threads run in the process: while that many still
// hang (a network volume that does not answer), a question gets no thread
// and its answer is unknown at once. Tests hand in slow or failing probes.
struct VolumeProbes {
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_bytes;
  std::function<std::optional<std::string>(const std::filesystem::path&)> file_system_name;
  std::chrono::milliseconds wait{2000};
  // Probes that answer at once (tests' fakes) may run on the asking thread.
  bool answer_inline = false;
};
// The platform's answers (disk_free_bytes, volume_file_system_name) and 2 s.
const VolumeProbes& system_volume_probes();

inline constexpr std::size_t kMaxVolumeThreads = 4;
// The "xfer-volume" threads running now.
std::size_t volume_threads_running();

// The file-system probe's answer for a name: 1 when it is FAT (at least
// three characters beginning "FAT" in any letter case; exFAT is not), 0 for
// any other name, 2 when the name could not be read.
int fat_probe_answer(const std::optional<std::string>& file_system_name);

// The free bytes of the path's volume, or nothing (unknown, or no answer in time).
std::optional<std::uint64_t> disk_free_within(const std::filesystem::path& path,
                                              const VolumeProbes& probes = system_volume_probes());

// Whether a file of `size` bytes, `have` of them already written, fits on
// the folder's volume: TooLargeForFs for 4 GiB or more on FAT, NoSpace when
// the free space is known and below the missing bytes plus 512 MiB, else
// None. An unknown answer never blocks a reception.
FailCode check_space_for(const std::filesystem::path& folder, std::uint64_t size,
                         std::uint64_t have, const VolumeProbes& probes = system_volume_probes());

}  // namespace ostrel::file_transfer
