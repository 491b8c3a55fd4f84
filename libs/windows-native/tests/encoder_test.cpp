/*
 * Opens encoder sessions, feeds them generated pictures and checks the units, errors and settings
 * that come out. Some tests run on the system's software transform; the others run on a scripted
 * source, where a TransformScript decides what the transform accepts, refuses or emits and a log
 * keeps what the session set on it. Output is judged by decoding it with OpenH264, and for the
 * loop filter by parsing the parameter sets first and then each slice header that depends on them.
 * Several tests also compare the count of Media Foundation users before and after, so a session
 * that fails or closes must give back its use of the platform.
 */
#include "ostrel/windows-native/encoder.hpp"

#include <gtest/gtest.h>
#include <wels/codec_api.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "ostrel/video-frame/annexb.hpp"
#include "ostrel/windows-native-testing/scripted_transform.hpp"

namespace ostrel::windows_native {
namespace {

using testing::ScriptedSource;
using testing::TransformScript;
using K = NativeError::Kind;

constexpr std::uint32_t kW = 64, kH = 64;

// The result of create is dereferenced at once, so callers must pass a bit rate and frame rate
// that it accepts. The defaults serve tests that do not depend on the rate.
MediaPolicy policy(std::uint32_t bitrate = 2'600'000, std::uint32_t rate = 30) {
  return *MediaPolicy::create(bitrate, rate, 720);
}

// A BGRA gradient in which n shifts blue alone, so pictures with different n differ slightly and
// leave something to predict. Values wrap at 256: at x = 63 and n = 9 blue is 252 + 9 = 261,
// stored as 5.
Bytes picture(std::uint32_t w, std::uint32_t h, int n) {
  Bytes px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 4 + n);
      p[1] = static_cast<std::uint8_t>(y * 4);
      p[2] = static_cast<std::uint8_t>((x + y) * 2);
    }
  }
  return px;
}

// One decoder takes all the units in order, since a predicted frame needs the frames decoded
// before it. Each unit has to yield a picture at once (iBufferStatus of 1), so a unit that decodes
// without error but gives no picture counts as a failure. The loop goes on after a failure, so the
// decoder is released on the same path either way. An empty list gives true.
bool decodes(const std::vector<Bytes>& units) {
  ISVCDecoder* dec = nullptr;
  WelsCreateDecoder(&dec);
  SDecodingParam p{};
  p.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  dec->Initialize(&p);
  bool ok = true;
  for (const Bytes& u : units) {
    // The decoder points these at its own picture memory; the pixels are not examined and there is
    // nothing to free.
    unsigned char* planes[3] = {};
    SBufferInfo info{};
    if (dec->DecodeFrameNoDelay(u.data(), static_cast<int>(u.size()), planes, &info) !=
            dsErrorFree ||
        info.iBufferStatus != 1) {
      ok = false;
    }
  }
  dec->Uninitialize();
  WelsDestroyDecoder(dec);
  return ok;
}

