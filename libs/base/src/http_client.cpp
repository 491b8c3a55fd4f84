/*
 * Sends HTTP requests through libcurl and lets the caller read the body in a separate step.
 * Client::create builds the shared caches and settings; send gives each call its own easy and
 * multi handle and drives them on the caller's thread until the final response head is in. Body
 * data that arrives early is refused with a pause, so the transfer waits inside the Response until
 * one of the read methods resumes it. Those methods set the limit and mode that on_body obeys,
 * then run the same pump loop to the end or to an early stop.
 */
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "ostrel/base/http.hpp"
#include "ostrel/base/thread.hpp"

namespace ostrel::base::http {

namespace {

// A long because curl_multi_setopt is variadic and reads this option as one.
constexpr long kMaxIdleConnections = 64;

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter: std::tolower is undefined for negative values, which a plain char
           // can hold.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  // The back also loses CR and LF because libcurl passes header lines with their line end. A bare
  // line end thus becomes empty, which on_header uses to find the end of the head.
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Runs curl_global_init once per process and remembers the outcome, so after a failure later calls
// return false without a new attempt.
bool global_init() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

TransportError make_error(TransportError::Kind kind, std::string detail) {
  return TransportError{kind, std::move(detail)};
}

TransportError::Kind kind_of(CURLcode code) {
  using K = TransportError::Kind;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return K::TimedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
      return K::ResolveFailed;
    case CURLE_COULDNT_CONNECT:
      return K::ConnectFailed;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return K::TlsFailed;
    case CURLE_SEND_ERROR:
    case CURLE_SEND_FAIL_REWIND:
      return K::SendFailed;
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    // Also what libcurl reports when on_body cuts a transfer short. The readers therefore test
    // their own stop flags before they turn the result into an error.
    case CURLE_WRITE_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
      return K::ReceiveFailed;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return K::InvalidUrl;
    default:
      return K::Internal;
  }
}

std::optional<std::string> env_path(const char* name) {
  const char* v = std::getenv(name);
  // A variable that is set but empty counts as not set.
  if (v == nullptr || *v == '\0') {
    return std::nullopt;
  }
  return std::string(v);
}

}  // namespace

// What every call of one client shares: the options and the connection,
// DNS and TLS session caches, with one lock per kind of shared data.
struct Client::Shared {
  ClientOptions options;
  // Not owned: a clock given in the options must outlive the client and its responses.
  const Clock* clock = nullptr;
  std::optional<std::string> ca_file;
  std::optional<std::string> ca_dir;
  // Set when the options name a CA file; send then clears the CA directory so that the file alone
  // supplies the roots.
  bool replace_roots = false;
  CURLSH* share = nullptr;
  // Indexed by curl_lock_data, so work on one kind of shared data does not block another.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  // libcurl may call lock and unlock during this cleanup. That works because members, the mutexes
  // among them, are destroyed after the destructor body.
  ~Shared() {
    if (share != nullptr) {
      curl_share_cleanup(share);
    }
  }

  // The access mode is ignored: shared and single access both take the mutex exclusively. The
  // range check keeps an unexpected value from indexing past the array, and unlock repeats it so
  // that the two stay paired.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    auto* self = static_cast<Shared*>(user);
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) {
      self->locks[static_cast<std::size_t>(data)].lock();
    }
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    auto* self = static_cast<Shared*>(user);
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) {
      self->locks[static_cast<std::size_t>(data)].unlock();
    }
  }
};

// One transfer: its handles, the head as it arrives and the body as it is read.
struct Response::State {
  std::shared_ptr<Client::Shared> shared;  // keeps the share alive
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* header_list = nullptr;
  // libcurl keeps a pointer to these bytes instead of copying them, so they must stay unchanged
  // for as long as the transfer can run.
  std::string request_body;
  // libcurl writes here during the transfer. The State sits on the heap, so this address and the
  // callback pointers stay valid when the Response is moved.
  std::array<char, CURL_ERROR_SIZE> error_buffer{};

  int status = 0;
  MonoTime sent_at{};
  // True once the blank line after a final status (200 or above) was seen; send waits for this.
  bool head_complete = false;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> date;
  std::optional<std::string> etag;
  std::optional<std::string> retry_after;

  // on_body has refused data and libcurl holds it; a reader must call curl_easy_pause to get it
  // delivered.
  bool paused = false;
  bool reading = false;
  std::size_t limit = 0;
  // More data arrived than the current reader allows. For a prefix this is a normal end, for the
  // other readers an error.
  bool over_limit = false;
  std::string body;

  bool prefix_mode = false;  // read_body_prefix: take limit bytes, no more

