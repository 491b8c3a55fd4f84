#include "print/print_handover.hpp"

#include "print/local_print.hpp"

namespace ostrel::agent {

void send_power_print_message(ViewerShared& session, const std::string& name) {
  if (auto table = session.transfer_table()) {
    if (*table && file_transfer::snapshot_transfer_state(**table).connected) {
      file_transfer::transfer_table_push_command(**table, file_transfer::command::Get{name});
      return;
    }
  }
  if (!session.copy_request()->offer(CopyRequest{name, CopyDirection::FromHost})) {
    session.power_print()->fail_print_receive();
  }
}

void print_received_file(ViewerShared& session, const file_transfer::TransferEvent& outcome) {
  namespace ev = file_transfer::event;
  if (const auto* failed = std::get_if<ev::Failed>(&outcome)) {
    if (failed->incoming) {
      (void)session.power_print()->finish_print_receive(failed->name, false);
    }
  } else if (const auto* done = std::get_if<ev::Done>(&outcome)) {
    if (done->incoming) {
      if (session.power_print()->finish_print_receive(done->name, true)) {
        (void)spawn_local_print(done->saved_as, session.power_print());
      }
    }
  }
}

}  // namespace ostrel::agent