// Reads the bits of one NAL unit's payload (emulation prevention bytes
// dropped), as the picture's headers code them.
class HeaderBits {
 public:
  // Starts at index 1 because byte 0 is the NAL header, which callers read themselves. A 3 after
  // two zero bytes is dropped and the count restarts: 00 00 03 01 is stored as 00 00 01. Without
  // this, every field after such a byte would be read eight bits late.
  explicit HeaderBits(video_frame::ByteView nal) {
    int zeros = 0;
    for (std::size_t i = 1; i < nal.size(); ++i) {
      if (zeros >= 2 && nal[i] == 3) {
        zeros = 0;
        continue;
      }
      zeros = nal[i] == 0 ? zeros + 1 : 0;
      rbsp_.push_back(nal[i]);
    }
  }
  // Takes n bits, most significant first. Reading past the end returns 0 and sets failed_, which
  // is never cleared, so a parser can read a whole header and check failed() once at the end.
  std::uint32_t u(int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      if (pos_ >= rbsp_.size() * 8) {
        failed_ = true;
        return 0;
      }
      v = (v << 1) | ((rbsp_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
      ++pos_;
    }
    return v;
  }
  // Unsigned Exp-Golomb code: count the zeros before the first 1, then read that many bits more.
  // For 00101 there are two zeros, then the bits 01, giving (4 - 1) + 1 = 4. A run of 32 zeros is
  // marked as failed before the shift, because shifting a 32-bit value by 32 is undefined. Running
  // out of data ends the loop through failed_.
  std::uint32_t ue() {
    int lead = 0;
    while (u(1) == 0 && !failed_ && lead < 32) {
      ++lead;
    }
    return lead >= 32 ? (failed_ = true, 0u) : (1u << lead) - 1 + u(lead);
  }
  // Maps the unsigned code to alternating signs: 1, 2, 3, 4 become 1, -1, 2, -2, and 0 stays 0.
  std::int32_t se() {
    const std::uint32_t k = ue();
    return (k & 1) != 0 ? static_cast<std::int32_t>((k + 1) / 2)
                        : -static_cast<std::int32_t>(k / 2);
  }
  bool failed() const { return failed_; }

 private:
  Bytes rbsp_;
  // Counted in bits, not bytes: bit 10 is in byte 1, two places below its top bit.
  std::size_t pos_ = 0;
  bool failed_ = false;
};

// What the slice headers need from the parameter sets.
struct HeaderFields {
  // Filled by read_sps and read_pps, which must both run before slice_loop_filter uses the values.
  // A wrong width here would shift all the later fields of a slice header. poc_lsb_bits has a
  // meaning only when poc_type is 0.
  int frame_num_bits = 0;
  std::uint32_t poc_type = 0;
  int poc_lsb_bits = 0;
  bool deblocking_control = false;
};

// Returns void and hands its results out through f because gtest's ASSERT macros need a void
// function. A failed ASSERT leaves this helper, not the test that called it. Parsing stops after
// the picture order fields, as nothing later in the set is needed.
void read_sps(video_frame::ByteView nal, HeaderFields& f) {
  HeaderBits b(nal);
  const std::uint32_t profile = b.u(8);
  b.u(16);  // constraint flags, level
  b.ue();   // id
  // High profiles place chroma format and bit depth fields directly after the id, which the reads
  // below do not expect. Profile 66 has none of them.
  ASSERT_EQ(profile, 66u);
  // The stream codes this width less 4, so a coded 0 means 4 bits. The picture order width below
  // works the same way.
  f.frame_num_bits = static_cast<int>(b.ue()) + 4;
  f.poc_type = b.ue();
  // Type 1 would add offsets to the slice header that slice_loop_filter does not read. Type 2 adds
  // no field there, and type 0 adds one of poc_lsb_bits.
  ASSERT_NE(f.poc_type, 1u);
  if (f.poc_type == 0) {
    f.poc_lsb_bits = static_cast<int>(b.ue()) + 4;
  }
  ASSERT_FALSE(b.failed());
}

void read_pps(video_frame::ByteView nal, HeaderFields& f) {
  HeaderBits b(nal);
  b.ue();                 // id
  b.ue();                 // sequence set id
  // These three checks also protect the slice parser. CABAC and bottom-field order can each add a
  // field to slice headers, and more than one slice group would put a map description into this
  // set before the fields read below.
  ASSERT_EQ(b.u(1), 0u);  // CAVLC
  ASSERT_EQ(b.u(1), 0u);  // no bottom-field order
  ASSERT_EQ(b.ue(), 0u);  // one slice group
  // From here to the deblocking flag, values are read just to move the bit position on. The number
  // and kind of the reads must stay as they are, or the flag is taken from the wrong bit.
  b.ue();
  b.ue();
  b.u(3);  // weighted prediction
  b.se();
  b.se();
  b.se();
  f.deblocking_control = b.u(1) == 1;
  ASSERT_FALSE(b.failed());
}

// The loop-filter choice (disable_deblocking_filter_idc) of one slice.
std::optional<std::uint32_t> slice_loop_filter(video_frame::ByteView nal, const HeaderFields& f) {
  // The NAL header byte holds the unit type in its low five bits and the reference level in the
  // two bits 0x60. For 0x65 this gives type 5, an IDR slice, used for reference.
  const int type = nal[0] & 0x1f;
  const bool reference = (nal[0] & 0x60) != 0;
  HeaderBits b(nal);
  b.ue();  // first macroblock
  // Slice types 5 to 9 mean the same as 0 to 4, with the promise that the whole picture uses one
  // type. So 5 and 0 are both P, and 7 and 2 are both I.
  const std::uint32_t slice_type = b.ue() % 5;
  b.ue();  // picture set id
  b.u(f.frame_num_bits);
  if (type == 5) {
    b.ue();  // IDR picture id
  }
  if (f.poc_type == 0) {
    b.u(f.poc_lsb_bits);
  }
  if (slice_type == 0) {  // P
    if (b.u(1) == 1) {
      b.ue();  // active references
    }
    if (b.u(1) == 1) {  // reference list changes
      // Operation 3 ends the list and each other one carries a single value. The failed() check is
      // needed to stop: once the data runs out ue() keeps returning 0, which is never 3.
      for (std::uint32_t op = b.ue(); op != 3 && !b.failed(); op = b.ue()) {
        b.ue();
      }
    }
  }
  // Reference marking is present only in slices used for reference. An IDR slice has two plain
  // flags; others have an optional list ended by 0, where operation 3 carries two values,
  // operation 5 none, and 1, 2, 4 and 6 one each.
  if (reference) {
    if (type == 5) {
      b.u(2);
    } else if (b.u(1) == 1) {  // adaptive marking
      for (std::uint32_t op = b.ue(); op != 0 && !b.failed(); op = b.ue()) {
        if (op == 1 || op == 2 || op == 3 || op == 6 || op == 4) {
          b.ue();
        }
        if (op == 3) {
          b.ue();
        }
      }
    }
  }
  b.se();  // QP delta
  // Without the control flag in the picture set the slice carries no choice, and H.264 then takes
  // 0, which means the filter is on.
  const std::uint32_t idc = f.deblocking_control ? b.ue() : 0;
  // A truncated header gives no value at all, so a comparison with an expected choice fails
  // instead of matching a stray 0.
  if (b.failed()) {
    return std::nullopt;
  }
  return idc;
}

// The inner scope matters: the session has to be destroyed before the last line can see the user
// count fall back to where it began.
TEST(Encoder, SoftwareSessionEncodesDecodableUnits) {
  const int users = media_foundation_users();
  {
    auto enc = open_software_h264(system_transforms(), kW, kH, policy(), true, false);
    ASSERT_TRUE(enc) << enc.error().debug();
    EXPECT_FALSE(enc->event_driven());
    EXPECT_FALSE(enc->capability_mask());
    EXPECT_EQ(enc->input_format(), InputFormat::I420);
    EXPECT_EQ(enc->frame_hint, 2);
    std::vector<Bytes> units;
    for (int i = 0; i < 5; ++i) {
      auto f = enc->encode_bgra_frame(picture(kW, kH, i), 1'000'000 + i * 33'000'000ull, i == 3);
      ASSERT_TRUE(f) << f.error().debug();
      // Frame 0 is a key frame without being asked for, as the first of the stream. Frame 3 is one
      // because the call requests it, and the others have to be predicted.
      EXPECT_EQ(f->key, i == 0 || i == 3) << i;
      units.push_back(f->data);
    }
    EXPECT_TRUE(decodes(units));
    EXPECT_FALSE(enc->last_qp_valid());
    EXPECT_EQ(media_foundation_users(), users + 1);
  }
  EXPECT_EQ(media_foundation_users(), users);
}

// The software transform codes every slice without the loop filter, at a
// size cut into one slice and at one cut into several, in key and predicted
// frames alike, and the units still decode.
TEST(Encoder, SoftwareSlicesHaveNoLoopFilter) {
  for (const auto& [w, h] : {std::pair{kW, kH}, std::pair{1280u, 720u}}) {
    auto enc = open_software_h264(system_transforms(), w, h, policy(), true, false);
    ASSERT_TRUE(enc) << enc.error().debug();
    // Kept across frames, so a slice in a unit without parameter sets is parsed with the sets read
    // from an earlier unit.
    HeaderFields fields;
    std::vector<Bytes> units;
    int slices = 0, predicted = 0;
    for (int i = 0; i < 4; ++i) {
      auto f = enc->encode_bgra_frame(picture(w, h, i * 9), 1'000'000 + i * 33'000'000ull, false);
      ASSERT_TRUE(f) << f.error().debug();
      predicted += f->key ? 0 : 1;
      video_frame::NalList nals;
      ASSERT_TRUE(video_frame::split_annexb(f->data, nals));
      for (const video_frame::ByteView nal : nals) {
        const int type = nal[0] & 0x1f;
        if (type == 7) {
          read_sps(nal, fields);
        } else if (type == 8) {
          read_pps(nal, fields);
        } else if (type == 1 || type == 5) {
          ++slices;
          EXPECT_TRUE(fields.deblocking_control) << w << "x" << h;
          // A value of 1 turns the filter off for the slice. An unreadable header gives an empty
          // optional, which is not equal to 1 and fails here too.
          EXPECT_EQ(slice_loop_filter(nal, fields), 1u) << w << "x" << h << " frame " << i;
        }
      }
      units.push_back(f->data);
    }
    // Over four frames the small size needs at least one slice per frame, and 1280x720 at least 16
    // in all, an average of four per frame. This proves that the larger picture really was cut up.
    // The next check makes sure that predicted frames were among those examined.
    EXPECT_GE(slices, w == kW ? 4 : 16) << w << "x" << h;
    EXPECT_GT(predicted, 0) << w << "x" << h;
    EXPECT_TRUE(decodes(units)) << w << "x" << h;
  }
}

// A session of the prepared size takes the encoder built ahead with its own
// settings (intra-only here: every frame a key frame), and decodes as a new
// one does; sessions of other sizes build their own as before.
TEST(Encoder, PreparedSoftwareEncoderTakesTheSessionsSettings) {
  constexpr std::uint32_t kPw = 96, kPh = 64;
  prepare_software_h264(kPw, kPh);
  prepare_software_h264(kPw, kPh);  // once per process
  // The prepared size is opened twice, so a session that follows the first at that size is covered
  // as well, and then a size that was not prepared. No call requests a key frame; the intra-only
  // setting alone has to produce them.
  for (const auto& [w, h] : {std::pair{kPw, kPh}, std::pair{kPw, kPh}, std::pair{kW, kH}}) {
    auto enc = open_software_h264(system_transforms(), w, h, policy(), false, false);
    ASSERT_TRUE(enc) << enc.error().debug();
    std::vector<Bytes> units;
    for (int i = 0; i < 3; ++i) {
      auto f = enc->encode_bgra_frame(picture(w, h, i), 1'000'000 + i * 33'000'000ull, false);
      ASSERT_TRUE(f) << f.error().debug();
      EXPECT_TRUE(f->key) << w << "x" << h << " frame " << i;
      units.push_back(f->data);
    }
    EXPECT_TRUE(decodes(units)) << w << "x" << h;
  }
}

// The report names the offered type IYUV, while the choice is given as the I420 format: two names
// for the same planar layout.
TEST(Encoder, DiagnosticsEntries) {
  auto report = probe_software_input_types(system_transforms(), kW, kH, policy());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->offered, (std::vector<std::string>{"IYUV"}));
  EXPECT_EQ(report->chosen, InputFormat::I420);
  auto plain = open_software_h264_plain(system_transforms(), kW, kH, policy());
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->inter_frames());
  auto key = encode_bgra_key_frame(*plain, picture(kW, kH, 0), 5000);
  ASSERT_TRUE(key);
  EXPECT_TRUE(key->key);
}

