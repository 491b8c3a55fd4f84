// The viewer's H.264 decoder on real streams (OpenH264 and x264 made here),
// its refusals and limits, and the decoder thread that publishes its
// pictures to the session hub and gives up at the third failed key unit.
// clang-format off
#include <cstdint>
#include <x264.h>
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "ostrel/testing/openh264_codec.hpp"
#include "ostrel/video-frame/annexb.hpp"
#include "viewer/codec_log.hpp"
#include "viewer/decoder_thread.hpp"
#include "viewer/h264_decoder.hpp"
#include "viewer/picture_pool.hpp"

namespace ostrel::agent {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// One flat I420 picture (BT.601 limited range).
struct Flat {
  Bytes y, u, v;
  Flat(int w, int h, std::uint8_t yv, std::uint8_t uv, std::uint8_t vv)
      : y(static_cast<std::size_t>(w) * h, yv),
        u(static_cast<std::size_t>(w / 2) * (h / 2), uv),
        v(static_cast<std::size_t>(w / 2) * (h / 2), vv) {}
};

std::vector<Bytes> openh264_stream(int w, int h, int frames) {
  testing::OpenH264Encoder enc({.width = w, .height = h, .bitrate = 2'000'000});
  std::vector<Bytes> units;
  for (int i = 0; i < frames; ++i) {
    // Pure red, then a picture that changes a little every frame.
    Flat pic(w, h, static_cast<std::uint8_t>(81 + (i % 4)), 90, 240);
    units.push_back(enc.encode(pic.y.data(), pic.u.data(), pic.v.data(), i == 0));
  }
  return units;
}

class X264 {
 public:
  X264(int w, int h) : w_(w), h_(h) {
    x264_param_t p;
    x264_param_default_preset(&p, "ultrafast", "zerolatency");
    p.i_width = w;
    p.i_height = h;
    p.i_csp = X264_CSP_I420;
    p.i_fps_num = 30;
    p.i_fps_den = 1;
    p.b_repeat_headers = 1;
    p.b_annexb = 1;
    p.i_threads = 1;
    p.i_log_level = X264_LOG_NONE;
    x264_param_apply_profile(&p, "baseline");
    enc_ = x264_encoder_open(&p);
  }
  ~X264() { x264_encoder_close(enc_); }
  Bytes encode(Flat& pic) {
    x264_picture_t in;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    in.img.i_stride[0] = w_;
    in.img.i_stride[1] = in.img.i_stride[2] = w_ / 2;
    in.img.plane[0] = pic.y.data();
    in.img.plane[1] = pic.u.data();
    in.img.plane[2] = pic.v.data();
    in.i_pts = pts_++;
    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t out;
    const int size = x264_encoder_encode(enc_, &nals, &count, &in, &out);
    return size > 0 ? Bytes(nals[0].p_payload, nals[0].p_payload + size) : Bytes();
  }
  bool ok() const { return enc_ != nullptr; }

 private:
  x264_t* enc_ = nullptr;
  int w_, h_;
  std::int64_t pts_ = 0;
};

// The unit's NAL units up to (not including) the first picture slice.
Bytes parameter_sets_only(const Bytes& unit) {
  for (std::size_t i = 0; i + 4 < unit.size(); ++i) {
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
      const int type = unit[i + 3] & 0x1f;
      if (type == 5 || type == 1) {
        std::size_t end = i;
        while (end > 0 && unit[end - 1] == 0) {
          --end;
        }
        return Bytes(unit.begin(), unit.begin() + static_cast<std::ptrdiff_t>(end));
      }
    }
  }
  return unit;
}

// A key unit whose parameter sets stand but whose picture is garbage.
Bytes broken_key(const Bytes& key) {
  Bytes out = parameter_sets_only(key);
  const Bytes slice_start = {0, 0, 0, 1, 0x65};
  out.insert(out.end(), slice_start.begin(), slice_start.end());
  for (int i = 0; i < 64; ++i) {
    out.push_back(0xff);
  }
  return out;
}