  // read_body_into: each piece goes to the sink, none is kept.
  const std::function<bool(std::span<const std::uint8_t>)>* sink = nullptr;
  std::uint64_t sink_limit = 0;
  std::uint64_t handed_on = 0;
  bool sink_stopped = false;

  bool done = false;
  CURLcode result = CURLE_OK;
  // The outcome of the first full read or prefix read, kept because the body can be taken from the
  // network just once.
  std::optional<expected<std::string, BodyError>> body_result;
  std::optional<BodyPrefix> prefix_result;

  // The order matters: the easy handle leaves the multi handle before either is cleaned up, and
  // the header list goes last because the easy handle still points to it until then. Null checks
  // let send drop a half-built State.
  ~State() {
    if (multi != nullptr && easy != nullptr) {
      curl_multi_remove_handle(multi, easy);
    }
    if (easy != nullptr) {
      curl_easy_cleanup(easy);
    }
    if (multi != nullptr) {
      curl_multi_cleanup(multi);
    }
    if (header_list != nullptr) {
      curl_slist_free_all(header_list);
    }
  }

  // The error buffer tells more than the general text for the code, but libcurl does not fill it
  // for every failure.
  std::string detail() const {
    if (error_buffer[0] != '\0') {
      return std::string(error_buffer.data());
    }
    return std::string(curl_easy_strerror(result));
  }

  // libcurl calls this once per header line. Returning n accepts the line, even one that is
  // ignored; any other count would abort the transfer.
  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<State*>(user);
    const size_t n = size * count;
    if (self->head_complete) {
      return n;  // trailers are not part of the head
    }
    std::string_view line(data, n);
    if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
      // A new status line (after a 1xx, the final one): start over.
      self->headers.clear();
      self->date.reset();
      self->etag.reset();
      self->retry_after.reset();
      // Must be a long, since curl_easy_getinfo writes through a pointer to long.
      long code = 0;
      curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &code);
      self->status = static_cast<int>(code);
      return n;
    }
    if (trim_ows(line).empty()) {
      // The blank line after a 1xx head does not end the wait; the next status line clears what
      // was gathered and starts again.
      if (self->status >= 200) {
        self->head_complete = true;
      }
      return n;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !self->headers.empty()) {
      // Obsolete line folding: part of the previous value.
      auto& last = self->headers.back().second;
      last += ' ';
      last += trim_ows(line);
      return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
      return n;
    }
    std::string name(line.substr(0, colon));
    std::string value(trim_ows(line.substr(colon + 1)));
    // The first Date, ETag and Retry-After win, while the headers list below keeps repeated fields
    // in order of arrival.
    if (iequals(name, "Date") && !self->date) {
      self->date = value;
    } else if (iequals(name, "ETag") && !self->etag) {
      self->etag = value;
    } else if (iequals(name, "Retry-After") && !self->retry_after) {
      self->retry_after = value;
    }
    self->headers.emplace_back(std::move(name), std::move(value));
    return n;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<State*>(user);
    const size_t n = size * count;
    if (!self->reading) {
      // The caller has not asked for the body yet: hold the transfer.
      self->paused = true;
      // libcurl keeps the refused piece and delivers it again after the pause is lifted, so
      // nothing may be stored from it here.
      return CURL_WRITEFUNC_PAUSE;
    }
    if (self->sink != nullptr) {
      // Subtracting avoids overflow, as handed_on never exceeds sink_limit. A piece that would
      // cross the limit is not passed on at all: with limit 10 and 8 handed on, a piece of 3 stops
      // the transfer and the sink has seen 8 bytes.
      if (n > self->sink_limit - self->handed_on) {
        self->over_limit = true;
        return 0;  // stops the transfer
      }
      if (!(*self->sink)(
              std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), n))) {
        self->sink_stopped = true;
        return 0;
      }
      self->handed_on += n;
      return n;
    }
    if (self->prefix_mode) {
      // Takes just what still fits: with limit 10 and 8 bytes held, a piece of 5 adds 2 and marks
      // the rest as over the limit.
      const size_t take = std::min(self->limit - self->body.size(), n);
      self->body.append(data, take);
      if (take < n) {
        self->over_limit = true;
        return 0;  // the prefix is full: stop the transfer, not an error
      }
      return n;
    }
    // Room for one byte beyond the limit tells a body that fits exactly from one that is too long.
    // With limit 10 and 8 bytes held, a piece of 5 adds 3, and size 11 reveals the excess.
    const size_t room = self->limit + 1 - self->body.size();
    const size_t take = std::min(room, n);
    self->body.append(data, take);
    if (self->body.size() > self->limit) {
      self->over_limit = true;
      return 0;  // stops the transfer; nothing more is taken in
    }
    return n;
  }

  // Drives the transfer until stop() holds or it is finished.
  template <typename Stop>
  void pump(Stop stop) {
    // stop() is tested before any network work, because resuming a paused transfer may already
    // have delivered all that the reader wanted.
    while (!done && !stop()) {
      int running = 0;
      const CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) {
        // A failure of the multi handle itself produces no message for this transfer, so it is
        // recorded as a receive error and ends the loop.
        done = true;
        result = CURLE_RECV_ERROR;
        break;
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
          done = true;
          result = msg->data.result;
        }
      }
      // Checked again before the poll, which could otherwise wait up to a second for data that is
      // no longer needed.
      if (done || stop()) {
        break;
      }
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }
};

