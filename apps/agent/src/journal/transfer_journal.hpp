#pragma once

// The journal's side of a file-transfer session: each finished, failed or
// cancelled transfer becomes its Transfer entry (journal_file_transfer).

#include "journal/journal.hpp"
#include "ostrel/file-transfer/session.hpp"

namespace ostrel::agent {

// The engine's event as a finished transfer (Other for the events that
// carry no transfer outcome).
FinishedTransfer finished_transfer(const file_transfer::TransferEvent& event);

// The journal hook of a transfer session, on both sides.
file_transfer::OutcomeSink transfer_journal_sink();

}  // namespace ostrel::agent