TEST(ViewerH264Decoder, A1080pOpenH264StreamGivesRgbaPicturesOfEveryUnit) {
  auto decoder = H264Decoder::create();
  ASSERT_TRUE(decoder);
  const auto units = openh264_stream(1920, 1080, 5);
  int pictures = 0;
  for (const auto& unit : units) {
    ASSERT_FALSE(unit.empty());
    auto got = decoder->decode(false, unit);
    ASSERT_TRUE(got) << h264_decode_error_text(got.error());
    ASSERT_TRUE(got->has_value()) << "one picture per access unit";
    const DecodedPicture& p = **got;
    EXPECT_EQ(p.width, 1920u);
    EXPECT_EQ(p.height, 1080u);
    ASSERT_EQ(p.rgba.size(), 8'294'400u);
    // Limited-range red in, BGRA red out (B, G, R, A in memory).
    const std::size_t mid = (540u * 1920u + 960u) * 4u;
    EXPECT_LT(p.rgba[mid], 40);
    EXPECT_LT(p.rgba[mid + 1], 40);
    EXPECT_GT(p.rgba[mid + 2], 220);
    EXPECT_EQ(p.rgba[mid + 3], 255);
    ++pictures;
  }
  EXPECT_EQ(pictures, 5);
}

// Red and blue pictures in turn (limited range), so a picture written into
// a buffer that was still held would show the other colour.
std::vector<Bytes> alternating_stream(int w, int h, int frames) {
  testing::OpenH264Encoder enc({.width = w, .height = h, .bitrate = 2'000'000});
  std::vector<Bytes> units;
  for (int i = 0; i < frames; ++i) {
    Flat pic = i % 2 == 0 ? Flat(w, h, 81, 90, 240) : Flat(w, h, 41, 240, 110);
    units.push_back(enc.encode(pic.y.data(), pic.u.data(), pic.v.data(), i == 0));
  }
  return units;
}

// The decoder's pictures lie blue first (B, G, R, A).
bool red_in_middle(const std::vector<std::uint8_t>& bgra, std::size_t w, std::size_t h) {
  const std::size_t mid = ((h / 2) * w + w / 2) * 4;
  return bgra.size() == w * h * 4 && bgra[mid + 2] > 200 && bgra[mid] < 60;
}

TEST(ViewerPicturePool, BuffersComeBackWhenTheLastHolderLetsGoAndOnlyOfTheCurrentSize) {
  auto pool = PicturePool::create(2);
  auto first = pool->share(pool->take(64));
  const std::uint8_t* storage = first->data();
  auto copy = first;
  first.reset();
  EXPECT_EQ(pool->idle(), 0u) << "still held";
  copy.reset();
  EXPECT_EQ(pool->idle(), 1u);
  auto again = pool->take(64);
  EXPECT_EQ(again.data(), storage) << "the same storage, written again";
  EXPECT_EQ(pool->made(), 1u);
  // Three held at once: three made, two kept when they come back.
  std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> held;
  held.push_back(pool->share(std::move(again)));
  held.push_back(pool->share(pool->take(64)));
  held.push_back(pool->share(pool->take(64)));
  EXPECT_EQ(pool->made(), 3u);
  held.clear();
  EXPECT_EQ(pool->idle(), 2u);
  // A new size: the old buffers go, one of the new size is made.
  auto wide = pool->share(pool->take(128));
  EXPECT_EQ(pool->idle(), 0u);
  EXPECT_EQ(wide->size(), 128u);
  pool->give_back(std::vector<std::uint8_t>(64));
  EXPECT_EQ(pool->idle(), 0u) << "a buffer of a former size is freed";
  // A picture that outlives its pool is freed with it gone.
  pool.reset();
  wide.reset();
}

TEST(ViewerH264Decoder, PicturesFromAPoolAreWholeAndAHeldPictureIsNeverWrittenOver) {
  const auto pool = PicturePool::create(2);
  auto decoder = H264Decoder::create(pool);
  ASSERT_TRUE(decoder);
  const auto units = alternating_stream(320, 240, 12);
  std::shared_ptr<const std::vector<std::uint8_t>> held_red;
  for (std::size_t i = 0; i < units.size(); ++i) {
    auto got = decoder->decode(false, units[i]);
    ASSERT_TRUE(got && got->has_value()) << i;
    auto picture = pool->share(std::move((**got).rgba));
    // Every byte written, also in a buffer used before (alpha included).
    EXPECT_EQ(red_in_middle(*picture, 320, 240), i % 2 == 0) << i;
    EXPECT_EQ((*picture)[3], 255);
    if (i == 0) {
      held_red = picture;
    }
  }
  EXPECT_TRUE(red_in_middle(*held_red, 320, 240)) << "the held picture kept its pixels";
  EXPECT_EQ(pool->made(), 2u) << "one held, one going round";
}