Response::Response(std::unique_ptr<State> state) : state_(std::move(state)) {}
// A move hands over the State pointer and leaves the source without one, so its accessors and
// readers must not be used until it is assigned again.
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

int Response::status() const {
  return state_->status;
}
MonoTime Response::sent_at() const {
  return state_->sent_at;
}
const std::optional<std::string>& Response::date() const {
  return state_->date;
}
const std::optional<std::string>& Response::etag() const {
  return state_->etag;
}
const std::optional<std::string>& Response::retry_after() const {
  return state_->retry_after;
}
const std::vector<std::pair<std::string, std::string>>& Response::headers() const {
  return state_->headers;
}

// Ignores case and returns a copy of the first match; for a repeated field the others are found
// through headers().
std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [n, v] : state_->headers) {
    if (iequals(n, name)) {
      return v;
    }
  }
  return std::nullopt;
}

// Reads the whole body or fails. The first outcome is stored and returned by later calls, whatever
// limit they pass.
expected<std::string, BodyError> Response::read_body(std::size_t limit) {
  State& s = *state_;
  if (s.body_result) {
    return *s.body_result;
  }
  // After a prefix read the rest of the body is not fetched. The stored prefix can answer only if
  // it is complete and within the limit; a complete 10-byte prefix with limit 5 still gives
  // OverLimit.
  if (s.prefix_result) {
    const BodyPrefix& p = *s.prefix_result;
    if (p.error) {
      return unexpected(BodyError{BodyError::Kind::Transport, *p.error});
    }
    if (!p.complete || p.bytes.size() > limit) {
      return unexpected(BodyError{BodyError::Kind::OverLimit, {}});
    }
    return p.bytes;
  }
  // The mode and limit must be set before the pause is lifted, or on_body would refuse the data
  // again.
  s.reading = true;
  s.limit = limit;
  if (s.paused) {
    s.paused = false;
    // May deliver the held data to on_body before it returns.
    curl_easy_pause(s.easy, CURLPAUSE_CONT);
  }
  s.pump([&] { return s.over_limit; });
  // Tested before the result, because stopping at the limit also makes libcurl report a write
  // error.
  if (s.over_limit) {
    s.body_result = unexpected(BodyError{BodyError::Kind::OverLimit, {}});
  } else if (s.result != CURLE_OK) {
    s.body_result = unexpected(
        BodyError{BodyError::Kind::Transport, make_error(kind_of(s.result), s.detail())});
  } else {
    s.body_result = std::move(s.body);
  }
  s.body.clear();
  return *s.body_result;
}

// Streams the body without keeping it, so it works once and no outcome is stored. The sink may
// have received earlier pieces even when the call ends in an error.
expected<std::uint64_t, BodyError> Response::read_body_into(
    std::uint64_t limit, const std::function<bool(std::span<const std::uint8_t>)>& sink) {
  State& s = *state_;
  if (s.body_result || s.prefix_result || s.reading) {
    return unexpected(
        BodyError{BodyError::Kind::Transport,
                  make_error(TransportError::Kind::ReceiveFailed, "the body was read already")});
  }
  s.reading = true;
  // Borrowed for the length of this call and reset after the pump, so no pointer to the caller's
  // function is left behind.
  s.sink = &sink;
  s.sink_limit = limit;
  if (s.paused) {
    s.paused = false;
    // May deliver the held data to on_body before it returns.
    curl_easy_pause(s.easy, CURLPAUSE_CONT);
  }
  s.pump([&] { return s.over_limit || s.sink_stopped; });
  s.sink = nullptr;
  if (s.over_limit) {
    return unexpected(BodyError{BodyError::Kind::OverLimit, {}});
  }
  if (s.sink_stopped) {
    return unexpected(
        BodyError{BodyError::Kind::Transport,
                  make_error(TransportError::Kind::ReceiveFailed, "stopped by the reader")});
  }
  if (s.result != CURLE_OK) {
    return unexpected(
        BodyError{BodyError::Kind::Transport, make_error(kind_of(s.result), s.detail())});
  }
  return s.handed_on;
}

