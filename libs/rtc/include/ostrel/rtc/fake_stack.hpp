/*
 * Answers the Stack interface from plain public fields and copies what it is given into others,
 * with no network or clock of its own. Queued answers are used up from the front, and an empty
 * queue falls back to a default answer or to nothing; the error fields stay in force until the
 * test clears them. The channel calls meet in channel_table, where write(), channel() and
 * buffered_amount() look ids up. create_channel() queues no event and close_channel() only
 * records, so the test completes those steps with open_local_channel() and forget_channel().
 */
#pragma once

// A scripted stand-in for the stack, for tests of the layers above it on a
// virtual clock: the test queues the outputs the stack would give (errors,
// transmits, events, time-outs) and the answers of its calls, and reads back
// every input the layer fed it (datagrams, time-outs, writes, descriptions,
// candidates, channels, video units, key-frame requests, bit rates).
//
//   FakeStack fake;
//   fake.offer_text = "...";                        // what create_offer() gives
//   fake.events.push_back(event::Connected{});      // the next poll_event()
//   fake.remote_fp = Fingerprint{"sha-256", ...};
//   ... the layer runs ...
//   fake.written, fake.datagrams, fake.video_writes // what it did

#include <deque>
#include <map>

#include "ostrel/rtc/stack.hpp"

namespace ostrel::rtc {

class FakeStack final : public Stack {
 public:
  struct Datagram {
    std::vector<std::uint8_t> data;
    SocketAddress source;
    SocketAddress local;
    Time now;
  };
  struct Written {
    ChannelId id;
    std::vector<std::uint8_t> data;
    MessageKind kind;
  };
  struct VideoWrite {
    std::string mid;
    std::uint8_t payload_type = 0;
    std::vector<std::uint8_t> access_unit;
    base::WallTime wall;
    std::uint32_t media_time = 0;
    Time now;
  };
  struct Bitrate {
    std::uint64_t bitrate = 0;
    Time now;
  };

  // --- script -------------------------------------------------------------
  std::optional<RtcError> error;
  std::optional<Time> timeout;
  std::deque<Transmit> transmits;
  std::deque<Event> events;
  DatagramResult datagram_result = DatagramResult::Accepted;
  // Answers of the next handle_datagram() calls, before datagram_result.
  std::deque<expected<DatagramResult, RtcError>> datagram_results;
  // One entry is used per write() that passes the channel and write_error checks; a refused write
  // leaves the queue as it is.
  std::deque<WriteResult> write_results;  // empty: Taken
  std::optional<RtcError> write_error;    // every write() fails with it
  std::string offer_text = "v=0\r\n";
  std::string answer_text = "v=0\r\n";
  // Shared by create_offer(), accept_offer() and accept_answer(): while it is set, all three fail
  // with it.
  std::optional<RtcError> negotiation_error;
  std::optional<RtcError> candidate_error;  // add_local_candidate() refuses
  std::optional<RtcError> channel_error;    // create_channel() refuses
  std::string video_mid = "1";              // what add_video_receiver() gives
  // What the stack sets on handle_timeout() (nothing: the time-out stays).
  std::optional<std::optional<Time>> timeout_after_handle;
  Fingerprint local_fp{"sha-256", std::vector<std::uint8_t>(32, 0xAB)};
  std::optional<Fingerprint> remote_fp;
  std::optional<MediaInfo> media_info;
  std::map<ChannelId, ChannelSettings> channel_table;
  // Set by the test alone: write() does not raise these amounts, and a known channel without an
  // entry counts as 0.
  std::map<ChannelId, std::size_t> buffered;
  Stats stats_value;
  std::deque<WriteResult> video_results;  // empty: Taken
  std::optional<RtcError> video_error;
  std::optional<RtcError> key_frame_error;
  std::map<std::string, media::PacerSnapshot> pacer;

  // --- record -------------------------------------------------------------
  std::vector<Candidate> candidates;
  std::vector<Datagram> datagrams;
  std::vector<Time> timeouts_fed;
  // Each handle_time() call: its instant and how many writes came before it.
  std::vector<std::pair<Time, std::size_t>> times_given;
  std::vector<Written> written;
  // Offers and answers together, in the order they were fed, including those refused with
  // negotiation_error.
  std::vector<std::string> remote_descriptions;
  std::vector<ChannelId> closed_channels;
  std::vector<ChannelInit> created_channels;
  int offers_created = 0;
  int video_receivers_added = 0;
  std::vector<VideoWrite> video_writes;
  std::vector<std::string> key_frame_requests;
  std::vector<Bitrate> desired_bitrates;
  std::vector<Bitrate> estimate_restarts;
  bool closed = false;

