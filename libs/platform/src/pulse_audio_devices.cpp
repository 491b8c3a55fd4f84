// The audio device layer on PulseAudio (libpulse's threaded main loop). Each
// device query and each stream has its own connection to the server, so a
// stream's callbacks run on its own loop thread and closing one stream never
// waits for another.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <thread>
#include <utility>

#include "ostrel/platform/audio_devices.hpp"

namespace ostrel::platform {

// Returns 0 for a format without a known sample size, which build() takes as a reason to refuse
// the stream.
std::size_t audio_sample_bytes(AudioSampleFormat format) {
  switch (format) {
    case AudioSampleFormat::F32:
    case AudioSampleFormat::I32:
      return 4;
    case AudioSampleFormat::I16:
    case AudioSampleFormat::U16:
      return 2;
    case AudioSampleFormat::Other:
      break;
  }
  return 0;
}

namespace {

using namespace std::chrono_literals;

// Each limit covers one wait. default_device waits for the connection and then for two queries, so
// a silent server can hold its caller for about 3 + 3 + 3 = 9 seconds.
constexpr auto kConnectLimit = 3000ms;
constexpr auto kOperationLimit = 3000ms;

// The nearest of the four formats; PulseAudio converts to it.
AudioSampleFormat format_of(pa_sample_format_t f) {
  switch (f) {
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE:
      return AudioSampleFormat::F32;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
    // 24-bit samples go to the 32-bit format, so no precision is lost.
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE:
      return AudioSampleFormat::I32;
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
    // The 8-bit encodings are widened to 16 bits, the smallest size offered here.
    case PA_SAMPLE_U8:
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW:
      return AudioSampleFormat::I16;
    default:
      break;
  }
  return AudioSampleFormat::Other;
}

// Gives the native-endian PulseAudio format. U16 has no counterpart in PulseAudio: it passes the
// size check in build() with 2 bytes and is then refused in connect() through the nullopt from
// here.
std::optional<pa_sample_format_t> pulse_format(AudioSampleFormat f) {
  switch (f) {
    case AudioSampleFormat::F32:
      return PA_SAMPLE_FLOAT32NE;
    case AudioSampleFormat::I16:
      return PA_SAMPLE_S16NE;
    case AudioSampleFormat::I32:
      return PA_SAMPLE_S32NE;
    case AudioSampleFormat::U16:
    case AudioSampleFormat::Other:
      break;
  }
  return std::nullopt;
}

// One connection: a threaded main loop and its context.
class PulseLoop {
 public:
  // Returns only once the context is ready. Each early return drops conn, whose destructor copes
  // with every stage of a half-built connection, so no branch cleans up by hand.
  static expected<std::unique_ptr<PulseLoop>, AudioDeviceError> connect(
      const std::optional<std::string>& server) {
    auto conn = std::unique_ptr<PulseLoop>(new PulseLoop());
    conn->loop_ = pa_threaded_mainloop_new();
    if (conn->loop_ == nullptr) {
      return make_unexpected(AudioDeviceError::NoDevice);
    }
    conn->context_ = pa_context_new(pa_threaded_mainloop_get_api(conn->loop_), "ostrel");
    if (conn->context_ == nullptr) {
      return make_unexpected(AudioDeviceError::NoDevice);
    }
    // The raw pointer stays valid when conn is returned, as moving the unique_ptr does not move
    // the object.
    pa_context_set_state_callback(conn->context_, &PulseLoop::on_state, conn.get());
    if (pa_context_connect(conn->context_, server ? server->c_str() : nullptr,
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return make_unexpected(AudioDeviceError::NoDevice);
    }
    if (pa_threaded_mainloop_start(conn->loop_) < 0) {
      return make_unexpected(AudioDeviceError::NoDevice);
    }
    // From here the loop thread exists, so the context may be touched only under the lock. The
    // destructor uses this flag to decide whether to lock and to stop the thread.
    conn->started_ = true;
    // Declared after conn so that on failure it unlocks first; ~PulseLoop must stop the thread
    // without the lock held.
    Lock lock(*conn);
    const bool settled = conn->wait_until(
        [&] {
          // A failed or terminated context also ends the wait, so a refused connection is reported
          // at once instead of after the full limit.
          return !PA_CONTEXT_IS_GOOD(pa_context_get_state(conn->context_)) ||
                 pa_context_get_state(conn->context_) == PA_CONTEXT_READY;
        },
        kConnectLimit);
    if (!settled || pa_context_get_state(conn->context_) != PA_CONTEXT_READY) {
      return make_unexpected(AudioDeviceError::NoDevice);
    }
    return conn;
  }

  // The context is taken down under the lock, then the thread is stopped without it: stop waits
  // for the thread, which may itself need the lock to finish. For the same reason this must not
  // run on the loop thread.
  ~PulseLoop() {
    if (context_ != nullptr) {
      if (started_) {
        pa_threaded_mainloop_lock(loop_);
      }
      closing_ = true;
      // Disconnecting changes the state, and without this the callback would run on an object that
      // is being destroyed.
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      if (started_) {
        pa_threaded_mainloop_unlock(loop_);
      }
    }
    if (loop_ != nullptr) {
      if (started_) {
        pa_threaded_mainloop_stop(loop_);
      }
      pa_threaded_mainloop_free(loop_);
    }
  }

  class Lock {
   public:
    explicit Lock(PulseLoop& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    // Holds the loop itself rather than the PulseLoop, so unlocking does not depend on who owns
    // the connection by then.
    pa_threaded_mainloop* loop_;
  };

  // With the lock held: lets the loop run until done() holds or the limit passed.
  template <class Done>
  bool wait_until(Done done, std::chrono::milliseconds limit) {
    // Polls because the library's own wait has no timeout. The lock is recursive, so the caller
    // must hold it exactly once; a second level would survive the unlock below and keep the loop
    // from making progress. The loop thread must not call this, since it would be waiting for
    // itself.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        return false;
      }
      pa_threaded_mainloop_unlock(loop_);
      std::this_thread::sleep_for(1ms);
      pa_threaded_mainloop_lock(loop_);
    }
    return true;
  }