// 2560x1440 is the largest size accepted here. 2561 is odd and too wide, 1442 is even but too
// high, and a height of 1 is odd.
TEST(Encoder, SizesAndCodecChecks) {
  struct Case {
    std::uint32_t w, h;
    bool ok;
  } cases[] = {{2560, 1440, true}, {2561, 1440, false}, {2560, 1442, false}, {2, 1, false}};
  for (const auto& c : cases) {
    ScriptedSource src;
    // One working transform is listed so that a refusal can come only from the size. With an empty
    // list the error would be of kind Encoding, not Format.
    src.h264.push_back({});
    auto enc = open_hardware_h264(src, c.w, c.h, policy(), true, false, false);
    EXPECT_EQ(enc.has_value(), c.ok) << c.w << "x" << c.h;
    if (!c.ok) {
      EXPECT_EQ(enc.error().kind, K::Format);
    }
  }
  // HEVC is asked for with the hardware flag off. That has to be refused without leaving a Media
  // Foundation user behind.
  const int users = media_foundation_users();
  auto hevc =
      open_encoder_session(system_transforms(), true, kW, kH, policy(), true, false, false, false);
  ASSERT_FALSE(hevc);
  EXPECT_EQ(hevc.error().kind, K::Encoding);
  EXPECT_EQ(media_foundation_users(), users);
}

