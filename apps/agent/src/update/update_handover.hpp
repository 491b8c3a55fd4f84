#pragma once

// The hand-over of a ready update to its waiting script, and what the next
// start reads of a failed one.

#include <atomic>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/app_shared.hpp"
#include "update/update_check.hpp"

namespace ostrel::agent {

// When the application is idle and an update is ready: sends "install" to
// the script. Success records "update_handoff" with "ok", marks the slot
// handed over, sets the closing flag and returns true (the program must now
// close; the script waits for it to end). A failure records "update_failed"
// with "handoff", shows "Güncelleme başlatılamadı" (with the error when it
// is a catalogue text), drops the stage with its folder and returns false.
bool hand_over_ready_update(AppShared& app, PendingUpdate& pending, std::atomic<bool>& closing,
                            const std::function<bool()>& is_idle);

// The outcome tag and notice of a failure marker's word (surrounding white
// space ignored): "exit_timeout", "replace", "launch", else "other".
struct MarkerMeaning {
  std::string_view outcome;
  std::string_view notice;
};
MarkerMeaning update_marker_meaning(std::string_view word);

// At start-up: when ".update-failed" is in the client data folder, records
// "update_failed" with its outcome tag, shows its notice and deletes it.
// Returns whether a marker was found.
bool read_update_failure_marker(const std::filesystem::path& client_dir, AppShared& app);

}  // namespace ostrel::agent