  // With the lock held: runs an operation to its end; false when it failed
  // to start or did not end in time (it is then cancelled).
  bool finish(pa_operation* op) {
    // PulseAudio returns a null operation when the request could not be sent.
    if (op == nullptr) {
      return false;
    }
    // Any end counts, including a cancelled operation after a lost connection, so true does not
    // mean success. Callers also check the result their callback stored.
    const bool done = wait_until([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; },
                                 kOperationLimit);
    if (!done) {
      // The callbacks write into the caller's local variables. Cancelling ensures that a late
      // reply cannot reach them after the caller has returned.
      pa_operation_cancel(op);
    }
    pa_operation_unref(op);
    return done;
  }

  pa_context* context() const { return context_; }
  // Called on the loop thread when the connection fails after it was ready.
  void set_failure_hook(std::function<void()> hook) { failure_hook_ = std::move(hook); }

 private:
  PulseLoop() = default;

  static void on_state(pa_context* c, void* self) {
    auto* conn = static_cast<PulseLoop*>(self);
    const pa_context_state_t state = pa_context_get_state(c);
    // The hook is still empty while connect() waits, so a failure in that phase shows up only in
    // its return value.
    if (!PA_CONTEXT_IS_GOOD(state) && !conn->closing_ && conn->failure_hook_) {
      conn->failure_hook_();
    }
    pa_threaded_mainloop_signal(conn->loop_, 0);
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool started_ = false;
  bool closing_ = false;
  std::function<void()> failure_hook_;
};

// One capture or playback stream with a connection of its own. connect_locked() has to succeed
// before play() can. The audio and error callbacks run on the loop thread with the loop's lock
// held, so they hold up this stream's loop for as long as they take.
class PulseStream final : public AudioStream {
 public:
  PulseStream(std::unique_ptr<PulseLoop> conn, std::size_t frame_bytes, std::size_t sample_bytes,
              AudioInputCallback on_input, AudioOutputCallback on_output,
              AudioErrorCallback on_error)
      : conn_(std::move(conn)),
        frame_bytes_(frame_bytes),
        sample_bytes_(sample_bytes),
        on_input_(std::move(on_input)),
        on_output_(std::move(on_output)),
        on_error_(std::move(on_error)) {}

  ~PulseStream() override {
    {
      // With the lock held no callback is running, and once the callbacks are cleared none can
      // start with a pointer to this object. The inner scope releases the lock before the
      // connection goes.
      PulseLoop::Lock lock(*conn_);
      closing_ = true;
      if (stream_ != nullptr) {
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
      }
    }
    // Done by hand because conn_ is the first member and would otherwise be destroyed last, after
    // the callbacks that its failure hook still uses.
    conn_.reset();
  }

  expected<void, AudioDeviceError> connect_locked(const AudioDevice& device, bool input,
                                                  bool loopback) {
    PulseLoop::Lock lock(*conn_);
    return connect(device, input, loopback);
  }