// I420 wins over NV12 even when NV12 is offered first. If neither offered type is taken, types
// built by the session are tried, I420 before NV12. The attempts list pins this order: in the last
// row the offered I420 is refused, then both constructed types, and nothing is chosen.
TEST(Encoder, InputTypeChoice) {
  struct Case {
    const char* name;
    std::vector<Subtype> offered;
    std::set<Subtype> accepted;
    bool constructed;
    std::optional<InputFormat> chosen;
    std::vector<std::string> attempts;  // source:subtype
  } cases[] = {
      {"nv12 then i420",
       {Subtype::NV12, Subtype::I420},
       {Subtype::NV12, Subtype::I420},
       true,
       InputFormat::I420,
       {"enumerated:I420"}},
      {"only nv12",
       {Subtype::NV12},
       {Subtype::NV12, Subtype::I420},
       true,
       InputFormat::NV12,
       {"enumerated:NV12"}},
      {"neither, i420 built",
       {Subtype::YUY2},
       {Subtype::I420, Subtype::NV12},
       true,
       InputFormat::I420,
       {"constructed:I420"}},
      {"neither, nv12 built",
       {Subtype::YV12},
       {Subtype::NV12},
       true,
       InputFormat::NV12,
       {"constructed:I420", "constructed:NV12"}},
      {"nothing accepted",
       {Subtype::I420},
       {},
       true,
       std::nullopt,
       {"enumerated:I420", "constructed:I420", "constructed:NV12"}},
  };
  for (const auto& c : cases) {
    TransformScript s;
    s.offered = c.offered;
    s.accepted = c.accepted;
    s.accept_constructed = c.constructed;
    auto log = std::make_shared<testing::TransformLog>();
    auto t = testing::make_scripted_transform(s, log);
    OutputType out{false, kW, kH, 30, 2'600'000, 66, std::nullopt};
    // The output type goes first because Media Foundation's H.264 encoder takes an input type only
    // after its output type is set.
    ASSERT_EQ(t->set_output_type(out), kOk);
    NativeError e;
    const InputTypeReport r = choose_input_type(*t, kW, kH, 30, &e);
    EXPECT_EQ(r.chosen, c.chosen) << c.name;
    std::vector<std::string> got;
    for (const auto& a : r.attempts) {
      got.push_back(a.source + ":" + a.subtype);
    }
    EXPECT_EQ(got, c.attempts) << c.name;
    EXPECT_EQ(r.offered.size(), c.offered.size());
    // When no type is accepted the caller gets the error of a refused set_input_type call, not
    // just an empty choice.
    if (!c.chosen) {
      EXPECT_EQ(e, NativeError::api("set_input_type", kInvalidArg));
    }
  }
}

