#pragma once

// The rules of the host session banner, without drawing: the sharing line,
// the rights rows with their pause switches, the commands a switch gives,
// "Oturumu bitir" and the elapsed time.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/client_ui/app_action.hpp"
#include "ostrel/client_ui/pages/host/request_rules.hpp"

namespace ostrel::client_ui::host {

// The line under the peer's name, translated: view only, screen shared, or
// files only.
std::string_view sharing_line(const std::vector<std::uint8_t>& granted);

// One rights row of the banner: the request's group (screen viewing has no
// row here) reduced to the codes the session's lease carries: those
// granted and those withheld (in the lease, not in effect yet).
struct BannerRow {
  RightGroup group;
  bool on = false;                     // a granted code of the group is not paused
  bool enabled = false;                // the pause switch may be used
  std::vector<std::uint8_t> withheld;  // the group's codes not in effect yet
  friend bool operator==(const BannerRow&, const BannerRow&) = default;
};

// The rows of a session, in the groups' order: every right the lease
// carries has its row. The switches stay disabled while an enrolment is
// under way.
std::vector<BannerRow> banner_rows(const std::vector<std::uint8_t>& granted,
                                   const std::vector<std::uint8_t>& paused, bool enrolment_pending,
                                   const std::vector<std::uint8_t>& withheld = {});

// The commands of a row's switch set to `on`: off pauses every granted code
// of the group that is not paused, on resumes every paused one and switches
// on every withheld one.
std::vector<action::SetSessionCapability> switch_banner_row(const BannerRow& row,
                                                            std::string_view peer_id,
                                                            const std::vector<std::uint8_t>& paused,
                                                            bool on);

// "Oturumu bitir" is always enabled: the person at the computer can end the
// session also while an enrolment, started perhaps by the supporter, runs.
bool end_session_enabled(bool enrolment_pending);

// The elapsed time "hh:mm:ss" from the start to now (00:00:00 when the
// clock is behind the start); hours go beyond 99 as they come.
std::string elapsed_text(std::uint64_t now, std::uint64_t started_at);

}  // namespace ostrel::client_ui::host
