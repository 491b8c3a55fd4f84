/*
 * Runs WebRTC data channels over one usrsctp association whose packets travel through DTLS. The
 * owner feeds packets and time in; each such call advances usrsctp's shared timers, reads what
 * became ready, sends queued messages and works out the next deadline. Output made during the
 * owner's call goes straight to its callback, while output caused by another transport's call is
 * stored under the registry lock until the owner fetches it. Channels made before the association
 * is up wait for their stream number and their open message. All calls into usrsctp that can
 * produce output must therefore sit inside an OwnerCall.
 */
#include "sctp_transport.hpp"

#include <netinet/in.h>
#include <usrsctp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>

#include "crc32.hpp"
#include "ostrel/rtc/dcep.hpp"

namespace ostrel::rtc {

namespace {

constexpr std::uint32_t kPpidString = 51;
constexpr std::uint32_t kPpidBinaryPartial = 52;
constexpr std::uint32_t kPpidBinary = 53;
constexpr std::uint32_t kPpidStringPartial = 54;
constexpr std::uint32_t kPpidStringEmpty = 56;
constexpr std::uint32_t kPpidBinaryEmpty = 57;
// Kept moderate so that the backlog stays in the channels' own queues, where flush() can share the
// sending fairly.
constexpr int kSendBuffer = 1024 * 1024;  // the depth usrsctp is fed to
constexpr std::size_t kMaxIncoming = 262'144;
constexpr std::uint16_t kStreams = 1024;

// The process-wide usrsctp state: initialised once, never finished (other
// transports may come later). usrsctp locks its own structures; ours are
// the registry of live transports (for output that another thread's timers
// produce) and the timer clock.
struct Core {
  // The SCTP checksum is computed here (with the CPU's CRC instruction)
  // instead of by usrsctp, when both give the same result.
  bool own_checksum = false;
  std::mutex registry;
  std::set<const SctpTransport*> live;  // under `registry`
  std::mutex timers;                    // one thread advances usrsctp's timers at a time
  std::optional<Time> last_tick;        // under `timers`
  // The last tick in nanoseconds since the clock's epoch, read without the
  // lock to skip the lock while less than a millisecond passed.
  std::atomic<std::int64_t> last_tick_ns{std::numeric_limits<std::int64_t>::min()};