// Where opening fails, with the error it gives.
TEST(Encoder, OpeningFailures) {
  // Each setup changes an otherwise empty source. The three flags stand in the order hevc,
  // hardware, high.
  struct Case {
    const char* name;
    std::function<void(ScriptedSource&)> setup;
    bool hevc;
    bool hardware;
    bool high;
    NativeError expect;
  };
  const std::vector<Case> cases = {
      {"enum h264", [](ScriptedSource& s) { s.h264_enum_error = kFail; }, false, true, false,
       NativeError::api("enum_hardware_h264", kFail)},
      {"enum hevc", [](ScriptedSource& s) { s.hevc_enum_error = kUnexpected; }, true, true, false,
       NativeError::api("enum_hardware_hevc", kUnexpected)},
      {"empty list", [](ScriptedSource&) {}, false, true, false, NativeError::unit(K::Encoding)},
      {"none activates",
       [](ScriptedSource& s) {
         // Two transforms that both fail to activate show that the search runs through the list.
         // The result is then the general Encoding error, not the kFail of a single transform.
         TransformScript t;
         t.activate_error = kFail;
         s.h264 = {t, t};
       },
       false, true, false, NativeError::unit(K::Encoding)},
      {"unlock",
       [](ScriptedSource& s) {
         TransformScript t;
         t.unlock_error = kInvalidArg;
         s.h264 = {t};
       },
       false, true, false, NativeError::api("hardware_unlock", kInvalidArg)},
      {"output type",
       [](ScriptedSource& s) {
         TransformScript t;
         t.refuse_output_types = 1;
         s.h264 = {t};
       },
       false, true, false, NativeError::api("set_h264_output", kInvalidArg)},
      {"hevc output type twice",
       [](ScriptedSource& s) {
         TransformScript t;
         // Two refusals are needed here because HEVC gets a second try at its output type; with
         // one refusal the session would open.
         t.refuse_output_types = 2;
         s.hevc = {t};
       },
       true, true, false, NativeError::api("set_hevc_output", kInvalidArg)},
      {"software create", [](ScriptedSource& s) { s.software_error = kNotImpl; }, false, false,
       false, NativeError::api("create_h264_mft", kNotImpl)},
      {"software cabac", [](ScriptedSource&) {}, false, false, true,
       NativeError::api("h264_cabac", kNotImpl)},
      {"software low latency",
       [](ScriptedSource& s) {
         TransformScript t;
         t.event_driven = false;
         // The software transform must accept low latency, and the GOP size in the next case. A
         // refusal ends the opening instead of being passed over.
         t.refuse[CodecProperty::LowLatency] = kFail;
         s.software = t;
       },
       false, false, false, NativeError::unit(K::Encoding)},
      {"software gop",
       [](ScriptedSource& s) {
         TransformScript t;
         t.event_driven = false;
         t.refuse[CodecProperty::GopSize] = kFail;
         s.software = t;
       },
       false, false, false, NativeError::unit(K::Encoding)},
      {"streaming refused",
       [](ScriptedSource& s) {
         TransformScript t;
         t.begin_error = kFail;
         s.h264 = {t};
       },
       false, true, false, NativeError::unit(K::Encoding)},
      {"no input type",
       [](ScriptedSource& s) {
         TransformScript t;
         t.accepted = {};
         s.h264 = {t};
       },
       false, true, false, NativeError::api("set_input_type", kInvalidArg)},
  };
  for (const auto& c : cases) {
    ScriptedSource src;
    c.setup(src);
    const int users = media_foundation_users();
    // The call takes high before hardware, the reverse of their order in Case. Both are bool, so a
    // swap would still compile.
    auto enc = open_encoder_session(src, c.hevc, kW, kH, policy(), true, c.high, c.hardware, false);
    ASSERT_FALSE(enc) << c.name;
    EXPECT_EQ(enc.error(), c.expect) << c.name << ": " << enc.error().debug();
    // Whatever the stage at which opening stopped, the count must be back at its earlier value.
    EXPECT_EQ(media_foundation_users(), users) << c.name;
  }
}