TEST(ViewerH264Decoder, AnX264BaselineStreamDecodes) {
  X264 enc(640, 360);
  ASSERT_TRUE(enc.ok());
  auto decoder = H264Decoder::create();
  ASSERT_TRUE(decoder);
  int pictures = 0;
  for (int i = 0; i < 6; ++i) {
    Flat pic(640, 360, static_cast<std::uint8_t>(41 + i), 240, 110);  // blue
    const Bytes unit = enc.encode(pic);
    if (unit.empty()) {
      continue;
    }
    auto got = decoder->decode(false, unit);
    ASSERT_TRUE(got) << h264_decode_error_text(got.error());
    if (*got) {
      EXPECT_EQ((*got)->width, 640u);
      EXPECT_EQ((*got)->height, 360u);
      const auto& px = (*got)->rgba;  // B, G, R, A
      EXPECT_GT(px[0], 200);
      EXPECT_LT(px[2], 60);
      ++pictures;
    }
  }
  EXPECT_GE(pictures, 5);
}

TEST(ViewerH264Decoder, RefusalsAndLimits) {
  auto decoder = H264Decoder::create();
  ASSERT_TRUE(decoder);
  const auto units = openh264_stream(320, 240, 2);

  auto empty = decoder->decode(false, {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), H264DecodeError::Limits);
  EXPECT_EQ(h264_decode_error_text(empty.error()), "görüntü boyutu sınırı aşıldı");

  // An HEVC unit never reaches the library.
  auto hevc = decoder->decode(true, units[0]);
  ASSERT_FALSE(hevc);
  EXPECT_EQ(hevc.error(), H264DecodeError::Init);
  EXPECT_EQ(h264_decode_error_text(hevc.error()), "H.264 çözücü başlatılamadı");

  // 4 MiB + 1 is refused before the library; a key unit padded with
  // trailing zero bytes to exactly 4 MiB is decoded.
  Bytes big = units[0];
  big.resize(kMaxDecodeUnit + 1, 0);
  auto over = decoder->decode(false, big);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), H264DecodeError::Limits);
  big.resize(kMaxDecodeUnit);
  auto at_limit = decoder->decode(false, big);
  ASSERT_TRUE(at_limit) << h264_decode_error_text(at_limit.error());
  ASSERT_TRUE(at_limit->has_value());
  EXPECT_EQ((*at_limit)->width, 320u);

  // Garbage is a decode failure and leaves the decoder usable.
  Bytes garbage = {0, 0, 0, 1, 0x65};
  garbage.insert(garbage.end(), 200, 0xa5);
  auto bad = decoder->decode(false, garbage);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), H264DecodeError::Decode);
  EXPECT_EQ(h264_decode_error_text(bad.error()), "görüntü verisi çözülemedi");

  auto fresh = H264Decoder::create();
  ASSERT_TRUE(fresh);
  // Parameter sets alone give no picture.
  auto sets = fresh->decode(false, parameter_sets_only(units[0]));
  ASSERT_TRUE(sets) << h264_decode_error_text(sets.error());
  EXPECT_FALSE(sets->has_value());
  auto again = fresh->decode(false, units[0]);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->has_value());
}

// Broken units make the library complain; its messages reach the program's
// log sink, not its own standard error, and no more than the limit of them.
TEST(ViewerH264Decoder, TheLibrarysMessagesGoThroughTheLimit) {
  std::mutex mutex;
  std::vector<std::string> lines;
  set_codec_log_sink([&](std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
  });
  auto decoder = H264Decoder::create();
  ASSERT_TRUE(decoder);
  for (int i = 0; i < 300; ++i) {
    Bytes garbage = {0, 0, 0, 1, 0x65};
    garbage.insert(garbage.end(), 200, static_cast<std::uint8_t>(0xa5 + i));
    EXPECT_FALSE(decoder->decode(false, garbage));
  }
  set_codec_log_sink({});
  std::lock_guard lock(mutex);
  EXPECT_GE(lines.size(), 1u);
  EXPECT_LE(lines.size(), kCodecLogLines + 1);  // and a held-back count
  for (const auto& line : lines) {
    EXPECT_TRUE(line.starts_with("openh264: ")) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos);
  }
}

TEST(ViewerCodecLog, TenLinesAMinuteThenTheCountHeldBack) {
  CodecLogLimit limit(kCodecLogLines, kCodecLogWindow);
  base::MonoTime t{};
  std::vector<std::string> out;
  for (int i = 0; i < 25; ++i) {
    for (auto& l : limit.admit("bad unit " + std::to_string(i), t + std::chrono::seconds(i))) {
      out.push_back(std::move(l));
    }
  }
  ASSERT_EQ(out.size(), kCodecLogLines);
  EXPECT_EQ(out.front(), "openh264: bad unit 0");
  EXPECT_EQ(out.back(), "openh264: bad unit 9");
  const auto next = limit.admit("bad unit 25", t + kCodecLogWindow);
  EXPECT_EQ(next,
            (std::vector<std::string>{"openh264: 15 messages held back", "openh264: bad unit 25"}));
  EXPECT_EQ(limit.admit("bad unit 26", t + kCodecLogWindow + 1s).size(), 1u);
}

