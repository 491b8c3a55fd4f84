#pragma once

// The update check of the desktop program, on its "client-update" thread:
// fetch the signed manifest (at most 4,096 bytes), verify it, compare the
// offered version with the program's own (a lower or equal one is never
// installed), stream the package into a fresh stage folder, hashing each
// piece before it is written (a byte beyond its announced size stops the
// download; nothing near its size is held in memory), check size and
// digest, and start the updater script, which checks the package once more
// and waits for the hand-over (update_handover.hpp).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app_shared.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/base/http.hpp"
#include "ostrel/base/random.hpp"
#include "update/manifest.hpp"
#include "update/update_error.hpp"
#include "update/update_stage.hpp"

namespace ostrel::agent {

inline constexpr std::chrono::milliseconds kUpdateConnectLimit{8'000};
inline constexpr std::chrono::milliseconds kUpdateRequestLimit{120'000};
inline constexpr std::size_t kPackageChunk = 65'536;

// What a check runs against. The program's own settings come from
// update_config_from_build(); tests give their own service and install folder.
struct UpdateConfig {
  std::string origin;       // the support-service origin
  std::string own_version;  // "0.2.21"
  std::vector<std::uint8_t> public_key;
  // The running executable (the file the update replaces).
  std::optional<std::filesystem::path> executable;
  // Trust roots replacing the system store (tests only).
  std::optional<std::filesystem::path> ca_file;
  base::Random* random = nullptr;  // the system generator when null
};

// The built-in origin, the program's version and the update key of the
// build, and this executable (/proc/self/exe).
UpdateConfig update_config_from_build();

// <origin without trailing "/"><path>
std::string update_url(std::string_view origin, std::string_view path);

// The slot of a ready update waiting for its hand-over.
struct PendingUpdate {
  std::mutex mutex;
  std::optional<UpdateStage> stage;
  bool handed_over = false;
};

struct UpdateOutcome {
  enum class Kind : std::uint8_t { UpToDate, Ready, Failed };
  Kind kind = Kind::Failed;
  std::optional<UpdateStage> stage;  // Ready
  std::string user_text;             // Failed
};

// A downloaded package as it was written and hashed.
struct PackageDownload {
  std::uint64_t bytes = 0;
  std::string sha256;  // lower-case hexadecimal
};

// Fetches the manifest and checks it; the manifest when a newer version is
// offered, none when the program is up to date.
expected<std::optional<Manifest>, UpdateError> fetch_newer_manifest(
    const base::http::Client& client, const UpdateConfig& config);
// Downloads the package of the manifest into `file` (created new, never an
// existing file), hashing every chunk before it is written and flushing the
// file to disk; fails with the digest text when the size or the digest
// differs from the manifest.
expected<PackageDownload, UpdateError> download_package(const base::http::Client& client,
                                                        const UpdateConfig& config,
                                                        const Manifest& manifest,
                                                        std::string_view download_path,
                                                        const std::filesystem::path& file);

// The whole check; progress notices go to the application state. A failure
// also records "update_failed" with the failure's diagnostic code.
UpdateOutcome run_update(AppShared& app, const UpdateConfig& config);

// Delivers an outcome: discarded while the application closes; else up to
// date, failed or ready (the stage into the pending slot, replacing one
// waiting there).
void deliver_update_outcome(AppShared& app, PendingUpdate& pending,
                            const std::atomic<bool>& closing, UpdateOutcome outcome);

// The check command: when the application is idle and no check runs, marks
// the check as running and starts the "client-update" thread (which runs
// run_update and delivers its outcome); a thread that cannot be started
// ends the check with "Güncelleme başlatılamadı.". Returns whether a check
// was started. The references must outlive the thread.
bool start_update_check(AppShared& app, PendingUpdate& pending, const std::atomic<bool>& closing,
                        const std::function<bool()>& is_idle, UpdateConfig config);

}  // namespace ostrel::agent
