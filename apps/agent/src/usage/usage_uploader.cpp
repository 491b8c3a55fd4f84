#include "usage/usage_uploader.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <utility>

#include "ostrel/base/base64.hpp"
#include "ostrel/base/http.hpp"
#include "ostrel/base/json_write.hpp"
#include "ostrel/base/thread.hpp"
#include "ostrel/build_settings.hpp"

namespace ostrel::agent {

namespace http = base::http;

// The one-shot reply of a flush request: the uploader's answer, or closed
// when the request was dropped without one.
struct HttpUsageUploader::FlushReply {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<bool> answer;
  bool closed = false;

  void send(std::optional<bool> value) {
    {
      std::lock_guard lock(mutex);
      answer = value;
      closed = true;
    }
    cv.notify_all();
  }
};

// One queued message: an event (both texts copied into the slot) or a flush
// request with its reply.
struct HttpUsageUploader::Message {
  std::array<char, kUsageTokenMax> event{};
  std::array<char, kUsageTokenMax> outcome{};
  std::uint8_t event_length = 0;
  std::uint8_t outcome_length = 0;
  std::shared_ptr<FlushReply> reply;

  std::string_view event_text() const { return {event.data(), event_length}; }
  std::string_view outcome_text() const { return {outcome.data(), outcome_length}; }
};

bool is_usage_token(std::string_view text) {
  if (text.empty() || text.size() > kUsageTokenMax) {
    return false;
  }
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::string usage_events_url(std::string_view origin) {
  while (!origin.empty() && origin.back() == '/') {
    origin.remove_suffix(1);
  }
  std::string url(origin);
  url += kUsageEventsPath;
  return url;
}

std::string usage_event_document(std::string_view event, std::string_view outcome,
                                 std::string_view run_code, std::string_view version) {
  base::json::Writer w;
  w.begin_object();
  w.member("event", event);
  w.member("platform", kUsagePlatform);
  w.member("reason", outcome);
  w.member("run", run_code);
  w.member("version", version);
  w.end_object();
  auto text = std::move(w).finish();
  return text ? std::move(*text) : std::string();
}

std::optional<std::string> draw_run_code(base::Random& random) {
  auto text = base::random_b64url_32(random);
  if (!text) {
    return std::nullopt;
  }
  return text->substr(0, kRunCodeLength);
}

HttpUsageUploader::HttpUsageUploader(UsageUploaderOptions options) : options_(std::move(options)) {
  if (options_.version.empty()) {
    options_.version = std::string(build::version);
  }
}

HttpUsageUploader::~HttpUsageUploader() {
  closing_.store(true, std::memory_order_release);
  waiting_.release();
  if (thread_.joinable()) {
    thread_.join();
  }
}

void HttpUsageUploader::start() {
  std::lock_guard lock(start_mutex_);
  if (start_attempted_) {
    return;  // set once for the life of the process
  }
  start_attempted_ = true;
  base::Random& random = options_.random != nullptr ? *options_.random : base::system_random();
  auto code = draw_run_code(random);
  if (!code) {
    return;
  }
  run_code_ = std::move(*code);
  queue_ = std::make_unique<BoundedQueue<Message, kUsageQueueCapacity>>();
  try {
    thread_ = base::spawn_named(std::string(kUsageThreadName), [this] { upload_loop(); });
  } catch (...) {
    queue_.reset();
    run_code_.clear();
    return;
  }
  started_.store(true, std::memory_order_release);
}

bool HttpUsageUploader::offer(Message& message) {
  if (!started_.load(std::memory_order_acquire) || gone_.load(std::memory_order_acquire)) {
    return false;
  }
  if (!queue_->try_push(message)) {
    return false;
  }
  waiting_.release();
  return true;
}

void HttpUsageUploader::record(std::string_view event, std::string_view outcome) {
  if (!started_.load(std::memory_order_acquire)) {
    return;
  }
  if (!is_usage_token(event) || !is_usage_token(outcome)) {
    return;
  }
  Message m;
  std::memcpy(m.event.data(), event.data(), event.size());
  m.event_length = static_cast<std::uint8_t>(event.size());
  std::memcpy(m.outcome.data(), outcome.data(), outcome.size());
  m.outcome_length = static_cast<std::uint8_t>(outcome.size());
  (void)offer(m);
}

bool HttpUsageUploader::flush(std::chrono::milliseconds limit) {
  if (!started_.load(std::memory_order_acquire)) {
    return false;
  }
  auto reply = std::make_shared<FlushReply>();
  Message m;
  m.reply = reply;
  if (!offer(m)) {
    return false;
  }
  std::unique_lock lock(reply->mutex);
  if (!reply->cv.wait_for(lock, limit, [&] { return reply->closed; })) {
    return false;
  }
  return reply->answer.value_or(false);
}

std::string HttpUsageUploader::run_code() const {
  return started_.load(std::memory_order_acquire) ? run_code_ : std::string();
}

void HttpUsageUploader::upload_loop() {
  http::ClientOptions client_options;
  client_options.connect_timeout = kUsageRequestTimeLimit;
  client_options.request_timeout = kUsageRequestTimeLimit;
  client_options.ca_file = options_.ca_file;
  auto client = http::Client::create(std::move(client_options));
  if (!client) {
    // The queue closes: later events are dropped, flushes answer false at once.
    gone_.store(true, std::memory_order_release);
    drain_unanswered();
    return;
  }
  const std::string url = usage_events_url(options_.origin);
  bool delivered = true;
  for (;;) {
    waiting_.acquire();
    std::optional<Message> m = queue_->try_pop();
    if (!m) {
      if (closing_.load(std::memory_order_acquire)) {
        break;
      }
      continue;
    }
    if (m->reply) {
      // Every message before this one has been posted or has failed.
      m->reply->send(delivered);
      continue;
    }
    const std::string body =
        usage_event_document(m->event_text(), m->outcome_text(), run_code_, options_.version);
    auto response =
        client->send(http::Request(http::Method::Post, url).with_body(body, "application/json"));
    bool ok = false;
    if (response) {
      ok = response->status() >= 200 && response->status() <= 299;
      // Read what little comes so that the connection can serve the next event.
      (void)response->read_body_prefix(4096);
    }
    delivered = delivered && ok;
  }
  drain_unanswered();
}

void HttpUsageUploader::drain_unanswered() {
  // Flush requests still waiting get no answer.
  while (auto m = queue_->try_pop()) {
    if (m->reply) {
      m->reply->send(std::nullopt);
    }
  }
}

HttpUsageUploader& process_usage_uploader() {
  static HttpUsageUploader* uploader = [] {
    UsageUploaderOptions o;
    o.origin = std::string(build::default_server_origin);
    return new HttpUsageUploader(std::move(o));
  }();
  return *uploader;
}

}  // namespace ostrel::agent