 private:
  // With the connection's lock held.
  expected<void, AudioDeviceError> connect(const AudioDevice& device, bool input, bool loopback) {
    const auto format = pulse_format(device.config.format);
    // The channel bound also protects the cast below to eight bits: 258 channels would otherwise
    // turn into 2.
    if (!format || device.config.channels == 0 || device.config.channels > PA_CHANNELS_MAX) {
      return make_unexpected(AudioDeviceError::BuildFailed);
    }
    const pa_sample_spec spec{*format, device.config.rate,
                              static_cast<std::uint8_t>(device.config.channels)};
    if (pa_sample_spec_valid(&spec) == 0) {
      return make_unexpected(AudioDeviceError::BuildFailed);
    }
    const char* name =
        input ? (loopback ? "ostrel sound" : "ostrel microphone") : "ostrel playback";
    stream_ = pa_stream_new(conn_->context(), name, &spec, nullptr);
    if (stream_ == nullptr) {
      return make_unexpected(AudioDeviceError::BuildFailed);
    }
    // The stream's own state callback and this hook both end in report_failure(). They are active
    // while connect() still waits, so a failure then reaches on_error_ besides the BuildFailed
    // result.
    conn_->set_failure_hook([this] { report_failure(); });
    pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
    // Short device buffers: 10 ms blocks from a capture, about 30 ms queued
    // at the server for playback (our own queue holds the rest).
    const auto per_ms = static_cast<std::uint32_t>(frame_bytes_ * device.config.rate / 1000);
    pa_buffer_attr attr{};
    // The value -1 leaves a field to the server's default.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    // ADJUST_LATENCY asks the server to fit the device latency to the sizes set below.
    // START_CORKED keeps the stream paused until play().
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
    int r = 0;
    if (input) {
      // For 48000 Hz stereo F32 a frame has 8 bytes, so per_ms is 8 * 48000 / 1000 = 384 and a
      // fragment is 3840 bytes.
      attr.fragsize = per_ms * 10;
      attr.tlength = attr.minreq = static_cast<std::uint32_t>(-1);
      pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
      // Loopback records the monitor source of an output device, whose name default_device()
      // stored in loopback_id.
      const std::string& source = loopback ? device.loopback_id : device.id;
      r = pa_stream_connect_record(stream_, source.empty() ? nullptr : source.c_str(), &attr,
                                   flags);
    } else {
      // At 384 bytes per millisecond this aims for 11520 queued bytes, refilled in requests of at
      // least 3840.
      attr.tlength = per_ms * 30;
      attr.minreq = per_ms * 10;
      attr.fragsize = static_cast<std::uint32_t>(-1);
      pa_stream_set_write_callback(stream_, &PulseStream::on_write, this);
      r = pa_stream_connect_playback(stream_, device.id.empty() ? nullptr : device.id.c_str(),
                                     &attr, flags, nullptr, nullptr);
    }
    if (r < 0) {
      return make_unexpected(AudioDeviceError::BuildFailed);
    }
    // A successful connect call has only sent the request; the server's answer arrives as a state
    // change on the loop thread.
    const bool settled = conn_->wait_until(
        [&] {
          const pa_stream_state_t s = pa_stream_get_state(stream_);
          return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
        },
        kOperationLimit);
    if (!settled || pa_stream_get_state(stream_) != PA_STREAM_READY) {
      return make_unexpected(AudioDeviceError::BuildFailed);
    }
    return {};
  }

 public:
  expected<void, AudioDeviceError> play() override {
    PulseLoop::Lock lock(*conn_);
    if (stream_ == nullptr || pa_stream_get_state(stream_) != PA_STREAM_READY) {
      return make_unexpected(AudioDeviceError::StartFailed);
    }
    // Starts at 0 so that an operation which ends without calling back counts as a failure.
    int ok = 0;
    pa_operation* op = pa_stream_cork(
        stream_, 0, [](pa_stream*, int success, void* p) { *static_cast<int*>(p) = success; }, &ok);
    if (!conn_->finish(op) || ok == 0) {
      return make_unexpected(AudioDeviceError::StartFailed);
    }
    return {};
  }

 private:
  void report_failure() {
    // Losing the connection can fail both the stream and its context, so failed_ limits the report
    // to one. Both flags are read and written under the loop's lock.
    if (!closing_ && !failed_ && on_error_) {
      failed_ = true;
      // Runs on the loop thread, so the handler must not destroy this stream: the destructor stops
      // that very thread.
      on_error_();
    }
  }

