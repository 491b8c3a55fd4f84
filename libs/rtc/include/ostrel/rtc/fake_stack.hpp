#pragma once

// A scripted stand-in for the stack, for tests of the layers above it on a
// virtual clock: the test queues the outputs the stack would give (errors,
// transmits, events, time-outs) and reads back every input the layer fed it.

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

  // --- script -------------------------------------------------------------
  std::optional<RtcError> error;
  std::optional<Time> timeout;
  std::deque<Transmit> transmits;
  std::deque<Event> events;
  DatagramResult datagram_result = DatagramResult::Accepted;
  std::deque<WriteResult> write_results;  // empty: Taken
  std::string offer_text = "v=0\r\n";
  std::string answer_text = "v=0\r\n";
  std::optional<RtcError> negotiation_error;
  Fingerprint local_fp{"sha-256", std::vector<std::uint8_t>(32, 0xAB)};
  std::optional<Fingerprint> remote_fp;
  std::optional<MediaInfo> media_info;
  std::map<ChannelId, ChannelSettings> channel_table;
  std::map<ChannelId, std::size_t> buffered;
  Stats stats_value;

  // --- record -------------------------------------------------------------
  std::vector<Candidate> candidates;
  std::vector<Datagram> datagrams;
  std::vector<Time> timeouts_fed;
  std::vector<Written> written;
  std::vector<std::string> remote_descriptions;
  std::vector<ChannelId> closed_channels;
  bool closed = false;

  // Adds an open channel as if the remote side had opened it; returns its id.
  ChannelId open_remote_channel(ChannelSettings s) {
    s.id = next_id_++;
    s.local = false;
    s.state = ChannelState::Open;
    channel_table[s.id] = s;
    events.push_back(event::ChannelOpen{s.id});
    return s.id;
  }

  // --- Stack --------------------------------------------------------------
  expected<void, RtcError> add_local_candidate(const Candidate& c) override {
    candidates.push_back(c);
    return {};
  }
  expected<ChannelId, RtcError> create_channel(const ChannelInit& init) override {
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
  expected<std::string, RtcError> add_video_receiver() override { return std::string("1"); }
  expected<std::string, RtcError> create_offer() override {
    if (negotiation_error) {
      return make_unexpected(*negotiation_error);
    }
    return offer_text;
  }
  expected<std::string, RtcError> accept_offer(std::string_view offer, Time) override {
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
    datagrams.push_back({std::vector<std::uint8_t>(data.begin(), data.end()), source, local, now});
    return datagram_result;
  }
  void handle_timeout(Time now) override { timeouts_fed.push_back(now); }

  std::optional<RtcError> poll_error() override { return error; }
  std::optional<Time> next_timeout() const override { return timeout; }
  std::optional<Transmit> poll_transmit() override { return take(transmits); }
  std::optional<Event> poll_event() override { return take(events); }

  expected<WriteResult, RtcError> write(ChannelId id, std::span<const std::uint8_t> data,
                                        MessageKind kind) override {
    auto it = channel_table.find(id);
    if (it == channel_table.end() || it->second.state == ChannelState::Closed) {
      return make_unexpected(RtcError::Closed);
    }
    WriteResult r = WriteResult::Taken;
    if (!write_results.empty()) {
      r = write_results.front();
      write_results.pop_front();
    }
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
    if (!channel_table.count(id)) {
      return std::nullopt;
    }
    auto it = buffered.find(id);
    return it == buffered.end() ? 0 : it->second;
  }
  expected<void, RtcError> close_channel(ChannelId id) override {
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
  Stats stats() const override { return stats_value; }
  void close(Time) override { closed = true; }

 private:
  template <typename T>
  static std::optional<T> take(std::deque<T>& q) {
    if (q.empty()) {
      return std::nullopt;
    }
    T v = std::move(q.front());
    q.pop_front();
    return v;
  }
  ChannelId next_id_ = 1;
};

}  // namespace ostrel::rtc
