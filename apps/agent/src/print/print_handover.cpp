#include "print/print_handover.hpp"

#include "print/local_print.hpp"

namespace ostrel::agent {

namespace {

// False when the copy slot was occupied and the request dropped.
bool fetch_from_host(ViewerShared& session, const std::string& name) {
  if (auto table = session.transfer_table()) {
    if (*table && file_transfer::snapshot_transfer_state(**table).connected) {
      file_transfer::transfer_table_push_command(**table, file_transfer::command::Get{name});
      return true;
    }
  }
  return session.copy_request()->offer(CopyRequest{name, CopyDirection::FromHost});
}

}  // namespace

void send_power_print_message(ViewerShared& session, const std::string& name) {
  if (!fetch_from_host(session, name)) {
    session.power_print()->fail_print_receive();
  }
}

void request_remote_file(ViewerShared& session, const std::string& name) {
  if (!fetch_from_host(session, name)) {
    session.notice_previous_transfer_running();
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