  // Adds an open channel as if the remote side had opened it; returns its id.
  ChannelId open_remote_channel(ChannelSettings s) {
    // The id passed in is overwritten. The counter is shared with create_channel(), so local and
    // remote channels never get the same id: one created first gets 1, a remote one opened next
    // gets 2.
    s.id = next_id_++;
    s.local = false;
    s.state = ChannelState::Open;
    channel_table[s.id] = s;
    events.push_back(event::ChannelOpen{s.id});
    return s.id;
  }
  // Marks a channel this side created as open and queues its open event.
  void open_local_channel(ChannelId id) {
    // The id must already be in the table, since operator[] would insert a default entry for an
    // unknown one.
    channel_table[id].state = ChannelState::Open;
    events.push_back(event::ChannelOpen{id});
  }
  // The id of the channel created with this label (the first one), if any.
  std::optional<ChannelId> channel_by_label(std::string_view label) const {
    // The map runs in id order and ids are handed out rising, so the first match is the oldest
    // channel still in the table, whichever side opened it.
    for (const auto& [id, s] : channel_table) {
      if (s.label == label) {
        return id;
      }
    }
    return std::nullopt;
  }
  // The stack forgets a channel, as after its stream was reset.
  void forget_channel(ChannelId id) {
    // Both maps are cleared together, so no old amount outlives the channel. From here write()
    // gives Closed and channel() gives nullopt; no event is queued.
    channel_table.erase(id);
    buffered.erase(id);
  }
  // Queues a message on a channel as received from the remote side.
  void receive_message(ChannelId id, std::vector<std::uint8_t> data,
                       MessageKind kind = MessageKind::Binary) {
    events.push_back(event::ChannelMessage{id, kind, std::move(data)});
  }

  // --- Stack --------------------------------------------------------------
  expected<void, RtcError> add_local_candidate(const Candidate& c) override {
    // The refusal comes before the record, so candidates holds just the accepted ones.
    if (candidate_error) {
      return make_unexpected(*candidate_error);
    }
    candidates.push_back(c);
    return {};
  }
  expected<ChannelId, RtcError> create_channel(const ChannelInit& init) override {
    if (channel_error) {
      return make_unexpected(*channel_error);
    }
    created_channels.push_back(init);
    // The state keeps the default of ChannelSettings until open_local_channel() sets it to Open.
    ChannelSettings s;
    s.id = next_id_++;
    s.label = init.label;
    s.protocol = init.protocol;
    s.ordered = init.ordered;
    s.reliability = init.reliability;
    s.reliability_value = init.reliability_value;
    channel_table[s.id] = s;
    return s.id;
  }
  expected<std::string, RtcError> add_video_receiver() override {
    ++video_receivers_added;
    return video_mid;
  }
  expected<std::string, RtcError> create_offer() override {
    if (negotiation_error) {
      return make_unexpected(*negotiation_error);
    }
    ++offers_created;
    return offer_text;
  }
  expected<std::string, RtcError> accept_offer(std::string_view offer, Time) override {
    // Recorded before the error check, so a test can see a description that was refused;
    // create_offer() in contrast counts only successes.
    remote_descriptions.emplace_back(offer);
    if (negotiation_error) {
      return make_unexpected(*negotiation_error);
    }
    return answer_text;
  }
  expected<void, RtcError> accept_answer(std::string_view answer, Time) override {
    remote_descriptions.emplace_back(answer);
    if (negotiation_error) {
      return make_unexpected(*negotiation_error);
    }
    return {};
  }
  std::optional<MediaInfo> media() const override { return media_info; }

  expected<DatagramResult, RtcError> handle_datagram(std::span<const std::uint8_t> data,
                                                     SocketAddress source, SocketAddress local,
                                                     Time now) override {
    // The bytes are copied because the span only borrows the caller's buffer, and they are
    // recorded whatever the answer will be.
    datagrams.push_back({std::vector<std::uint8_t>(data.begin(), data.end()), source, local, now});
    // With one error queued, the first call returns that error and the second returns
    // datagram_result.
    if (!datagram_results.empty()) {
      auto r = datagram_results.front();
      datagram_results.pop_front();
      return r;
    }
    return datagram_result;
  }
  void handle_timeout(Time now) override {
    timeouts_fed.push_back(now);
    // Two levels of optional give three cases: outer empty keeps the old time-out, inner empty
    // clears it, and a held time replaces it. Assigning std::nullopt empties the outer level;
    // std::optional<Time>{} empties the inner one. The value is not used up, so it applies again
    // on later calls.
    if (timeout_after_handle) {
      timeout = *timeout_after_handle;
    }
  }
  // Only writes that were Taken count: a pair holding 2 means the call came after the second
  // recorded write and before any third.
  void handle_time(Time now) override { times_given.emplace_back(now, written.size()); }

