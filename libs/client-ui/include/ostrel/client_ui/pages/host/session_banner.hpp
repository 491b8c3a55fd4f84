#pragma once

// The card of the running host session in the main window's column: who is
// connected and what is shared, each right the session's lease carries with
// its switch, the recording and microphone notices, "Daha fazla ayar" (the
// unattended grant, the printable files and the sound switches), "Oturumu
// bitir" and the elapsed time.

#include <optional>
#include <string>

#include "ostrel/client_ui/app_backend.hpp"
#include "ostrel/ui/geometry.hpp"
#include "ostrel/ui/ui.hpp"

namespace ostrel::client_ui::host {

// The connected supporter's name: a guest's label, "Misafir destekçi" for
// a guest without one, else the controller id.
std::string session_peer_name(const HostSessionInfo& s);

// The notices the card drew that the person must be able to read while
// they apply (session_notices of windows/prompts/notice_window.hpp), each
// with its rectangle (the window's points) when it lies whole inside the
// visible part of the card's region; none when it was not drawn or is
// scrolled or cut out of view. Each wraps whole in the card's width, and a
// notice that first applies in a session scrolls itself into view. The
// shell shows the notice window for what the card cannot show
// (shell/prompt_windows.cpp).
struct BannerNotices {
  // "Bu oturum destek veren kişi tarafından kaydediliyor."
  std::optional<ui::Rect> recording;
  // "Mikrofonunuz açık: destekçi sizi duyabilir." while this computer's
  // microphone streams into the voice call.
  std::optional<ui::Rect> microphone;
  // The agent's notice set while the session runs (a remote click refused,
  // a file that landed), with its close button.
  std::optional<ui::Rect> notice;
};

// Nothing while no host session runs.
BannerNotices host_session_card(ui::Ui& ui, const AppView& app, AppActions& actions);

}  // namespace ostrel::client_ui::host