TEST(ViewerH264Decoder, APictureWiderThan4096IsRefused) {
  X264 enc(4112, 32);
  ASSERT_TRUE(enc.ok());
  Flat pic(4112, 32, 128, 128, 128);
  const Bytes unit = enc.encode(pic);
  ASSERT_FALSE(unit.empty());
  auto decoder = H264Decoder::create();
  ASSERT_TRUE(decoder);
  auto got = decoder->decode(false, unit);
  ASSERT_FALSE(got);
  // The library may already refuse the size itself; either way no picture.
  EXPECT_TRUE(got.error() == H264DecodeError::Limits || got.error() == H264DecodeError::Decode);
}

// Flat pictures in the order given (0: one shade, 1: another), the first a key unit.
std::vector<Bytes> still_stream(int w, int h, const std::vector<int>& shades) {
  testing::OpenH264Encoder enc({.width = w, .height = h, .bitrate = 2'000'000});
  std::vector<Bytes> units;
  for (std::size_t i = 0; i < shades.size(); ++i) {
    Flat pic(w, h, shades[i] == 0 ? 81 : 150, 90, 240);
    units.push_back(enc.encode(pic.y.data(), pic.u.data(), pic.v.data(), i == 0));
  }
  return units;
}

// The host's refreshes of a still screen decode to the planes kept after
// the last lone picture: they come back unchanged, without a conversion.
// Every answer is checked against a plain decoder of the same units.
TEST(ViewerH264Decoder, ALonePictureWithTheKeptPlanesComesBackUnchanged) {
  struct Step {
    int shade;
    bool lone;
  };
  const std::vector<Step> steps = {
      {0, true},  {0, true}, {0, true}, {0, true}, {0, true}, {0, true},
      {0, true},  {1, true},  // a change after the still spell
      {1, false},             // a stream: what was kept goes
      {1, true},  {1, true}, {1, true}, {1, true}, {1, true}, {1, true},
  };
  std::vector<int> shades;
  for (const Step& s : steps) {
    shades.push_back(s.shade);
  }
  const auto units = still_stream(320, 240, shades);
  auto compared = H264Decoder::create();
  auto plain = H264Decoder::create();
  ASSERT_TRUE(compared && plain);
  Bytes shown;
  std::vector<bool> unchanged;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    auto want = plain->decode(false, units[i]);
    auto got = compared->decode(false, units[i], steps[i].lone);
    ASSERT_TRUE(want && *want && got && *got);
    unchanged.push_back((*got)->unchanged);
    if ((*got)->unchanged) {
      EXPECT_TRUE((*got)->rgba.empty());
      EXPECT_EQ((*want)->rgba, shown) << "only a picture equal to the one shown is unchanged";
      continue;
    }
    EXPECT_EQ((*got)->rgba, (*want)->rgba);
    shown = (*want)->rgba;
    if (steps[i].lone) {
      compared->keep_last();
    }
  }
  EXPECT_FALSE(unchanged[0]);
  EXPECT_TRUE(std::find(unchanged.begin() + 1, unchanged.begin() + 7, true) !=
              unchanged.begin() + 7)
      << "the still screen's refreshes";
  EXPECT_TRUE(unchanged[6]) << "the last of them";
  EXPECT_FALSE(unchanged[7]) << "the change";
  EXPECT_FALSE(unchanged[8]) << "a unit of a stream is never compared";
  EXPECT_FALSE(unchanged[9]) << "nothing is kept after a stream";
  EXPECT_TRUE(unchanged.back());
}

struct ThreadRun {
  std::shared_ptr<ViewerShared> hub = ViewerShared::create();
  std::shared_ptr<DecoderFlags> flags = std::make_shared<DecoderFlags>();
  std::optional<DecoderSender> sender;
  std::uint8_t result = 255;
  std::thread thread;