  // Unlike transmits and events, the error is not taken out: each poll returns it again until the
  // test resets it.
  std::optional<RtcError> poll_error() override { return error; }
  std::optional<Time> next_timeout() const override { return timeout; }
  std::optional<Transmit> poll_transmit() override { return take(transmits); }
  std::optional<Event> poll_event() override { return take(events); }

  expected<WriteResult, RtcError> write(ChannelId id, std::span<const std::uint8_t> data,
                                        MessageKind kind) override {
    // An unknown or Closed channel fails first, ahead of any scripted answer. Other states pass,
    // so a write before the open event is taken too.
    auto it = channel_table.find(id);
    if (it == channel_table.end() || it->second.state == ChannelState::Closed) {
      return make_unexpected(RtcError::Closed);
    }
    if (write_error) {
      return make_unexpected(*write_error);
    }
    WriteResult r = WriteResult::Taken;
    if (!write_results.empty()) {
      r = write_results.front();
      write_results.pop_front();
    }
    // Any other result leaves no record, so a layer that retries the same message shows up once in
    // written, when it is finally taken.
    if (r == WriteResult::Taken) {
      written.push_back({id, std::vector<std::uint8_t>(data.begin(), data.end()), kind});
    }
    return r;
  }
  std::optional<ChannelSettings> channel(ChannelId id) const override {
    auto it = channel_table.find(id);
    return it == channel_table.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<std::size_t> buffered_amount(ChannelId id) const override {
    // nullopt means the channel is unknown, which callers can tell apart from a known channel with
    // 0 bytes buffered.
    if (!channel_table.count(id)) {
      return std::nullopt;
    }
    auto it = buffered.find(id);
    return it == buffered.end() ? 0 : it->second;
  }
  expected<void, RtcError> close_channel(ChannelId id) override {
    // The channel keeps its state and its place in the table, so writes to it still succeed until
    // the test changes that.
    closed_channels.push_back(id);
    return {};
  }
  std::vector<ChannelId> channels() const override {
    std::vector<ChannelId> ids;
    for (const auto& [id, s] : channel_table) {
      ids.push_back(id);
    }
    return ids;
  }
  const Fingerprint& local_fingerprint() const override { return local_fp; }
  std::optional<Fingerprint> remote_fingerprint() const override { return remote_fp; }
  std::optional<SrtpKeys> srtp_keys() const override { return std::nullopt; }

  expected<WriteResult, RtcError> write_video(std::string_view mid, std::uint8_t payload_type,
                                              std::span<const std::uint8_t> access_unit,
                                              base::WallTime wall, std::uint32_t media_time,
                                              Time now) override {
    // The mid and payload type are not checked, only recorded. An error here leaves video_results
    // unused for a later call.
    if (video_error) {
      return make_unexpected(*video_error);
    }
    WriteResult r = WriteResult::Taken;
    if (!video_results.empty()) {
      r = video_results.front();
      video_results.pop_front();
    }
    if (r == WriteResult::Taken) {
      video_writes.push_back({std::string(mid), payload_type,
                              std::vector<std::uint8_t>(access_unit.begin(), access_unit.end()),
                              wall, media_time, now});
    }
    return r;
  }
  expected<void, RtcError> request_key_frame(std::string_view mid, Time) override {
    if (key_frame_error) {
      return make_unexpected(*key_frame_error);
    }
    key_frame_requests.emplace_back(mid);
    return {};
  }
  void set_desired_bitrate(std::uint64_t bitrate, Time now) override {
    desired_bitrates.push_back({bitrate, now});
  }
  void restart_estimate(std::uint64_t bitrate, Time now) override {
    estimate_restarts.push_back({bitrate, now});
  }
  std::optional<media::PacerSnapshot> pacer_snapshot(std::string_view mid) const override {
    // The map is keyed by std::string and its default comparison does not accept a string_view,
    // hence the temporary string.
    auto it = pacer.find(std::string(mid));
    return it == pacer.end() ? std::nullopt : std::optional(it->second);
  }

  Stats stats() const override { return stats_value; }
  // Only sets the flag; later calls are answered as before.
  void close(Time) override { closed = true; }

 private:
  template <typename T>
  static std::optional<T> take(std::deque<T>& q) {
    if (q.empty()) {
      return std::nullopt;
    }
    // The value is moved out before pop_front() destroys the element. Each poll thus yields the
    // oldest entry, and nullopt once the queue is drained, which ends a polling loop.
    T v = std::move(q.front());
    q.pop_front();
    return v;
  }
  // Only ever rises, so the id of a forgotten channel is not handed out again.
  ChannelId next_id_ = 1;
};

}  // namespace ostrel::rtc
