#pragma once

// What the GUI shows of a transfer table: the texts of failure codes, notes
// and outcomes (Turkish source texts looked up with tr), and the copy of a
// table that the GUI draws each frame.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/file-protocol/wire.hpp"
#include "ostrel/file-transfer/transfer_table.hpp"

namespace ostrel::file_transfer {

struct TransferRowView {
  std::string key;
  std::string name;
  std::string status;  // transfer_status_text, may be empty
  std::optional<std::string> saved_as;
  std::uint64_t size = 0;
  std::uint64_t done = 0;
  double rate = 0;
  std::optional<std::uint64_t> eta;
  Direction direction = Direction::Outgoing;
  TransferPhase phase = TransferPhase::Waiting;
  friend bool operator==(const TransferRowView&, const TransferRowView&) = default;
};

struct TransfersView {
  std::vector<TransferRowView> rows;
  std::string listing_path;  // empty without a listing
  std::vector<file_protocol::Entry> listing_entries;
  std::optional<std::string> listing_error;
  bool files_only = false;  // the session has no view_screen
  bool connected = false;
  bool peer_send = false;
  bool peer_receive = false;
  bool listing_has_more = false;
  friend bool operator==(const TransfersView&, const TransfersView&) = default;
};

// The text of a failure code ("dosya izni yok", ...); empty for None.
std::string transfer_refusal_text(FailCode code);
// The failure's text when the row has one, else its note's (possibly empty).
std::string transfer_status_text(const TransferRow& row);
// The notice of a finished or failed transfer; nothing for the others.
std::optional<std::string> transfer_result_text(const TransferEvent& event);
// A copy of the table for the GUI.
TransfersView snapshot_transfers(TransferTable& table, bool files_only);

}  // namespace ostrel::file_transfer
