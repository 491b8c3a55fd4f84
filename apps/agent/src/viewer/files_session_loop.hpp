#pragma once

// A viewer session with file rights but no picture: only the peer's I/O,
// the version 2 transfer session and the session extras. It is ready (and
// shows "Bağlandı · yalnızca dosya aktarımı") once the peer is open and both
// transfer channels are, or at the first connected pass for a host without
// version 2. Beside it: the observer through which every viewer session's
// transfer session reports finished transfers as notices.

#include <memory>
#include <string>

#include "ostrel/file-transfer/session.hpp"
#include "viewer/session_loop.hpp"

namespace ostrel::agent {

ViewerResult<> run_files_session_loop(ViewerSessionParams& params, const std::string& session_id,
                                      ViewerPeer& peer,
                                      std::unique_ptr<file_transfer::TransferSession> transfer,
                                      std::uint64_t version, SessionLoopFlags& flags);

// The transfer session's outcome sink: a weak handle of the session hub.
file_transfer::OutcomeSink transfer_notice_observer(const ViewerSessionParams& params);
void on_transfer_outcome(const std::weak_ptr<ViewerShared>& hub,
                         const file_transfer::TransferEvent& outcome);

}  // namespace ostrel::agent