TEST(Encoder, HevcOutputTypeRetriedWithoutLevel) {
  ScriptedSource src;
  TransformScript t;
  t.refuse_output_types = 1;
  src.hevc = {t};
  auto enc = open_hardware_hevc(src, kW, kH, policy(), true, false);
  ASSERT_TRUE(enc) << enc.error().debug();
  // With one refusal scripted there are exactly two attempts: the first with level 153, the second
  // with no level.
  ASSERT_EQ(src.last_log->output_types.size(), 2u);
  EXPECT_EQ(src.last_log->output_types[0].level, 153u);
  EXPECT_FALSE(src.last_log->output_types[1].level);
  EXPECT_TRUE(enc->hevc());
}

TEST(Encoder, FirstActivatingTransformIsUsed) {
  ScriptedSource src;
  TransformScript bad, good;
  bad.activate_error = kFail;
  good.vendor = "VEN_8086";
  src.h264 = {bad, good};
  auto enc = open_hardware_h264(src, kW, kH, policy(), true, false, false);
  ASSERT_TRUE(enc);
  // The transform that failed to activate does not add to this count, so 1 stands for the second
  // entry alone.
  EXPECT_EQ(src.hardware_opens, 1);
  EXPECT_TRUE(enc->event_driven());
}

// Failures while encoding, and the forms of output the session repairs.
TEST(Encoder, EncodingPhases) {
  struct Case {
    const char* name;
    std::function<void(TransformScript&)> setup;
    std::optional<NativeError> expect;  // none: encodes
  };
  // The first four cases must give units that decode. OpenH264 reads start codes, so length
  // prefixes have to be replaced, and a header delivered apart from the frames has to reach the
  // stream. The rest name the error expected; a bound error carries the offending value, such as
  // profile 77 or size 0.
  const std::vector<Case> cases = {
      {"plain", [](TransformScript&) {}, std::nullopt},
      {"stream change", [](TransformScript& s) { s.stream_change_once = true; }, std::nullopt},
      {"length prefixed", [](TransformScript& s) { s.length_prefixed = true; }, std::nullopt},
      {"header out of band", [](TransformScript& s) { s.header_out_of_band = true; }, std::nullopt},
      {"input refused", [](TransformScript& s) { s.input_error = kNotAccepting; },
       NativeError::api("encode_input", kNotAccepting)},
      {"output refused", [](TransformScript& s) { s.output_error = kFail; },
       NativeError::api("encode_output", kFail)},
      {"event failure", [](TransformScript& s) { s.event_error = kUnexpected; },
       NativeError::api("hardware_event", kUnexpected)},
      {"silent", [](TransformScript& s) { s.silent = true; },
       NativeError::api("hardware_event_timeout", 0)},
      {"key frame refused",
       [](TransformScript& s) { s.refuse[CodecProperty::ForceKeyFrame] = kFail; },
       NativeError::api("force_idr", kFail)},
      {"main profile", [](TransformScript& s) { s.sps_profile = 77; },
       NativeError::bound("hardware_profile", 77)},
      {"empty output", [](TransformScript& s) { s.empty_output = true; },
       NativeError::bound("access_unit_size", 0)},
      {"output without a sample", [](TransformScript& s) { s.no_sample = true; },
       NativeError::unit(K::Encoding)},
  };
  for (const auto& c : cases) {
    ScriptedSource src;
    TransformScript s;
    c.setup(s);
    src.h264 = {s};
    auto enc = open_hardware_h264(src, kW, kH, policy(), true, false, false);
    // Opening succeeds in all these cases, so the scripted fault shows up only once frames are
    // encoded.
    ASSERT_TRUE(enc) << c.name << enc.error().debug();
    std::vector<Bytes> units;
    std::optional<NativeError> failure;
    for (int i = 0; i < 3 && !failure; ++i) {
      auto f = enc->encode_bgra_frame(picture(kW, kH, i), 1000 + i * 33'000'000ull, i == 0);
      if (!f) {
        failure = f.error();
      } else {
        EXPECT_EQ(f->key, i == 0) << c.name;
        units.push_back(f->data);
      }
    }
    // Comparing the optionals checks both directions: an expected error that does not occur fails,
    // and so does an unexpected one.
    EXPECT_EQ(failure, c.expect) << c.name << (failure ? ": " + failure->debug() : "");
    if (!c.expect) {
      EXPECT_TRUE(decodes(units)) << c.name;
    }
  }
}