  static void on_state(pa_stream* s, void* self) {
    auto* me = static_cast<PulseStream*>(self);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) {
      me->report_failure();
    }
  }

  static void on_read(pa_stream* s, std::size_t, void* self) {
    auto* me = static_cast<PulseStream*>(self);
    // Keeps going until the buffer is empty, since several fragments may be waiting by the time
    // the callback runs.
    for (;;) {
      const void* data = nullptr;
      std::size_t n = 0;
      // A size of 0 means there is nothing to read, and then pa_stream_drop must not be called. A
      // hole differs: it has a size but null data.
      if (pa_stream_peek(s, &data, &n) < 0 || n == 0) {
        return;
      }
      // A hole (no data) is skipped: those samples were lost before us.
      if (data != nullptr && me->on_input_) {
        // Passes on whole samples only: with 4-byte samples, 10 bytes become 8. build() refuses a
        // sample size of 0, so the division is defined.
        const std::size_t whole = n - n % me->sample_bytes_;
        me->on_input_({static_cast<const std::uint8_t*>(data), whole});
      }
      // Needed for holes and for a missing handler too, or the next peek would return the same
      // fragment and the loop would not end.
      pa_stream_drop(s);
    }
  }

  static void on_write(pa_stream* s, std::size_t nbytes, void* self) {
    auto* me = static_cast<PulseStream*>(self);
    void* data = nullptr;
    // Goes in as the requested size and comes back as the size of the buffer the library offers,
    // which may differ.
    std::size_t n = nbytes;
    if (pa_stream_begin_write(s, &data, &n) < 0 || data == nullptr) {
      return;
    }
    // Rounds down to whole frames so that the channels stay aligned: with 8-byte frames, 3845
    // bytes become 3840.
    n -= n % me->frame_bytes_;
    if (n == 0 || !me->on_output_) {
      // Gives back the buffer from pa_stream_begin_write, which has to be followed by either a
      // write or a cancel.
      pa_stream_cancel_write(s);
      return;
    }
    // The handler must fill the whole block, with silence if it has nothing to play, because all n
    // bytes are sent whatever it wrote.
    me->on_output_({static_cast<std::uint8_t*>(data), n});
    // The data already lies in the library's own buffer, so no free callback is given.
    pa_stream_write(s, data, n, nullptr, 0, PA_SEEK_RELATIVE);
  }

  std::unique_ptr<PulseLoop> conn_;
  pa_stream* stream_ = nullptr;
  // Sample size times channel count, for example 4 * 2 = 8 for stereo F32. Playback is cut to
  // frames, capture to samples.
  std::size_t frame_bytes_;
  std::size_t sample_bytes_;
  AudioInputCallback on_input_;
  AudioOutputCallback on_output_;
  AudioErrorCallback on_error_;
  bool closing_ = false;
  bool failed_ = false;
};

class PulseAudioDevices final : public AudioDevices {
 public:
  explicit PulseAudioDevices(std::optional<std::string> server) : server_(std::move(server)) {}