  ThreadRun() {
    auto [tx, rx] = file_transfer::make_channel<DecoderUnit>(kDecoderQueueCapacity);
    sender.emplace(std::move(tx));
    thread = std::thread([this, rx = std::move(rx)]() mutable {
      result = run_decoder_thread(std::move(rx), flags, hub);
    });
  }
  void send(Bytes unit, bool hevc = false, bool lone = false) {
    ASSERT_EQ(sender->send(DecoderUnit{hevc, std::move(unit), lone}),
              file_transfer::SendStatus::Sent);
  }
  bool wait_units(std::uint64_t n) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      const auto p = hub->picture_progress();
      if (p && p->units_taken >= n) {
        return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  bool wait_sequence(std::uint64_t n) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      const auto p = hub->latest_picture();
      if (p && p->sequence >= n) {
        return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  std::uint8_t finish() {
    sender.reset();
    thread.join();
    return result;
  }
  ~ThreadRun() {
    if (thread.joinable()) {
      finish();
    }
  }
};

TEST(ViewerDecoderThread, PublishesEveryPictureAndEndsWhenTheQueueCloses) {
  ThreadRun run;
  const auto units = openh264_stream(640, 480, 10);
  for (const auto& u : units) {
    run.send(u);
  }
  ASSERT_TRUE(run.wait_sequence(10));
  const auto p = run.hub->latest_picture();
  EXPECT_EQ(p->width, 640u);
  EXPECT_EQ(p->height, 480u);
  EXPECT_EQ(p->rgba->size(), 640u * 480u * 4u);
  EXPECT_FALSE(run.flags->resync_needed.load());
  EXPECT_EQ(run.finish(), kDecoderQueueClosed);
}

// Lone refreshes of a still screen leave the picture held as it is; taken
// away, it comes back with the next refresh; a change is handed on.
TEST(ViewerDecoderThread, ALoneRefreshShowsThePictureHeldAndAChangeIsHandedOn) {
  ThreadRun run;
  int repaints = 0;
  run.hub->set_repaint_hook([&] { ++repaints; });
  const auto units = still_stream(320, 240, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  for (int i = 0; i < 8; ++i) {
    run.send(units[static_cast<std::size_t>(i)], false, true);
  }
  ASSERT_TRUE(run.wait_units(8));
  const auto held = run.hub->latest_picture();
  ASSERT_TRUE(held);
  const Bytes first = *held->rgba;
  EXPECT_EQ(run.hub->picture_progress()->decoded, 8u);
  const int before = repaints;
  run.hub->reset_picture(std::nullopt);
  run.send(units[8], false, true);  // the same planes once more
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!run.hub->latest_picture() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(run.hub->latest_picture()) << "the picture taken away comes back";
  EXPECT_EQ(*run.hub->latest_picture()->rgba, first);
  EXPECT_GT(repaints, before);
  run.send(units[9], false, true);
  while (*run.hub->latest_picture()->rgba == first && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_NE(*run.hub->latest_picture()->rgba, first) << "the change is handed on";
  EXPECT_EQ(run.finish(), kDecoderQueueClosed);
}

TEST(ViewerDecoderThread, AnHevcUnitRaisesCodecRefusedAndTheThreadGoesOn) {
  ThreadRun run;
  const auto units = openh264_stream(320, 240, 2);
  run.send(units[0], true);
  run.send(units[0]);
  run.send(units[1]);
  // Both H.264 units are decoded after the refused one (the second picture
  // may show what the first shows, and then the first is kept).
  ASSERT_TRUE(run.wait_units(3));
  EXPECT_TRUE(run.hub->latest_picture());
  EXPECT_TRUE(run.flags->codec_refused.load());
  EXPECT_TRUE(run.flags->resync_needed.load());
  EXPECT_EQ(run.finish(), kDecoderQueueClosed);
}

TEST(ViewerDecoderThread, StopsAtTheThirdFailedKeyUnitSinceTheLastGoodOne) {
  ThreadRun run;
  const auto units = openh264_stream(320, 240, 1);
  const Bytes broken = broken_key(units[0]);
  {
    // Broken alone must fail in the library for this test to mean anything.
    auto d = H264Decoder::create();
    auto r = d->decode(false, broken);
    ASSERT_TRUE(!r || !r->has_value());
    if (r) {
      GTEST_SKIP() << "the library hides this kind of damage";
    }
  }
  // Two failures, a good key unit (the count starts again), then three.
  run.send(broken);
  run.send(broken);
  run.send(units[0]);
  ASSERT_TRUE(run.wait_sequence(1));
  run.send(broken);
  run.send(broken);
  run.send(broken);
  run.thread.join();
  EXPECT_EQ(run.result, static_cast<std::uint8_t>(H264DecodeError::Decode));
  EXPECT_TRUE(run.flags->resync_needed.load());
  run.sender.reset();
}

}  // namespace
}  // namespace ostrel::agent