// Returns up to max_bytes. If the transfer breaks before that, the bytes already received come
// back together with the error.
BodyPrefix Response::read_body_prefix(std::size_t max_bytes) {
  State& s = *state_;
  if (s.prefix_result) {
    return *s.prefix_result;
  }
  // A body read in full earlier is cut to size from memory. If that read went over its limit, its
  // bytes were dropped, so the prefix is empty, incomplete and without an error.
  if (s.body_result) {
    BodyPrefix p;
    if (s.body_result->has_value()) {
      const std::string& whole = **s.body_result;
      p.bytes = whole.substr(0, max_bytes);
      p.complete = whole.size() <= max_bytes;
    } else if (s.body_result->error().kind == BodyError::Kind::Transport) {
      p.error = s.body_result->error().transport;
    }
    return p;
  }
  s.reading = true;
  s.prefix_mode = true;
  s.limit = max_bytes;
  // With max_bytes 0 this holds at once, so the transfer is neither resumed nor driven.
  const auto full = [&] { return s.over_limit || s.body.size() >= s.limit; };
  if (s.paused && !full()) {
    s.paused = false;
    // May deliver the held data to on_body before it returns.
    curl_easy_pause(s.easy, CURLPAUSE_CONT);
  }
  s.pump(full);
  BodyPrefix p;
  if (full()) {
    // Whatever happens after the prefix is full is not judged.
    p.complete = s.done && s.result == CURLE_OK && !s.over_limit;
  } else if (s.result != CURLE_OK) {
    p.error = make_error(kind_of(s.result), s.detail());
  } else {
    p.complete = s.done;
  }
  p.bytes = std::move(s.body);
  s.body.clear();
  s.prefix_result = p;
  return p;
}

expected<Client, TransportError> Client::create(ClientOptions options) {
  // Needed because send sets CURLOPT_NOSIGNAL, with which libcurl leaves SIGPIPE to the program.
  ignore_sigpipe();
  if (!global_init()) {
    return unexpected(make_error(TransportError::Kind::Internal, "curl_global_init failed"));
  }
  auto shared = std::make_shared<Shared>();
  // Read before the options are moved into shared further down.
  shared->clock = options.clock != nullptr ? options.clock : &system_clock();
  // A CA file in the options takes the place of both environment variables, which are then not
  // looked at.
  if (options.ca_file) {
    shared->ca_file = options.ca_file->string();
    shared->replace_roots = true;
  } else {
    shared->ca_file = env_path("SSL_CERT_FILE");
    shared->ca_dir = env_path("SSL_CERT_DIR");
  }
  shared->options = std::move(options);
  shared->share = curl_share_init();
  if (shared->share == nullptr) {
    return unexpected(make_error(TransportError::Kind::Internal, "curl_share_init failed"));
  }
  // The user data is a raw pointer to Shared, valid because each State holds a shared_ptr to it.
  // The chain stops at the first refusal, and the early return then releases the share through
  // ~Shared.
  bool ok =
      curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, &Shared::lock) == CURLSHE_OK &&
      curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock) == CURLSHE_OK &&
      curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get()) == CURLSHE_OK &&
      curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
      curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
      curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
  if (!ok) {
    return unexpected(make_error(TransportError::Kind::Internal, "curl_share_setopt failed"));
  }
  return Client(std::move(shared));
}

const ClientOptions& Client::options() const {
  return shared_->options;
}

