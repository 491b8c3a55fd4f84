// A stand-in capture helper that speaks the capture IPC on its standard
// input and output. Its behaviour is chosen by OSTREL_CAPTURE_DISPLAY:
//   0  hello, one key frame, five delta frames, nine cursor images, a cursor
//      position, statuses and a report, then the marker state 6; afterwards
//      each command is answered with its sequence (status 1), whether its
//      deadline lay within the permit window (status 4) and state 5.
//   1, 2, 3  hello, then 0, 1 or 2 bytes of a frame length, then exit
//   4  hello, then a delta frame first
//   5  hello, then a key frame that starts before the hello clock
//   6  writes nothing and never exits
//   7  two hellos
//   8  a status before the hello
//   9  hello and a key frame; after the first command five delta frames and
//      state 1; after the second a delta and a key frame and state 2
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "../../video-frame/tests/units.hpp"
#include "ostrel/capture-ipc/frames.hpp"
#include "ostrel/input-protocol/cursor_message.hpp"

using namespace ostrel::capture_ipc;
namespace vt = ostrel::video_frame::test;

namespace {

std::uint64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

// The helper's clock starts far from the agent's, as another process's may.
const std::uint64_t kClockBase = 5'000'000'000'000ull;
std::uint64_t helper_clock(std::uint64_t start) {
  return kClockBase + (now_ns() - start);
}

void put(const Bytes& body) {
  if (!write_frame(1, body)) {
    std::exit(3);
  }
}

Bytes frame(bool key, std::uint64_t id, std::uint64_t start) {
  Frame f;
  f.data = key ? vt::h264_key_unit() : vt::annexb({vt::h264_slice()});
  f.id = id;
  f.start = start;
  f.end = start;
  f.generation = 1;
  f.width = 640;
  f.height = 360;
  f.key = key;
  f.kind = kKindH264;
  return *encode_frame_message(f);
}

Bytes cursor_image(std::uint32_t id) {
  ostrel::input_protocol::CursorImage img;
  img.id = id;
  img.width = 2;
  img.height = 2;
  img.scale = 100;
  img.rgba.assign(16, static_cast<std::uint8_t>(id));
  return *encode_cursor_message(*ostrel::input_protocol::encode_cursor_channel_message(img));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "--ipc-h264") != 0) {
    return 2;
  }
  const char* mode_text = std::getenv("OSTREL_CAPTURE_DISPLAY");
  const int mode = mode_text != nullptr ? std::atoi(mode_text) : 0;
  const std::uint64_t start = now_ns();
  const std::uint64_t t0 = kClockBase + 1'000'000;
  if (mode == 6) {
    while (true) {
      pause();
    }
  }
  if (mode == 8) {
    put(*encode_helper_status(StatusValue{1}));
  }
  put(encode_hello(kClockBase));
  switch (mode) {
    case 1:
    case 2:
    case 3: {
      const std::uint8_t len[2] = {0, 0};
      if (mode > 1 && ::write(1, len, static_cast<std::size_t>(mode - 1)) < 0) {
        return 3;
      }
      return 0;
    }
    case 4:
      put(frame(false, 1, t0));
      break;
    case 5:
      put(frame(true, 1, kClockBase - 1));
      break;
    case 7:
      put(encode_hello(kClockBase));
      break;
    default:
      break;
  }
  if (mode == 0) {
    put(frame(true, 1, t0));
    for (std::uint64_t i = 0; i < 5; ++i) {
      put(frame(false, 2 + i, t0 + (i + 1) * 33'000'000));
    }
    for (std::uint32_t i = 1; i <= 9; ++i) {
      put(cursor_image(i));
    }
    put(*encode_cursor_message(*ostrel::input_protocol::encode_cursor_channel_message(
        ostrel::input_protocol::CursorPosition{1, 10, 20, true})));
    put(*encode_helper_status(QuantiserReport{1, 30, true, 500}));
    put(*encode_helper_status(QuantiserReport{2, std::nullopt, false, 7}));
    put(*encode_helper_status(HevcFallback{2, 3, 4}));
    put(*encode_helper_status(PipelineValue{1}));
    put(*encode_capture_report(63, 31));
    put(Bytes{12, 1, 2, 3});  // ignored
    put(*encode_helper_status(StateValue{6}));
  }
  if (mode == 9) {
    put(frame(true, 1, t0));
    for (int round = 1; round <= 2; ++round) {
      auto body = read_command_frame(0);
      if (!body || !*body) {
        return 0;
      }
      if (round == 1) {
        for (std::uint64_t i = 0; i < 5; ++i) {
          put(frame(false, 2 + i, t0 + (i + 1) * 33'000'000));
        }
      } else {
        put(frame(false, 7, t0 + 6 * 33'000'000));
        put(frame(true, 8, t0 + 7 * 33'000'000));
      }
      put(*encode_helper_status(StateValue{static_cast<std::uint8_t>(round)}));
    }
    while (true) {
      auto body = read_command_frame(0);
      if (!body || !*body) {
        return 0;
      }
    }
  }
  // Answer commands until the agent closes our input.
  while (true) {
    auto body = read_command_frame(0);
    if (!body || !*body) {
      return 0;
    }
    auto cmd = decode_helper_command(**body);
    if (!cmd) {
      return 4;
    }
    const std::uint64_t clock = helper_clock(start);
    const bool permit_ok = cmd->deadline > clock && cmd->deadline - clock <= 15'000'000'000ull;
    put(*encode_helper_status(StatusValue{static_cast<std::uint8_t>(cmd->sequence)}));
    put(*encode_helper_status(HelperFlag{permit_ok}));
    put(*encode_helper_status(StateValue{5}));
  }
}
