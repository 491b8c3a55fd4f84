/*
 * Carries the decoder library's trace messages to a sink or to standard error, rate-limited for
 * the whole process. route_codec_log() registers on_library_message() on a decoder; the callback
 * trims the text, asks the one CodecLogLimit and writes the lines that come back. The sink runs
 * with the log's mutex held, so it must not call set_codec_log_sink() or cause a codec message on
 * the same thread.
 */
#include "viewer/codec_log.hpp"

#include <wels/codec_api.h>

#include <cstdio>
#include <mutex>

namespace ostrel::agent {
namespace {

struct CodecLog {
  std::mutex mutex;
  CodecLogLimit limit{kCodecLogLines, kCodecLogWindow};
  std::function<void(std::string_view)> sink;
};

CodecLog& codec_log() {
  static CodecLog log;
  return log;
}

void write_stderr(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
}

// The library's callback: its text may end in a line feed of its own.
void on_library_message(void*, int, const char* text) {
  std::string_view message = text != nullptr ? text : "";
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.remove_suffix(1);
  }
  CodecLog& log = codec_log();
  std::lock_guard lock(log.mutex);
  for (const std::string& line : log.limit.admit(message, base::MonoClock::now())) {
    if (log.sink) {
      log.sink(line);
    } else {
      write_stderr(line);
    }
  }
}

}  // namespace

std::vector<std::string> CodecLogLimit::admit(std::string_view message, base::MonoTime now) {
  std::vector<std::string> out;
  // A window starts with a message, not with a timer. With 10 lines per 60 s, 13 messages in the
  // first seconds write 10 and hold back 3; the next one at 60 s or later returns two lines, the
  // count and itself.
  if (!started_ || now - window_start_ >= window_) {
    started_ = true;
    window_start_ = now;
    written_ = 0;
    if (held_back_ > 0) {
      out.push_back("openh264: " + std::to_string(held_back_) + " messages held back");
      held_back_ = 0;
    }
  }
  if (written_ >= lines_) {
    ++held_back_;
    return out;
  }
  ++written_;
  out.push_back("openh264: " + std::string(message));
  return out;
}

void route_codec_log(ISVCDecoder* decoder) {
  if (decoder == nullptr) {
    return;
  }
  WelsTraceCallback callback = &on_library_message;
  int level = WELS_LOG_WARNING;
  decoder->SetOption(DECODER_OPTION_TRACE_CALLBACK, &callback);
  decoder->SetOption(DECODER_OPTION_TRACE_LEVEL, &level);
}

void set_codec_log_sink(std::function<void(std::string_view line)> sink) {
  CodecLog& log = codec_log();
  std::lock_guard lock(log.mutex);
  log.sink = std::move(sink);
}

}  // namespace ostrel::agent