// Returns once the head is in, so a failure after that point surfaces in the read methods. A
// status such as 404 is a normal Response, not an error.
expected<Response, TransportError> Client::send(const Request& request) const {
  using K = TransportError::Kind;
  // Refuse what must not go out before anything is set up.
  for (const auto& h : request.headers()) {
    if (!is_valid_header_name(h.name)) {
      return unexpected(make_error(K::InvalidHeader, "header name refused"));
    }
    if (!is_valid_header_value(h.value)) {
      return unexpected(make_error(K::InvalidHeader, "header value holds a control character"));
    }
  }

  // Owns all handles from the start, so each early return below frees whatever was created so far.
  auto state = std::make_unique<Response::State>();
  Response::State& s = *state;
  s.shared = shared_;
  s.easy = curl_easy_init();
  s.multi = curl_multi_init();
  if (s.easy == nullptr || s.multi == nullptr) {
    return unexpected(make_error(K::Internal, "curl handle could not be created"));
  }
  CURL* e = s.easy;
  const ClientOptions& opt = shared_->options;
  // Covers the whole transfer, body included, and keeps running while the transfer is paused; a
  // caller that waits too long before reading gets TimedOut.
  const auto total = request.timeout().value_or(opt.request_timeout);

  bool ok = true;
  // Once one option is refused, ok stays false and later ones are skipped; the single check before
  // the transfer reports it. Values go through a variadic call, so each must already have the
  // exact type libcurl expects, hence 1L and the casts.
  auto set = [&](CURLoption o, auto v) { ok = ok && curl_easy_setopt(e, o, v) == CURLE_OK; };
  set(CURLOPT_ERRORBUFFER, s.error_buffer.data());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_SHARE, shared_->share);
  set(CURLOPT_URL, request.url().c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_PROXY, "");
  set(CURLOPT_NOPROXY, "*");
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (shared_->ca_file) {
    set(CURLOPT_CAINFO, shared_->ca_file->c_str());
  }
  if (shared_->replace_roots) {
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  } else if (shared_->ca_dir) {
    set(CURLOPT_CAPATH, shared_->ca_dir->c_str());
  }
  // libcurl reads 0 as "no limit": a limit of zero or less is 1 ms.
  set(CURLOPT_CONNECTTIMEOUT_MS, std::max<long>(1, static_cast<long>(opt.connect_timeout.count())));
  set(CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(total.count())));
  set(CURLOPT_HEADERFUNCTION, &Response::State::on_header);
  set(CURLOPT_HEADERDATA, &s);
  set(CURLOPT_WRITEFUNCTION, &Response::State::on_body);
  set(CURLOPT_WRITEDATA, &s);

  const Method m = request.method();
  // POST, PUT and PATCH send a body even if the caller gave none; it is then empty, with a
  // declared size of 0.
  const bool has_body =
      request.body().has_value() || m == Method::Post || m == Method::Put || m == Method::Patch;
  if (has_body) {
    s.request_body = request.body().value_or(std::string());
    if (m == Method::Post) {
      set(CURLOPT_POST, 1L);
    } else {
      set(CURLOPT_CUSTOMREQUEST, method_name(m).data());
    }
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s.request_body.size()));
    set(CURLOPT_POSTFIELDS, s.request_body.data());
  } else if (m == Method::Get) {
    set(CURLOPT_HTTPGET, 1L);
  } else {
    set(CURLOPT_CUSTOMREQUEST, method_name(m).data());
  }

  // Only the caller's headers: remove the ones libcurl would add by itself.
  auto append = [&](const std::string& line) {
    // The line is copied. On failure the old list stays valid, so header_list keeps its value for
    // ~State to free.
    curl_slist* next = curl_slist_append(s.header_list, line.c_str());
    if (next == nullptr) {
      ok = false;
    } else {
      s.header_list = next;
    }
  };
  for (const auto& h : request.headers()) {
    // "Name;" sends an empty value; "Name:" would remove the header.
    append(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  }
  // A name with a bare colon removes the header. Otherwise libcurl may add Expect to a larger body
  // and wait for a 100 response before sending it.
  append("Expect:");
  if (!request.has_header("Accept")) {
    append("Accept:");
  }
  // Without this libcurl would label the body as form data.
  if (has_body && !request.has_header("Content-Type")) {
    append("Content-Type:");
  }
  set(CURLOPT_HTTPHEADER, s.header_list);
  if (!ok) {
    return unexpected(make_error(K::Internal, "curl option refused"));
  }
  // The shared cache keeps up to this many idle connections (a multi handle
  // would otherwise close all but four of them as each call ends).
  curl_multi_setopt(s.multi, CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
  if (curl_multi_add_handle(s.multi, e) != CURLM_OK) {
    // The easy handle was not added, so it is released here and set to null; ~State then does not
    // try to remove it from the multi handle.
    curl_easy_cleanup(s.easy);
    s.easy = nullptr;
    return unexpected(make_error(K::Internal, "curl_multi_add_handle failed"));
  }

  // Taken before the first network work, so time measured from it includes connecting.
  s.sent_at = shared_->clock->mono_now();
  s.pump([&] { return s.head_complete; });
  if (!s.head_complete) {
    // The transfer ended without an error but no final head arrived, so there is no status to hand
    // out.
    if (s.result == CURLE_OK) {
      return unexpected(make_error(K::ReceiveFailed, "no response head"));
    }
    return unexpected(make_error(kind_of(s.result), s.detail()));
  }
  return Response(std::move(state));
}

}  // namespace ostrel::base::http