  static Core& get();
};

// The transport whose owner's call is running on this thread, and the wake
// callbacks of other transports that got packets during it (called when the
// outermost call ends).
thread_local const SctpTransport* tls_current = nullptr;
thread_local std::vector<std::shared_ptr<std::function<void()>>> tls_to_wake;

// usrsctp calls this for each packet it wants sent, with the address that start() bound, which is
// the transport itself. It may run on a thread that does not own that transport, because the
// timers of all associations are advanced together.
int conn_output(void* addr, void* buffer, std::size_t length, std::uint8_t, std::uint8_t) {
  Core& core = Core::get();
  auto* t = static_cast<SctpTransport*>(addr);
  // The checksum occupies bytes 8 to 11 of the 12-byte common header and is computed with that
  // field zeroed. This comes before the branches below because both hand the finished bytes on.
  if (core.own_checksum && length >= 12) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::memset(p + 8, 0, 4);
    const std::uint32_t crc = ~crc32c_update(0xFFFFFFFFu, p, length);
    std::memcpy(p + 8, &crc, 4);
  }
  if (t == tls_current) {
    t->on_own_output(buffer, length);
    return 0;
  }
  // The destructor removes the transport from `live` under this same lock, so one that is found
  // here stays alive until the lock is released. The lock also guards its list of stored packets.
  std::lock_guard<std::mutex> lock(core.registry);
  if (!core.live.count(t)) {
    return 0;
  }
  t->on_foreign_output(buffer, length);
  if (t->wake() && *t->wake()) {
    // Only noted here: calling the owner now would run its code under the registry lock and in the
    // middle of usrsctp. The shared pointer keeps the function object alive even if the transport
    // goes away first.
    tls_to_wake.push_back(t->wake());
  }
  return 0;
}

Core& Core::get() {
  static Core* core = [] {
    auto* c = new Core();
    usrsctp_init_nothreads(0, conn_output, nullptr);
    usrsctp_sysctl_set_sctp_ecn_enable(0);
    // Partial reliability must be on for the retransmit and lifetime limits that send_raw() sets.
    usrsctp_sysctl_set_sctp_pr_enable(1);
    usrsctp_sysctl_set_sctp_asconf_enable(0);
    usrsctp_sysctl_set_sctp_auto_asconf(0);
    usrsctp_sysctl_set_sctp_rto_min_default(200);
    usrsctp_sysctl_set_sctp_rto_max_default(10'000);
    usrsctp_sysctl_set_sctp_rto_initial_default(1'000);
    usrsctp_sysctl_set_sctp_init_rto_max_default(10'000);
    // The same constant feeds ack_due_ in handle_packet(), so the deadline reported to the owner
    // matches the moment usrsctp wants to acknowledge. Change both together.
    usrsctp_sysctl_set_sctp_delayed_sack_time_default(
        static_cast<std::uint32_t>(SctpTransport::kAckDelay.count()));
    usrsctp_sysctl_set_sctp_max_chunks_on_queue(32 * 1024);
    usrsctp_sysctl_set_sctp_default_cc_module(SCTP_CC_HTCP);
    usrsctp_sysctl_set_sctp_heartbeat_interval_default(10'000);
    usrsctp_sysctl_set_sctp_nr_outgoing_streams_default(kStreams);
    // Keeps usrsctp from answering packets that match no association with an ABORT.
    usrsctp_sysctl_set_sctp_blackhole(2);
    std::uint8_t sample[64];
    for (std::size_t i = 0; i < sizeof sample; ++i) {
      sample[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    const std::uint32_t ours = ~crc32c_update(0xFFFFFFFFu, sample, sizeof sample);
    // Both routines run over 64 sample bytes (3, 10, 17 and so on). Equal results also prove the
    // byte order that conn_output stores. If they differ, offload stays off and usrsctp goes on
    // computing the checksum itself.
    if (usrsctp_crc32c(sample, sizeof sample) == ours) {
      c->own_checksum = true;
      usrsctp_enable_crc32c_offload();
    }
    return c;
  }();
  return *core;
}

// One call of `self`'s owner into usrsctp: output for `self` during it is
// the owner's own; the owners of other transports that got packets
// meanwhile are woken when the outermost call ends.
class OwnerCall {
 public:
  explicit OwnerCall(const SctpTransport* self) : previous_(tls_current) { tls_current = self; }
  ~OwnerCall() {
    // Restored before any callback runs, so that a woken owner which enters its own transport
    // starts as an outermost call.
    tls_current = previous_;
    // A nested call leaves the list to the outermost one, which runs the callbacks once usrsctp
    // has been left.
    if (previous_ || tls_to_wake.empty()) {
      return;
    }
    std::vector<std::shared_ptr<std::function<void()>>> wake;
    // The callbacks may enter other transports and add to the list again; taking it over first
    // keeps this loop on a vector that nobody else changes.
    wake.swap(tls_to_wake);
    for (const auto& w : wake) {
      (*w)();
    }
  }
  OwnerCall(const OwnerCall&) = delete;
  OwnerCall& operator=(const OwnerCall&) = delete;

 private:
  const SctpTransport* previous_;
};

// Advances usrsctp's timers by the time elapsed since the last advance (at
// most one thread at a time; another that comes meanwhile goes on).
void drive_timers(Core& core, Time now) {
  const std::int64_t now_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  const std::int64_t seen = core.last_tick_ns.load(std::memory_order_relaxed);
  // The minimum value means that no tick has happened yet, and it is tested first so that the
  // subtraction cannot overflow. A time earlier than the last tick also ends here. Relaxed order
  // is enough because the value only serves as a hint; the decision is repeated under the lock.
  if (seen != std::numeric_limits<std::int64_t>::min() && now_ns - seen < 1'000'000) {
    return;
  }
  std::unique_lock<std::mutex> lock(core.timers, std::try_to_lock);
  if (!lock.owns_lock()) {
    return;
  }
  if (!core.last_tick) {
    // The first call only sets the starting point, as there is no earlier instant to measure from.
    core.last_tick = now;
    core.last_tick_ns.store(now_ns, std::memory_order_relaxed);
    return;
  }
  if (now <= *core.last_tick) {
    return;
  }
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - *core.last_tick).count();
  if (ms <= 0) {
    return;
  }
  *core.last_tick += std::chrono::milliseconds(ms);
  core.last_tick_ns.store(
      std::chrono::duration_cast<std::chrono::nanoseconds>(core.last_tick->time_since_epoch())
          .count(),
      std::memory_order_relaxed);
  usrsctp_handle_timers(static_cast<std::uint32_t>(std::min<std::int64_t>(ms, 1'000'000)));
}

// The chunk types of an SCTP packet (after its 12-byte common header), as
// far as the packet's bytes and each chunk's own length reach.
template <typename F>
void for_each_chunk(std::span<const std::uint8_t> packet, F&& f) {
  std::size_t at = 12;
  while (at + 4 <= packet.size()) {
    const std::size_t len = (std::size_t{packet[at + 2]} << 8) | packet[at + 3];
    // A chunk's length includes its own 4-byte header, so a smaller value is malformed. Stopping
    // here also prevents an endless loop on a length of zero.
    if (len < 4) {
      return;
    }
    f(packet[at]);
    // Chunks are padded to a multiple of four and the length leaves the padding out: a chunk of
    // length 17 takes 20 bytes.
    at += (len + 3) & ~std::size_t{3};
  }
}

constexpr std::uint8_t kChunkData = 0;
constexpr std::uint8_t kChunkSack = 3;
constexpr std::uint8_t kChunkNrSack = 16;
constexpr std::uint8_t kChunkIData = 64;
constexpr std::uint8_t kChunkForwardTsn = 192;
constexpr std::uint8_t kChunkIForwardTsn = 194;

// Whether the packet asks for an acknowledgement (data or a moved
// cumulative point), which usrsctp may delay.
bool wants_ack(std::span<const std::uint8_t> packet) {
  bool wants = false;
  for_each_chunk(packet, [&](std::uint8_t type) {
    wants = wants || type == kChunkData || type == kChunkIData || type == kChunkForwardTsn ||
            type == kChunkIForwardTsn;
  });
  return wants;
}

bool carries_ack(std::span<const std::uint8_t> packet) {
  bool ack = false;
  for_each_chunk(
      packet, [&](std::uint8_t type) { ack = ack || type == kChunkSack || type == kChunkNrSack; });
  return ack;
}

dcep::ChannelType channel_type(const ChannelSettings& s) {
  // In the DCEP type byte the top bit means unordered and the low bits give the reliability, so an
  // unordered channel with a lifetime limit becomes 0x82.
  const std::uint8_t unordered = s.ordered ? 0x00 : 0x80;
  switch (s.reliability) {
    case Reliability::Reliable:
      return static_cast<dcep::ChannelType>(0x00 | unordered);
    case Reliability::MaxRetransmits:
      return static_cast<dcep::ChannelType>(0x01 | unordered);
    case Reliability::MaxLifetime:
      return static_cast<dcep::ChannelType>(0x02 | unordered);
  }
  return dcep::ChannelType::Reliable;
}

}  // namespace

// The wake callback is copied into shared ownership because other threads may still hold it after
// this object is gone. The transport enters the registry before usrsctp learns its address, so
// output can find it from the start.
SctpTransport::SctpTransport(Options options)
    : options_(std::move(options)), wake_(std::make_shared<std::function<void()>>(options_.wake)) {
  Core& core = Core::get();
  {
    std::lock_guard<std::mutex> lock(core.registry);
    core.live.insert(this);
  }
  usrsctp_register_address(this);
}

SctpTransport::~SctpTransport() {
  Core& core = Core::get();
  options_.output = nullptr;  // whatever it carried to may be gone already
  {
    // usrsctp may call out (another thread's timers) while it closes: no
    // lock of ours is held across the call.
    OwnerCall call(this);
    if (sock_) {
      // start() sets a zero linger, so this aborts the association at once. The output callback is
      // already cleared, so the ABORT is not sent; an owner that wants the peer to hear of the end
      // calls close() first.
      usrsctp_close(sock_);
      sock_ = nullptr;
    }
    usrsctp_deregister_address(this);
  }
  std::lock_guard<std::mutex> lock(core.registry);
  // Comes last, without the lock having been held during the close: usrsctp may call conn_output,
  // which takes this mutex itself.
  core.live.erase(this);
}

void SctpTransport::on_own_output(const void* data, std::size_t len) {
  const std::span<const std::uint8_t> packet(static_cast<const std::uint8_t*>(data), len);
  saw_output(packet);
  if (options_.output) {
    options_.output(packet);
  }
}

void SctpTransport::saw_output(std::span<const std::uint8_t> packet) {
  // A packet that carries an acknowledgement settles the pending delayed one, whichever call
  // produced it.
  if (carries_ack(packet)) {
    ack_sent_ = true;
    ack_due_.reset();
  }
}

void SctpTransport::on_foreign_output(const void* data, std::size_t len) {
  // Another owner's call ran our timers: kept apart until our owner comes.
  const auto* p = static_cast<const std::uint8_t*>(data);
  // Runs on the other owner's thread with the registry lock held by conn_output. It touches only
  // the stored packets and the flag; the ack state belongs to our owner and is updated in
  // take_foreign_packets().
  packets_.emplace_back(p, p + len);
  foreign_.store(true, std::memory_order_release);
}

void SctpTransport::take_foreign_packets(std::vector<std::vector<std::uint8_t>>& out) {
  // Avoids the process-wide lock in the usual case. A packet stored just after this test is not
  // lost, since the flag stays set for the next call.
  if (!foreign_.load(std::memory_order_acquire)) {
    return;
  }
  std::lock_guard<std::mutex> lock(Core::get().registry);
  // Cleared under the lock together with the list, so a packet stored later sets it again.
  foreign_.store(false, std::memory_order_relaxed);
  for (auto& p : packets_) {
    saw_output(p);
    out.push_back(std::move(p));
  }
  packets_.clear();
}

// Returns a handle at once while the channel is still Connecting; ChannelOpen follows when the
// peer acknowledges it or sends data. Depending on progress, the remaining steps happen here, in
// start() (stream number) or in on_association_up() (open message).
expected<ChannelId, RtcError> SctpTransport::create_channel(const ChannelInit& init) {
  if (closed_ || failed_) {
    return make_unexpected(RtcError::Closed);
  }
  // Closed channels stay in the map and count too. At most 512 local channels, two stream numbers
  // apart, end at stream 1022 or 1023, which is within the 1024 streams negotiated.
  if (init.label.size() > 1024 || init.protocol.size() > 1024 || channels_.size() >= kStreams / 2) {
    return make_unexpected(RtcError::InvalidArgument);
  }
  Channel c;
  c.settings.id = next_handle_++;
  c.settings.label = init.label;
  c.settings.protocol = init.protocol;
  c.settings.ordered = init.ordered;
  c.settings.reliability = init.reliability;
  c.settings.reliability_value = init.reliability_value;
  c.settings.local = true;
  c.settings.state = ChannelState::Connecting;
  const ChannelId id = c.settings.id;
  auto& stored = channels_.emplace(id, std::move(c)).first->second;
  if (sock_) {
    assign_stream(stored);
    if (up_) {
      OwnerCall call(this);
      send_open(stored);
      schedule(last_now_);
    }
  }
  return id;
}

// Steps by two to keep the parity that start() chose, even for the DTLS client and odd for the
// server, so both sides can open channels without picking the same stream. Numbers used by a
// channel that is not closed are passed over.
void SctpTransport::assign_stream(Channel& c) {
  while (by_stream(next_stream_)) {
    next_stream_ = static_cast<std::uint16_t>(next_stream_ + 2);
  }
  c.settings.stream = next_stream_;
  next_stream_ = static_cast<std::uint16_t>(next_stream_ + 2);
}

SctpTransport::Channel* SctpTransport::by_stream(std::uint16_t stream) {
  for (auto& [id, c] : channels_) {
    // Closed channels are ignored so that their stream number can serve a new channel. One without
    // a stream yet matches nothing.
    if (c.settings.stream == stream && c.settings.state != ChannelState::Closed) {
      return &c;
    }
  }
  return nullptr;
}

// Hands one whole message to usrsctp without blocking. The channel must have a stream, and the
// caller must be inside an OwnerCall, as packets can go out during the send. On false, errno tells
// a full buffer (EWOULDBLOCK or EAGAIN) from a refusal, so read it before making other calls.
bool SctpTransport::send_raw(const Channel& c, std::span<const std::uint8_t> data,
                             std::uint32_t ppid, bool control) {
  sctp_sendv_spa spa{};
  spa.sendv_flags = SCTP_SEND_SNDINFO_VALID;
  spa.sendv_sndinfo.snd_sid = *c.settings.stream;
  spa.sendv_sndinfo.snd_ppid = htonl(ppid);
  spa.sendv_sndinfo.snd_flags = SCTP_EOR;
  // Until the peer acknowledged the open, user messages stay ordered behind it.
  if (!control && !c.settings.ordered && c.acked) {
    spa.sendv_sndinfo.snd_flags |= SCTP_UNORDERED;
  }
  // Control messages skip this and stay reliable and ordered whatever the channel's settings,
  // since a lost open would leave the peer without the channel.
  if (!control && c.settings.reliability != Reliability::Reliable) {
    spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;
    spa.sendv_prinfo.pr_policy =
        c.settings.reliability == Reliability::MaxRetransmits ? SCTP_PR_SCTP_RTX : SCTP_PR_SCTP_TTL;
    // A number of retransmissions for the RTX policy, milliseconds for the TTL policy.
    spa.sendv_prinfo.pr_value = c.settings.reliability_value;
  }
  const ssize_t n = usrsctp_sendv(sock_, data.data(), data.size(), nullptr, 0, &spa, sizeof spa,
                                  SCTP_SENDV_SPA, 0);
  return n >= 0;
}

void SctpTransport::send_open(Channel& c) {
  dcep::Open o;
  o.type = channel_type(c.settings);
  o.reliability = c.settings.reliability_value;
  o.label = c.settings.label;
  o.protocol = c.settings.protocol;
  const auto bytes = dcep::serialize(o);
  if (send_raw(c, bytes, dcep::kPpid, true)) {
    // write() and flush() hold user data back until this is set, so the open goes ahead of the
    // channel's messages.
    c.open_sent = true;
  }
}

// Creates the socket, sets its options and begins the handshake, once: a second call or one after
// close() does nothing. Errors are reported through failed_. The options come before the connect
// because the first packet already announces stream counts and supported features.
void SctpTransport::start(bool dtls_client, std::uint16_t local_port, std::uint16_t remote_port,
                          std::size_t remote_max_message, Time now) {
  if (sock_ || closed_) {
    return;
  }
  dtls_client_ = dtls_client;
  next_stream_ = dtls_client ? 0 : 1;
  remote_max_message_ = std::min(remote_max_message, kMaxMessageSize);
  OwnerCall call(this);
  drive_timers(Core::get(), now);
  sock_ = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, nullptr, nullptr, 0, nullptr);
  if (!sock_) {
    failed_ = true;
    return;
  }
  usrsctp_set_non_blocking(sock_, 1);
  // Closing sends an ABORT and frees the association without a lingering shutdown that would still
  // need timers and output.
  linger lg{1, 0};
  usrsctp_setsockopt(sock_, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  int rcv = static_cast<int>(std::clamp<std::size_t>(options_.receive_buffer, 65'536, 64 << 20));
  usrsctp_setsockopt(sock_, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
  int snd = kSendBuffer;
  usrsctp_setsockopt(sock_, SOL_SOCKET, SO_SNDBUF, &snd, sizeof snd);
  sctp_assoc_value reset{};
  reset.assoc_id = SCTP_ALL_ASSOC;
  // Lets either side reset single streams, which is how a data channel is closed.
  reset.assoc_value = SCTP_ENABLE_RESET_STREAM_REQ;
  usrsctp_setsockopt(sock_, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, &reset, sizeof reset);
  int on = 1;
  // receive_all() depends on this: it delivers the stream number and payload protocol id with each
  // message.
  usrsctp_setsockopt(sock_, IPPROTO_SCTP, SCTP_RECVRCVINFO, &on, sizeof on);
  usrsctp_setsockopt(sock_, IPPROTO_SCTP, SCTP_NODELAY, &on, sizeof on);
  // These three drive on_notification(): association up or down, stream resets that close
  // channels, and an emptied send buffer.
  for (std::uint16_t type : {SCTP_ASSOC_CHANGE, SCTP_STREAM_RESET_EVENT, SCTP_SENDER_DRY_EVENT}) {
    sctp_event ev{};
    ev.se_assoc_id = SCTP_ALL_ASSOC;
    ev.se_type = type;
    ev.se_on = 1;
    usrsctp_setsockopt(sock_, IPPROTO_SCTP, SCTP_EVENT, &ev, sizeof ev);
  }
  // Streams take turns in the association's send queue, so that a channel
  // with little to say is not stuck behind another's bulk data.
  sctp_assoc_value ss{};
  ss.assoc_id = SCTP_ALL_ASSOC;
  ss.assoc_value = SCTP_SS_ROUND_ROBIN;
  usrsctp_setsockopt(sock_, IPPROTO_SCTP, SCTP_PLUGGABLE_SS, &ss, sizeof ss);
  sctp_initmsg init{};
  init.sinit_num_ostreams = kStreams;
  init.sinit_max_instreams = kStreams;
  usrsctp_setsockopt(sock_, IPPROTO_SCTP, SCTP_INITMSG, &init, sizeof init);
  sctp_paddrparams pp{};
  // With path MTU discovery off, usrsctp keeps to the fixed 1152 bytes below.
  pp.spp_flags = SPP_PMTUD_DISABLE;
  pp.spp_pathmtu = 1200 - 48;  // DTLS record overhead inside the 1,200-byte datagram
  usrsctp_setsockopt(sock_, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, &pp, sizeof pp);

  sockaddr_conn local{};
  local.sconn_family = AF_CONN;
  local.sconn_port = htons(local_port);
  // There is no IP address here: this pointer identifies the association. usrsctp passes it back
  // to conn_output, and handle_packet() gives the same value to usrsctp_conninput.
  local.sconn_addr = this;
  if (usrsctp_bind(sock_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    failed_ = true;
    return;
  }
  sockaddr_conn remote = local;
  remote.sconn_port = htons(remote_port);
  const int r = usrsctp_connect(sock_, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
  // The socket does not block, so EINPROGRESS is the normal outcome; the handshake goes on through
  // handle_packet() and the timers.
  if (r != 0 && errno != EINPROGRESS) {
    failed_ = true;
    return;
  }
  // Channels created before start() had no parity to follow and get their numbers now. Their open
  // messages wait until the association is up, which can only show in a later call.
  for (auto& [id, c] : channels_) {
    if (!c.settings.stream) {
      assign_stream(c);
    }
  }
  last_now_ = now;
  next_tick_ = now + kTick;
}

// Sets next_tick_ to the earliest moment usrsctp may need time again, at the latest kIdleBound
// from now. It polls every kTick while connecting, with messages queued or a channel closing;
// otherwise it waits for the retransmission or delayed-ack deadline. Call it after anything that
// can start a timer, such as a send.
void SctpTransport::schedule(Time now) {
  if (!sock_) {
    return;
  }
  bool busy = !up_;
  for (const auto& [id, c] : channels_) {
    busy = busy || !c.queue.empty() || c.settings.state == ChannelState::Closing;
  }
  Time next = now + kIdleBound;
  if (!busy) {
    sctp_status status{};
    socklen_t len = sizeof status;
    if (usrsctp_getsockopt(sock_, IPPROTO_SCTP, SCTP_STATUS, &status, &len) != 0) {
      busy = true;
    } else if (status.sstat_unackdata == 0) {
      rtx_due_.reset();
    } else {
      // The deadline is set when unacknowledged data is first seen and kept until none is left.
      // With a timeout of 200 ms it lies 200 ms plus the slack ahead; moving it with each call
      // would let steady traffic push it away for good.
      if (!rtx_due_) {
        rtx_due_ = now + std::chrono::milliseconds(status.sstat_primary.spinfo_rto) + kTimerSlack;
      }
      if (now >= *rtx_due_) {
        // The timeout has passed with data still outstanding, so usrsctp is ticked closely until
        // the peer acknowledges.
        busy = true;
      } else {
        next = std::min(next, *rtx_due_);
      }
    }
  }
  if (ack_due_) {
    next = std::min(next, *ack_due_);
  }
  if (busy) {
    next = std::min(next, now + kTick);
  }
  next_tick_ = next;
}

void SctpTransport::on_association_up() {
  up_ = true;
  for (auto& [id, c] : channels_) {
    // Runs again after a restart of the association, so channels whose open already went out are
    // left alone.
    if (c.settings.local && !c.open_sent && c.settings.state == ChannelState::Connecting) {
      send_open(c);
    }
  }
}

void SctpTransport::handle_packet(std::span<const std::uint8_t> packet, Time now) {
  if (!sock_) {
    return;
  }
  // The checksum of an incoming packet is not checked (usrsctp trusts it
  // when ours computes it): the packet came out of a DTLS record, whose
  // authentication already rules out the corruption the checksum is for.
  if (packet.size() < 12) {
    return;
  }
  OwnerCall call(this);
  // Time moves first, so timers that this packet starts count from now and not from the previous
  // tick.
  drive_timers(Core::get(), now);
  // Cleared just before the input so that it reflects only acknowledgements sent from here on.
  ack_sent_ = false;
  usrsctp_conninput(this, packet.data(), packet.size(), 0);
  // Reading comes before sending: a notification in here may bring the association up and let
  // flush() start.
  receive_all();
  flush();
  last_now_ = std::max(last_now_, now);
  // usrsctp's delayed-ack timer runs from the first unacknowledged packet.
  if (wants_ack(packet) && !ack_sent_ && !ack_due_) {
    ack_due_ = now + kAckDelay + kTimerSlack;
  }
  schedule(now);
}

// Runs usrsctp's timers up to `now` on every call, due or not (the stack
// calls it for its other timers too, and a timer that a later write starts
// then counts from a recent instant).
void SctpTransport::handle_timeout(Time now) {
  if (!sock_) {
    return;
  }
  OwnerCall call(this);
  drive_timers(Core::get(), now);
  receive_all();
  flush();
  last_now_ = std::max(last_now_, now);
  // The timers have run past the deadline, so it is dropped even if no acknowledgement was seen; a
  // stale one would keep the next tick in the past.
  if (ack_due_ && now >= *ack_due_) {
    ack_due_.reset();
  }
  schedule(now);
}

std::optional<Time> SctpTransport::next_timeout() const {
  if (!sock_ || closed_ || failed_) {
    return std::nullopt;
  }
  return next_tick_;
}

void SctpTransport::receive_all() {
  // Static because 66,560 bytes are a lot for a stack, and per thread because transports on
  // different threads read at the same time.
  static thread_local std::array<std::uint8_t, 65'536 + 1024> buf;
  while (sock_ && (usrsctp_get_events(sock_) & SCTP_EVENT_READ)) {
    sctp_rcvinfo info{};
    socklen_t infolen = sizeof info;
    unsigned int infotype = 0;
    int flags = 0;
    socklen_t fromlen = 0;
    // A message larger than the buffer arrives in pieces, with MSG_EOR on the last. One of 150,000
    // bytes may come as 66,560, 66,560 and 16,880; the first two collect in the channel's
    // `partial`, and the last completes the message.
    const ssize_t n = usrsctp_recvv(sock_, buf.data(), buf.size(), nullptr, &fromlen, &info,
                                    &infolen, &infotype, &flags);
    if (n < 0) {
      break;
    }
    if (n == 0 && !(flags & MSG_NOTIFICATION)) {
      // The association ended.
      if (!closed_) {
        // An end before the association ever came up counts as a failure, a later one as a plain
        // close.
        failed_ = !up_ ? true : failed_;
        closed_ = true;
      }
      break;
    }
    std::span<const std::uint8_t> piece(buf.data(), static_cast<std::size_t>(n));
    if (flags & MSG_NOTIFICATION) {
      if (flags & MSG_EOR) {
        on_notification(piece);
      }
      continue;
    }
    const std::uint32_t ppid = ntohl(info.rcv_ppid);
    const std::uint16_t stream = info.rcv_sid;
    Channel* c = by_stream(stream);
    if (flags & MSG_EOR) {
      if (c && !c->partial.empty()) {
        std::vector<std::uint8_t> whole = std::move(c->partial);
        c->partial.clear();
        if (whole.size() + piece.size() <= kMaxIncoming) {
          whole.insert(whole.end(), piece.begin(), piece.end());
          on_message(stream, ppid, std::move(whole));
        }
      } else {
        on_message(stream, ppid, std::vector<std::uint8_t>(piece.begin(), piece.end()));
      }
    } else if (c) {
      if (c->partial.size() + piece.size() <= kMaxIncoming) {
        c->partial.insert(c->partial.end(), piece.begin(), piece.end());
      } else {
        // Too large: drop the message and the channel with it.
        c->partial.clear();
        reset_stream(stream);
      }
    }
  }
}

void SctpTransport::on_message(std::uint16_t stream, std::uint32_t ppid,
                               std::vector<std::uint8_t> data) {
  Channel* c = by_stream(stream);
  if (ppid == dcep::kPpid) {
    // Channel control messages end in this branch whether they parse or not, so they never reach
    // the user as data.
    auto m = dcep::parse(data);
    if (!m) {
      return;
    }
    if (auto* open = std::get_if<dcep::Open>(&*m)) {
      // The remote side opens on the parity of its DTLS role.
      const bool remote_parity = (stream % 2 == 0) != dtls_client_;
      if (c || !remote_parity) {
        return;
      }
      Channel nc;
      nc.settings.id = next_handle_++;
      nc.settings.label = open->label;
      nc.settings.protocol = open->protocol;
      nc.settings.ordered = open->ordered();
      // The low seven bits give the reliability; the top bit, unordered, was read through
      // ordered().
      const auto kind = static_cast<std::uint8_t>(open->type) & 0x7F;
      nc.settings.reliability = kind == 0   ? Reliability::Reliable
                                : kind == 1 ? Reliability::MaxRetransmits
                                            : Reliability::MaxLifetime;
      nc.settings.reliability_value =
          static_cast<std::uint16_t>(std::min<std::uint32_t>(open->reliability, 0xFFFF));
      nc.settings.stream = stream;
      nc.settings.local = false;
      nc.settings.state = ChannelState::Open;
      // The peer's open makes the channel usable at once, so writes need not wait, and unordered
      // sending is allowed from the first message.
      nc.open_sent = true;
      nc.acked = true;
      const ChannelId id = nc.settings.id;
      Channel& stored = channels_.emplace(id, std::move(nc)).first->second;
      send_raw(stored, dcep::serialize(dcep::Ack{}), dcep::kPpid, true);
      // A repeated acknowledgement ends up nowhere, because acked is already set; the open event
      // is raised once.
      events_.push_back(event::ChannelOpen{id});
    } else if (c && c->settings.local && !c->acked) {
      c->acked = true;
      if (c->settings.state == ChannelState::Connecting) {
        c->settings.state = ChannelState::Open;
        events_.push_back(event::ChannelOpen{c->settings.id});
      }
    }
    return;
  }
  if (!c || c->settings.state == ChannelState::Closed) {
    return;
  }
  // Data implies the open arrived (the ACK may have been lost on a
  // partially reliable path; ordering puts data after it otherwise).
  if (c->settings.local && !c->acked) {
    c->acked = true;
    c->settings.state = ChannelState::Open;
    events_.push_back(event::ChannelOpen{c->settings.id});
  }
  MessageKind kind = MessageKind::Binary;
  switch (ppid) {
    case kPpidString:
    case kPpidStringPartial:
      kind = MessageKind::Text;
      break;
    // The empty kinds carry one filler byte, as SCTP cannot send a message of length zero. It is
    // removed, so the user sees an empty message.
    case kPpidStringEmpty:
      kind = MessageKind::Text;
      data.clear();
      break;
    case kPpidBinaryEmpty:
      data.clear();
      break;
    case kPpidBinary:
    case kPpidBinaryPartial:
      break;
    default:
      // Messages with an unknown protocol id are dropped without an event or a count.
      return;
  }
  ++messages_received_;
  events_.push_back(event::ChannelMessage{c->settings.id, kind, std::move(data)});
}

void SctpTransport::on_notification(std::span<const std::uint8_t> data) {
  if (data.size() < sizeof(sctp_notification::sctp_tlv)) {
    return;
  }
  sctp_notification::sctp_tlv header;
  // The structures are copied out because a byte buffer promises no alignment for them.
  std::memcpy(&header, data.data(), sizeof header);
  if (header.sn_type == SCTP_ASSOC_CHANGE && data.size() >= sizeof(sctp_assoc_change)) {
    sctp_assoc_change ac;
    std::memcpy(&ac, data.data(), sizeof ac);
    if (ac.sac_state == SCTP_COMM_UP || ac.sac_state == SCTP_RESTART) {
      on_association_up();
    } else if (ac.sac_state == SCTP_COMM_LOST || ac.sac_state == SCTP_CANT_STR_ASSOC ||
               ac.sac_state == SCTP_SHUTDOWN_COMP) {
      // A completed shutdown is an orderly end; a lost association or one that could not start is
      // a failure.
      failed_ = ac.sac_state != SCTP_SHUTDOWN_COMP;
      closed_ = true;
      for (auto& [id, c] : channels_) {
        closed_channel(c);
      }
    }
  } else if (header.sn_type == SCTP_STREAM_RESET_EVENT &&
             data.size() >= sizeof(sctp_stream_reset_event)) {
    sctp_stream_reset_event ev;
    std::memcpy(&ev, data.data(), sizeof ev);
    const std::size_t count =
        (std::min<std::size_t>(ev.strreset_length, data.size()) - sizeof(sctp_stream_reset_event)) /
        sizeof(std::uint16_t);
    if (ev.strreset_flags & (SCTP_STREAM_RESET_DENIED | SCTP_STREAM_RESET_FAILED)) {
      return;
    }
    for (std::size_t i = 0; i < count; ++i) {
      std::uint16_t stream;
      std::memcpy(&stream, data.data() + sizeof(sctp_stream_reset_event) + 2 * i, 2);
      Channel* c = by_stream(stream);
      if (!c) {
        continue;
      }
      if (ev.strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN) {
        // The peer closed its side: close ours too.
        if (c->settings.state != ChannelState::Closing) {
          reset_stream(stream);
        }
        // reset_stream() has only moved the channel to Closing; this step completes the close and
        // raises the event.
        closed_channel(*c);
      } else if (ev.strreset_flags & SCTP_STREAM_RESET_OUTGOING_SSN) {
        // Our own reset is done, which ends what close_channel() began.
        closed_channel(*c);
      }
    }
  } else if (header.sn_type == SCTP_SENDER_DRY_EVENT) {
    // usrsctp has nothing left to send or wait for, so queued messages can move in.
    flush();
  }
}

// The one place where a channel becomes Closed. It drops unsent messages and does nothing the
// second time, so the event comes once even when both directions report a reset.
void SctpTransport::closed_channel(Channel& c) {
  if (c.settings.state == ChannelState::Closed) {
    return;
  }
  const bool was_open = c.settings.state != ChannelState::Connecting || c.settings.local;
  c.settings.state = ChannelState::Closed;
  c.queue.clear();
  c.queued = 0;
  if (was_open) {
    events_.push_back(event::ChannelClosed{c.settings.id});
  }
}

// Asks usrsctp to reset our outgoing side of one stream, which tells the peer that the channel is
// closing. The result arrives later as a stream reset event.
void SctpTransport::reset_stream(std::uint16_t stream) {
  Channel* c = by_stream(stream);
  if (c) {
    c->settings.state = ChannelState::Closing;
  }
  // The option expects the list of stream numbers directly behind the fixed structure, so there is
  // room for exactly one.
  std::array<std::uint8_t, sizeof(sctp_reset_streams) + sizeof(std::uint16_t)> buf{};
  sctp_reset_streams rs{};
  rs.srs_assoc_id = SCTP_ALL_ASSOC;
  rs.srs_flags = SCTP_STREAM_RESET_OUTGOING;
  rs.srs_number_streams = 1;
  std::memcpy(buf.data(), &rs, sizeof rs);
  std::memcpy(buf.data() + sizeof rs, &stream, sizeof stream);
  usrsctp_setsockopt(sock_, IPPROTO_SCTP, SCTP_RESET_STREAMS, buf.data(),
                     static_cast<socklen_t>(buf.size()));
}

void SctpTransport::flush() {
  if (!up_ || channels_.empty()) {
    return;
  }
  // Round robin over channels with queued messages, one message each turn,
  // until usrsctp's send buffer is full.
  std::vector<Channel*>& ready = ready_;
  ready.clear();
  for (auto& [id, c] : channels_) {
    if (!c.queue.empty() && c.open_sent && c.settings.state != ChannelState::Closed) {
      ready.push_back(&c);
    }
  }
  if (ready.empty()) {
    return;
  }
  // The set of ready channels changes between calls, so the saved position is brought back into
  // range.
  std::size_t i = rr_cursor_ % ready.size();
  std::size_t idle = 0;
  // Ends after a full round without a message. With three messages in A and one in B, starting at
  // A, the order is A, B, A, A.
  while (idle < ready.size()) {
    Channel& c = *ready[i];
    if (!c.queue.empty()) {
      Outgoing& m = c.queue.front();
      if (!send_raw(c, m.data, m.ppid, false)) {
        if (errno == EWOULDBLOCK || errno == EAGAIN) {
          // Leaves the message in its queue and the cursor on this channel, which then goes first
          // next time.
          break;
        }
        // Refused for good (stream gone): drop it.
      } else {
        ++messages_sent_;
      }
      c.queued -= m.data.size();
      c.queue.pop_front();
      idle = 0;
    } else {
      ++idle;
    }
    i = (i + 1) % ready.size();
  }
  rr_cursor_ = i;
}

// Taken means that the message was sent or queued, not that it arrived. NotTaken is no error: the
// channel's queue is at its limit and the caller may try again later. A message over the peer's
// limit can never fit and is InvalidArgument.
expected<WriteResult, RtcError> SctpTransport::write(ChannelId id,
                                                     std::span<const std::uint8_t> data,
                                                     MessageKind kind) {
  auto it = channels_.find(id);
  if (it == channels_.end() || it->second.settings.state == ChannelState::Closed ||
      it->second.settings.state == ChannelState::Closing) {
    return make_unexpected(RtcError::Closed);
  }
  if (closed_ || failed_) {
    return make_unexpected(RtcError::Closed);
  }
  if (data.size() > remote_max_message_) {
    return make_unexpected(RtcError::InvalidArgument);
  }
  Channel& c = it->second;
  if (c.queued + data.size() > options_.queue_limit) {
    return WriteResult::NotTaken;
  }
  std::uint32_t ppid = kind == MessageKind::Text ? kPpidString : kPpidBinary;
  static constexpr std::uint8_t kZero = 0;
  std::span<const std::uint8_t> payload = data;
  if (data.empty()) {
    ppid = kind == MessageKind::Text ? kPpidStringEmpty : kPpidBinaryEmpty;
    payload = std::span<const std::uint8_t>(&kZero, 1);
  }
  // Direct sending is allowed only with an empty queue; otherwise this message would overtake
  // earlier ones.
  if (up_ && c.open_sent && c.queue.empty()) {
    OwnerCall call(this);
    if (send_raw(c, payload, ppid, false)) {
      ++messages_sent_;
      schedule(last_now_);
      return WriteResult::Taken;
    }
    // A full buffer falls through to the queue below, from where flush() sends the message later;
    // other errors are final.
    if (errno != EWOULDBLOCK && errno != EAGAIN) {
      return make_unexpected(RtcError::Sctp);
    }
  }
  c.queue.push_back(Outgoing{std::vector<std::uint8_t>(payload.begin(), payload.end()), ppid});
  c.queued += payload.size();
  schedule(last_now_);
  return WriteResult::Taken;
}

std::optional<ChannelSettings> SctpTransport::channel(ChannelId id) const {
  auto it = channels_.find(id);
  if (it == channels_.end()) {
    return std::nullopt;
  }
  return it->second.settings;
}

std::optional<std::size_t> SctpTransport::buffered_amount(ChannelId id) const {
  auto it = channels_.find(id);
  if (it == channels_.end()) {
    return std::nullopt;
  }
  // Counts only bytes waiting in our queue, not those already handed to usrsctp.
  return it->second.queued;
}

// Closing an already closed or closing channel succeeds without effect. Normally the channel goes
// to Closing, and ChannelClosed follows once a stream reset is reported.
expected<void, RtcError> SctpTransport::close_channel(ChannelId id) {
  auto it = channels_.find(id);
  if (it == channels_.end()) {
    return make_unexpected(RtcError::InvalidArgument);
  }
  Channel& c = it->second;
  if (c.settings.state == ChannelState::Closed || c.settings.state == ChannelState::Closing) {
    return {};
  }
  // Before the association is up there is no stream to reset, so the channel closes on the spot.
  if (!sock_ || !c.settings.stream || !up_) {
    closed_channel(c);
    return {};
  }
  OwnerCall call(this);
  // Gives queued messages a chance to go out before the reset, which refuses later ones on this
  // stream.
  flush();
  reset_stream(*c.settings.stream);
  schedule(last_now_);
  return {};
}

std::vector<ChannelId> SctpTransport::channel_ids() const {
  std::vector<ChannelId> ids;
  // Includes closed channels, since entries are not removed from the map.
  for (const auto& [id, c] : channels_) {
    ids.push_back(id);
  }
  return ids;
}

std::size_t SctpTransport::open_channels() const {
  std::size_t n = 0;
  for (const auto& [id, c] : channels_) {
    n += c.settings.state == ChannelState::Open ? 1 : 0;
  }
  return n;
}

// Aborts the association while the output callback is still set, so the peer receives the ABORT.
// Afterwards next_timeout() returns nothing, and the calls that bring packets or time do nothing
// because the socket is gone.
void SctpTransport::close() {
  if (closed_) {
    return;
  }
  closed_ = true;
  if (sock_) {
    OwnerCall call(this);
    usrsctp_close(sock_);
    sock_ = nullptr;
  }
}

}  // namespace ostrel::rtc
