/*
 * Covers the two ends of an installation: telling the waiting script to install, and reading the
 * marker of a failed attempt. hand_over_ready_update takes the stage out of the pending slot,
 * sends the command and sets the closing flag if that succeeds. read_update_failure_marker turns a
 * marker file into a usage event and a notice, then removes it.
 */
#include "update/update_handover.hpp"

#include <fstream>
#include <system_error>

#include "update/update_texts.hpp"
#include "update/updater_script.hpp"
#include "usage/usage_events.hpp"

namespace ostrel::agent {

namespace fs = std::filesystem;

bool hand_over_ready_update(AppShared& app, PendingUpdate& pending, std::atomic<bool>& closing,
                            const std::function<bool()>& is_idle) {
  if (!is_idle() || !app.snapshot().update_ready) {
    return false;
  }
  std::lock_guard lock(pending.mutex);
  if (!pending.stage) {
    return false;
  }
  std::optional<UpdateStage> stage = std::move(pending.stage);
  // A moved-from optional still counts as filled; without the reset a second call would pass the
  // test above with an empty shell. After a failed send the slot stays empty, so another attempt
  // needs a new check.
  pending.stage.reset();
  auto sent = send_install_command(*stage);
  if (sent) {
    record_usage_event("update_handoff", "ok");
    stage.reset();  // the lock and the handles go; the folder stays with the script
    pending.handed_over = true;
    closing.store(true, std::memory_order_release);
    return true;
  }
  record_usage_event("update_failed", "handoff");
  app.show_update_start_error(AnyError(TextError{sent.error()}));
  stage.reset();  // removes the folder
  return false;
}

MarkerMeaning update_marker_meaning(std::string_view word) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = word.find_first_not_of(kSpace);
  word = first == std::string_view::npos ? std::string_view() : word.substr(first);
  // With only white space, word is empty here and find_last_not_of gives npos; npos + 1 wraps to
  // 0, so the result stays empty. For " launch\n" the two steps leave "launch".
  word = word.substr(0, word.find_last_not_of(kSpace) + 1);
  if (word == "exit_timeout") {
    return {"timeout", update_text::kMarkerTimeout};
  }
  if (word == "replace") {
    return {"replace", update_text::kMarkerReplace};
  }
  if (word == "launch") {
    return {"launch", update_text::kMarkerLaunch};
  }
  return {"other", update_text::kMarkerOther};
}

bool read_update_failure_marker(const fs::path& client_dir, AppShared& app) {
  const fs::path marker = client_dir / kFailureMarkerName;
  std::error_code ec;
  // symlink_status does not follow links, so even a dangling link counts as a marker. A link or a
  // folder is not read; its word stays empty and gets the "other" meaning.
  if (!fs::exists(fs::symlink_status(marker, ec))) {
    return false;
  }
  std::string word;
  if (fs::is_regular_file(fs::symlink_status(marker, ec))) {
    // A marker holds one word; what lies beyond 4 KiB cannot make it one.
    std::ifstream in(marker, std::ios::binary);
    word.resize(4096);
    in.read(word.data(), static_cast<std::streamsize>(word.size()));
    // A shorter file ends the read early, and gcount tells how much arrived; a file that cannot be
    // opened gives 0 and an empty word.
    word.resize(static_cast<std::size_t>(in.gcount()));
  }
  const MarkerMeaning meaning = update_marker_meaning(word);
  record_usage_event("update_failed", meaning.outcome);
  app.set_update_notice(std::string(meaning.notice));
  fs::remove(marker, ec);
  return true;
}

}  // namespace ostrel::agent