  // Asks the server for its default names first, then looks up the chosen one for its sample
  // format. The connection serves this call alone and closes on return.
  expected<AudioDevice, AudioDeviceError> default_device(AudioEndpoint endpoint) override {
    auto conn = PulseLoop::connect(server_);
    if (!conn) {
      return make_unexpected(conn.error());
    }
    PulseLoop& c = **conn;
    // Held from sending each request until its result is read; finish() releases it in between so
    // that the replies can arrive.
    PulseLoop::Lock lock(c);
    struct Names {
      std::string sink;
      std::string source;
    } names;
    pa_operation* op = pa_context_get_server_info(
        c.context(),
        [](pa_context*, const pa_server_info* info, void* p) {
          auto* n = static_cast<Names*>(p);
          if (info != nullptr) {
            // The strings belong to the library and are valid only during the callback, hence the
            // copies. A missing name becomes empty and later gives NoDevice.
            n->sink = info->default_sink_name != nullptr ? info->default_sink_name : "";
            n->source = info->default_source_name != nullptr ? info->default_source_name : "";
          }
        },
        &names);
    if (!c.finish(op)) {
      return make_unexpected(AudioDeviceError::ConfigUnreadable);
    }
    const std::string& name = endpoint == AudioEndpoint::Output ? names.sink : names.source;
    if (name.empty()) {
      return make_unexpected(AudioDeviceError::NoDevice);
    }
    struct Found {
      bool found = false;
      AudioDevice device;
    } found;
    found.device.id = name;
    if (endpoint == AudioEndpoint::Output) {
      op = pa_context_get_sink_info_by_name(
          c.context(), name.c_str(),
          [](pa_context*, const pa_sink_info* info, int eol, void* p) {
            auto* f = static_cast<Found*>(p);
            // The callback runs once for the device and once more to mark the end of the list, or
            // with a negative eol on error; only the first kind carries data.
            if (eol == 0 && info != nullptr) {
              f->device.loopback_id =
                  info->monitor_source_name != nullptr ? info->monitor_source_name : "";
              const pa_sample_spec spec = info->sample_spec;
              f->found = true;
              // A 24-bit stereo sink at 48000 Hz is reported as 48000, 2 and I32, following
              // format_of().
              f->device.config = {spec.rate, spec.channels, format_of(spec.format)};
            }
          },
          &found);
    } else {
      // A source has no monitor of its own, so loopback_id stays empty on this branch.
      op = pa_context_get_source_info_by_name(
          c.context(), name.c_str(),
          [](pa_context*, const pa_source_info* info, int eol, void* p) {
            auto* f = static_cast<Found*>(p);
            if (eol == 0 && info != nullptr) {
              const pa_sample_spec spec = info->sample_spec;
              f->found = true;
              f->device.config = {spec.rate, spec.channels, format_of(spec.format)};
            }
          },
          &found);
    }
    if (!c.finish(op)) {
      return make_unexpected(AudioDeviceError::ConfigUnreadable);
    }
    if (!found.found) {
      // The default names a device that is gone: as good as none.
      return pa_context_errno(c.context()) == PA_ERR_NOENTITY
                 ? make_unexpected(AudioDeviceError::NoDevice)
                 : make_unexpected(AudioDeviceError::ConfigUnreadable);
    }
    // A zero rate or channel count would give empty blocks and a frame size of 0, so it is refused
    // here.
    if (found.device.config.rate == 0 || found.device.config.channels == 0) {
      return make_unexpected(AudioDeviceError::ConfigUnreadable);
    }
    return found.device;
  }

  expected<std::unique_ptr<AudioStream>, AudioDeviceError> build_input_stream(
      const AudioDevice& device, bool loopback, AudioInputCallback on_block,
      AudioErrorCallback on_error) override {
    return build(device, true, loopback, std::move(on_block), {}, std::move(on_error));
  }

  expected<std::unique_ptr<AudioStream>, AudioDeviceError> build_output_stream(
      const AudioDevice& device, AudioOutputCallback on_block,
      AudioErrorCallback on_error) override {
    return build(device, false, false, {}, std::move(on_block), std::move(on_error));
  }

 private:
  expected<std::unique_ptr<AudioStream>, AudioDeviceError> build(const AudioDevice& device,
                                                                 bool input, bool loopback,
                                                                 AudioInputCallback on_input,
                                                                 AudioOutputCallback on_output,
                                                                 AudioErrorCallback on_error) {
    const std::size_t sample_bytes = audio_sample_bytes(device.config.format);
    // Tested before connecting, so that an unusable configuration costs no round trip to the
    // server.
    if (sample_bytes == 0 || device.config.channels == 0) {
      return make_unexpected(AudioDeviceError::BuildFailed);
    }
    auto conn = PulseLoop::connect(server_);
    if (!conn) {
      // The NoDevice from PulseLoop::connect is turned into BuildFailed, so callers see one error
      // for a stream that could not be set up.
      return make_unexpected(AudioDeviceError::BuildFailed);
    }
    auto stream = std::make_unique<PulseStream>(
        std::move(*conn), sample_bytes * device.config.channels, sample_bytes, std::move(on_input),
        std::move(on_output), std::move(on_error));
    // If this fails, the stream's destructor removes the callbacks and closes the connection.
    const auto connected = stream->connect_locked(device, input, loopback);
    if (!connected) {
      return make_unexpected(connected.error());
    }
    return std::unique_ptr<AudioStream>(std::move(stream));
  }

  std::optional<std::string> server_;
};

}  // namespace

std::shared_ptr<AudioDevices> pulse_audio_devices(std::optional<std::string> server) {
  return std::make_shared<PulseAudioDevices>(std::move(server));
}

std::shared_ptr<AudioDevices> system_audio_devices() {
  // Built on first use, once even with several threads calling, and shared afterwards. Building it
  // opens no connection; that happens in each query or stream.
  static const std::shared_ptr<AudioDevices> devices = pulse_audio_devices();
  return devices;
}

}  // namespace ostrel::platform