TEST(Encoder, SoftwareStaleOutputAndSameTime) {
  ScriptedSource src;
  TransformScript s;
  s.event_driven = false;
  s.stale_time = true;
  src.software = s;
  auto enc = open_software_h264(src, kW, kH, policy(), true, false);
  ASSERT_TRUE(enc);
  auto f = enc->encode_bgra_frame(picture(kW, kH, 0), 10'000, true);
  ASSERT_FALSE(f);
  // Output that does not belong to the frame just sent is reported as an error, not returned as
  // that frame's data.
  EXPECT_EQ(f.error(), NativeError::api("stale_output_sample", 0));

  auto plain = open_software_h264(system_transforms(), kW, kH, policy(), true, false);
  ASSERT_TRUE(plain->encode_bgra_frame(picture(kW, kH, 0), 10'000, true));
  // The first frame was sent with time 10,000, so a second one with the same time is refused as
  // badly formed input.
  auto again = plain->encode_bgra_frame(picture(kW, kH, 1), 10'000, false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, K::Format);
  // A 64x64 NV12 frame takes 64 * 64 * 3 / 2 = 6144 bytes; this one has 6142.
  EXPECT_FALSE(plain->encode_nv12_frame(Bytes(kW * kH * 3 / 2 - 2), 20'000, false));
}

TEST(Encoder, HardwareSpsIsConstrainedAndLevelCapped) {
  ScriptedSource src;
  TransformScript s;
  s.sps_profile = 66;
  src.h264 = {s};
  auto enc = open_hardware_h264(src, kW, kH, policy(), true, false, false);
  ASSERT_TRUE(enc);
  auto f = enc->encode_bgra_frame(picture(kW, kH, 0), 1000, true);
  ASSERT_TRUE(f) << f.error().debug();
  auto ps = video_frame::extract_parameter_sets(video_frame::Codec::H264, f->data);
  ASSERT_TRUE(ps);
  // Byte 0 of the set is its NAL header, so byte 1 is the profile, byte 2 the constraint flags and
  // byte 3 the level. Bit 0x40 together with profile 66 marks Constrained Baseline, and 40 stands
  // for level 4.0.
  EXPECT_EQ(ps->sps[1], 66);
  EXPECT_NE(ps->sps[2] & 0x40, 0);
  EXPECT_LE(ps->sps[3], 40);
}

TEST(Encoder, MaxQpFollowsTheBitRateThreshold) {
  ScriptedSource src;
  src.h264 = {TransformScript{}};
  auto enc = open_hardware_h264(src, kW, kH, policy(9'000'000), true, false, false);
  ASSERT_TRUE(enc);
  auto& log = *src.last_log;
  ASSERT_TRUE(enc->capability_mask());
  // The whole mask is compared, so an extra capability bit fails the test just as a missing one
  // does.
  EXPECT_EQ(*enc->capability_mask(), kCapMaxQpSupported | kCapMaxQp38 | kCapMinQpSupported |
                                         kCapMinQp18 | kCapLayersSupported | kCapOneLayer |
                                         kCapCbrReadBack | kCapHighRate);
  EXPECT_EQ(log.set[CodecProperty::MaxQp], (std::vector<std::uint64_t>{38}));
  // The limit moves from 38 to 51 between 9 and 7 Mbit/s. Going on to 6 Mbit/s stays on the same
  // side, so nothing is written and the log still has two entries. At 9.5 Mbit/s the limit returns
  // to 38, and the buffer is set to half the rate, 4,750,000.
  ASSERT_TRUE(enc->apply_media_policy(policy(7'000'000)));
  EXPECT_EQ(log.set[CodecProperty::MaxQp].back(), 51u);
  ASSERT_TRUE(enc->apply_media_policy(policy(6'000'000)));
  EXPECT_EQ(log.set[CodecProperty::MaxQp].size(), 2u);
  ASSERT_TRUE(enc->apply_media_policy(policy(9'500'000)));
  EXPECT_EQ(log.set[CodecProperty::MaxQp].back(), 38u);
  EXPECT_EQ(enc->mean_bit_rate(), 9'500'000u);
  EXPECT_EQ(log.set[CodecProperty::BufferSize].back(), 4'750'000u);
  EXPECT_FALSE(enc->apply_media_policy(policy(9'500'000, 60)));  // CBR keeps its frame rate
}

TEST(Encoder, BoostRaisesAndRestores) {
  ScriptedSource src;
  src.h264 = {TransformScript{}};
  auto enc = open_hardware_h264(src, kW, kH, policy(30'000'000), true, false, false);
  ASSERT_TRUE(enc);
  EXPECT_TRUE(enc->boost_bit_rate(150));
  // 150 percent of 30 Mbit/s would be 45 Mbit/s; the result is held at 40. Asking again changes
  // nothing and returns false, and 100 brings back the rate of the policy.
  EXPECT_EQ(enc->mean_bit_rate(), 40'000'000u);
  EXPECT_FALSE(enc->boost_bit_rate(150));  // already in force
  EXPECT_TRUE(enc->boost_bit_rate(100));
  EXPECT_EQ(enc->mean_bit_rate(), 30'000'000u);
  auto sw = open_software_h264(system_transforms(), kW, kH, policy(), true, false);
  EXPECT_FALSE(sw->boost_bit_rate(150));
}

// The last QP in constant-QP mode is the requested one only while the
// transform's record of the frame's QP shows it in force; otherwise it is
// the QP the output sample records, or unknown without one.
TEST(Encoder, LastQpIsTheRequestedOneOnlyWhenInForce) {
  struct Case {
    const char* name;
    bool echo;
    std::optional<std::uint32_t> sample_qp;
    bool in_force, valid;
  } cases[] = {
      {"honoured", true, std::nullopt, true, true},
      {"another QP recorded", false, 51, false, true},
      {"nothing recorded", false, std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    ScriptedSource src;
    TransformScript s;
    s.vendor = "VEN_8086";
    s.echo_qp = c.echo;
    s.sample_qp = c.sample_qp;
    src.h264 = {s};
    // The last argument asks for constant-QP mode, which the scripted vendor makes available.
    // Without it there would be no controller to compare with.
    auto enc = open_hardware_h264(src, kW, kH, policy(), true, false, true);
    ASSERT_TRUE(enc) << c.name;
    ASSERT_TRUE(enc->qp_controller()) << c.name;
    for (int i = 0; i < 3; ++i) {
      auto f = enc->encode_bgra_frame(picture(kW, kH, i), 1000 + i * 33'000'000ull, i == 0);
      ASSERT_TRUE(f) << c.name << ": " << f.error().debug();
      EXPECT_EQ(enc->qp_in_force(), c.in_force) << c.name;
      EXPECT_EQ(enc->last_qp_valid(), c.valid) << c.name;
      // When no QP is recorded, last_qp() is not compared at all, since last_qp_valid() has
      // already been checked to be false.
      if (c.in_force) {
        EXPECT_EQ(enc->last_qp(), enc->qp_controller()->state().last_qp) << c.name;
      } else if (c.sample_qp) {
        EXPECT_EQ(enc->last_qp(), *c.sample_qp) << c.name;
      }
    }
  }
}

// The four blocks cover the mode states: 1 in force, 0 not tried, 2 when the rate control mode
// reads back differently, and 3 when setting the QP itself is refused. A controller exists only in
// state 1 of those checked for it.
TEST(Encoder, ConstantQpModeOnIntelOnly) {
  {
    ScriptedSource src;
    TransformScript s;
    s.vendor = "VEN_8086";
    s.echo_qp = true;
    src.h264 = {s};
    auto enc = open_hardware_h264(src, kW, kH, policy(), true, false, true);
    ASSERT_TRUE(enc);
    EXPECT_EQ(enc->qp_mode_state(), 1);
    ASSERT_TRUE(enc->qp_controller());
    auto f = enc->encode_bgra_frame(picture(kW, kH, 0), 1000, true);
    ASSERT_TRUE(f) << f.error().debug();
    EXPECT_TRUE(enc->last_qp_valid());
    EXPECT_TRUE(enc->qp_report());
  }
  {
    ScriptedSource src;
    src.h264 = {TransformScript{}};  // not Intel: QP mode is not tried
    auto enc = open_hardware_h264(src, kW, kH, policy(), true, false, true);
    EXPECT_EQ(enc->qp_mode_state(), 0);
  }
  {
    ScriptedSource src;
    TransformScript s;
    s.vendor = "VEN_8086";
    s.read_back[CodecProperty::RateControlMode] = 0;
    src.h264 = {s};
    auto enc = open_hardware_h264(src, kW, kH, policy(), true, false, true);
    EXPECT_EQ(enc->qp_mode_state(), 2);
    EXPECT_FALSE(enc->qp_controller());
  }
  {
    ScriptedSource src;
    TransformScript s;
    s.vendor = "VEN_8086";
    s.refuse[CodecProperty::EncodeQp] = kInvalidArg;
    src.h264 = {s};
    const int users = media_foundation_users();
    auto enc = open_hardware_h264(src, kW, kH, policy(), true, false, true);
    ASSERT_TRUE(enc);
    EXPECT_EQ(enc->qp_mode_state(), 3);
    EXPECT_FALSE(enc->qp_controller());
    // After the refusal the transform is opened a second time without the mode. The user count
    // still rises by just one, so the first opening must have released its share.
    EXPECT_EQ(src.hardware_opens, 2);
    EXPECT_EQ(media_foundation_users(), users + 1);
  }
}

TEST(Encoder, IntraOnlyForcesEveryFrame) {
  ScriptedSource src;
  src.h264 = {TransformScript{}};
  auto enc = open_hardware_h264(src, kW, kH, policy(), false, false, false);
  ASSERT_TRUE(enc);
  for (int i = 0; i < 3; ++i) {
    auto f = enc->encode_bgra_frame(picture(kW, kH, i), 1000 + i * 1000ull, false);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->key);
  }
  EXPECT_EQ(src.last_log->set[CodecProperty::GopSize], (std::vector<std::uint64_t>{1}));
  // No call asked for a key frame, yet the request is sent for each of the three frames in
  // addition to the GOP size of 1. A later policy change is refused in this mode.
  EXPECT_EQ(src.last_log->set[CodecProperty::ForceKeyFrame].size(), 3u);
  EXPECT_FALSE(enc->apply_media_policy(policy(3'000'000)));
}

}  // namespace
}  // namespace ostrel::windows_native
