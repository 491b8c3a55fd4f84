#include "print/copy_pump.hpp"

#include "journal/journal.hpp"
#include "ostrel/file-protocol/names.hpp"
#include "ostrel/file-protocol/v1/frames.hpp"
#include "print/local_print.hpp"

namespace ostrel::agent {

namespace {

namespace v1 = file_protocol::v1;

constexpr std::uint64_t kMinChunk = 256;

// The id a reply of the host names, when it is one a job waits for.
std::optional<std::uint64_t> job_reply_id(const Bytes& message,
                                          const std::optional<v1::Response>& response) {
  if (response) {
    if (const auto* b = std::get_if<v1::response::Begin>(&*response)) {
      return b->id;
    }
    if (const auto* a = std::get_if<v1::response::Ack>(&*response)) {
      return a->id;
    }
    if (const auto* c = std::get_if<v1::response::Complete>(&*response)) {
      return c->id;
    }
    if (const auto* e = std::get_if<v1::response::Error>(&*response)) {
      return e->id;
    }
    return std::nullopt;
  }
  if (const auto data = v1::parse_data_frame(message)) {
    return data->id;
  }
  return std::nullopt;
}

bool is_data_frame(const Bytes& frame) {
  return frame.size() >= 2 && frame[0] == v1::kFrameMagic && frame[1] == v1::kDataKind;
}

}  // namespace

ViewerResult<> receive_print_job(PrintJobSlot& slot, ViewerPeer& peer, ViewerShared& hub,
                                 const CopyPumpEnv& env) {
  const base::Clock& clock = *env.clock;
  // 1. The host's next message.
  auto message = peer.next_files_message();
  if (!message && message.error() == wt::PeerCode::Binding) {
    // Not connected (yet, or for a moment): nothing to read this round.
    message = std::optional<wt::Bytes>();
  }
  if (!message) {
    return make_unexpected(message.error());
  }
  // 2. What it says.
  if (*message) {
    const Bytes& m = **message;
    const auto response = v1::parse_response_frame(m);
    const auto* budget = response ? std::get_if<v1::response::Budget>(&*response) : nullptr;
    const auto* ready = response ? std::get_if<v1::response::Ready>(&*response) : nullptr;
    if (budget) {
      slot.bit_rate = budget->bps;
      slot.chunk_size = budget->chunk_bytes;
    } else if (ready) {
      slot.read_allowed = ready->read ? 1 : 0;
      slot.write_allowed = ready->write ? 1 : 0;
      slot.ready_seen = true;
      hub.set_print_value({slot.read_allowed, slot.write_allowed});
    } else if (slot.job) {
      if (job_reply_id(m, response) == slot.job->id()) {
        (void)slot.job->deliver_reply(m);
      }
    }
  }
  // 3. The job's result.
  if (slot.job) {
    if (const auto code = slot.job->result()) {
      const std::string name = slot.job->name();
      const CopyDirection direction = slot.job->direction();
      const std::uint64_t id = slot.job->id();
      push_journal_event(
          JournalTransfer{name, direction == CopyDirection::ToHost,
                          *code == kCopyVerified ? TransferResult::Done : TransferResult::Failed,
                          0},
          clock);
      if (direction == CopyDirection::FromHost) {
        if (auto to_print = hub.power_print()->finish_print_receive(name, *code == kCopyVerified)) {
          if (env.print) {
            env.print(*to_print);
          } else {
            (void)spawn_local_print(*to_print, hub.power_print(), env.share_folder);
          }
        }
      }
      slot.job.reset();
      if (*code != kCopyVerified) {
        slot.pending_frame = v1::encode_file_control_frame(v1::request::Cancel{id});
      }
      hub.set_transfer_result_notice(*code);
    }
  }
  // 4. The session's copy request.
  if (auto request = hub.copy_request()->take()) {
    const bool allowed = request->direction == CopyDirection::FromHost ? slot.read_allowed != 0
                                                                       : slot.write_allowed != 0;
    if (slot.job || slot.pending_frame) {
      hub.power_print()->fail_print_receive();
      hub.notice_previous_transfer_running();
    } else if (!file_protocol::is_valid_received_name(request->name) || !slot.ready_seen ||
               !allowed) {
      hub.power_print()->fail_print_receive();
      hub.notice_check_file_permission();
    } else {
      CopyJobStart start;
      start.id = slot.last_id + 1;
      start.name = request->name;
      start.direction = request->direction;
      start.chunk_bytes = std::max(slot.chunk_size, kMinChunk);
      start.share_folder = env.share_folder;
      start.reply_wait = env.reply_wait;
      auto spawned = spawn_desktop_file_job(std::move(start));
      if (auto* why = std::get_if<std::string>(&spawned)) {
        hub.power_print()->fail_print_receive();
        return make_unexpected(ViewerIoError{*why});
      }
      slot.last_id += 1;
      slot.job.emplace(std::get<RunningCopyJob>(std::move(spawned)));
      hub.notice_transfer_running();
    }
  }
  // 5. The job's next frame.
  if (!slot.pending_frame && slot.job) {
    slot.pending_frame = slot.job->next_frame();
  }
  // 6. Out to the host.
  if (slot.pending_frame) {
    const bool data = is_data_frame(*slot.pending_frame);
    const base::MonoTime now = clock.mono_now();
    if (data && (slot.bit_rate == 0 || (slot.next_send_at && *slot.next_send_at > now))) {
      return {};
    }
    auto sent = peer.send_files_message(*slot.pending_frame);
    if (!sent) {
      return make_unexpected(sent.error());
    }
    if (*sent) {
      if (data) {
        const double seconds =
            static_cast<double>(slot.pending_frame->size()) * 8.0 / slot.bit_rate;
        slot.next_send_at = now + std::chrono::duration_cast<base::MonoClock::duration>(
                                      std::chrono::duration<double>(seconds));
      }
      slot.pending_frame.reset();
    }
  }
  return {};
}

void drop_print_job_slot(PrintJobSlot& slot, ViewerShared& hub) {
  if (slot.job && slot.job->direction() == CopyDirection::FromHost) {
    (void)hub.power_print()->finish_print_receive(slot.job->name(), false);
  }
  slot = PrintJobSlot{};
}

}  // namespace ostrel::agent
