/*
 * Tests the HEVC side of the Annex B helpers: the key and delta checks, normalising, the type scan
 * and the failure codes. The key check wants VPS, SPS and PPS in this order before the slices, and
 * the tables break one such rule at a time. Expected codes and units are written out per case, so
 * a change of the rules has to be made here as well.
 */
#include <gtest/gtest.h>

#include "ostrel/video-frame/annexb.hpp"
#include "units.hpp"

namespace ostrel::video_frame {
namespace {

using namespace test;

struct Case {
  const char* name;
  Bytes unit;
  bool valid;
};

TEST(HevcKeyCheck, Table) {
  // The first byte given to hevc_sps carries tier and profile: 0x01 passes, 0x02 is another
  // profile, and 0x21 is 0x01 with the tier bit 0x20 set. Levels 1 to 156 are the range probed:
  // 156 passes, 157 and 0 do not. In a slice the top bit, 0x80, marks the first slice of a
  // picture, so it must be set on the first and clear on later ones. The lone byte 0x26 does name
  // type 19, as 0x26 >> 1 = 19, but half of the two-byte header is missing.
  const std::vector<Case> cases = {
      {"vps sps pps idr", hevc_key_unit(), true},
      {"aud first", annexb({hevc_unit(35, {0x50}), hevc_vps(), hevc_sps(), hevc_pps(), hevc_idr()}),
       true},
      {"prefix sei first and between",
       annexb({hevc_unit(39, {1, 2}), hevc_vps(), hevc_unit(39, {1}), hevc_sps(), hevc_pps(),
               hevc_idr()}),
       true},
      {"two slices", annexb({hevc_vps(), hevc_sps(), hevc_pps(), hevc_idr(), hevc_idr(19, false)}),
       true},
      {"suffix sei after slice",
       annexb({hevc_vps(), hevc_sps(), hevc_pps(), hevc_idr(), hevc_unit(40, {1, 2})}), true},
      {"idr n_lp", annexb({hevc_vps(), hevc_sps(), hevc_pps(), hevc_idr(20)}), true},
      {"main 10", annexb({hevc_vps(), hevc_sps(0x02), hevc_pps(), hevc_idr()}), false},
      {"tier high", annexb({hevc_vps(), hevc_sps(0x21), hevc_pps(), hevc_idr()}), false},
      {"level 156", annexb({hevc_vps(), hevc_sps(0x01, 156), hevc_pps(), hevc_idr()}), true},
      {"level 157", annexb({hevc_vps(), hevc_sps(0x01, 157), hevc_pps(), hevc_idr()}), false},
      {"level 0", annexb({hevc_vps(), hevc_sps(0x01, 0), hevc_pps(), hevc_idr()}), false},
      {"19 then 20",
       annexb({hevc_vps(), hevc_sps(), hevc_pps(), hevc_idr(19), hevc_idr(20, false)}), false},
      {"second slice with first flag",
       annexb({hevc_vps(), hevc_sps(), hevc_pps(), hevc_idr(), hevc_idr()}), false},
      {"first slice without flag",
       annexb({hevc_vps(), hevc_sps(), hevc_pps(), hevc_idr(19, false)}), false},
      {"sps first", annexb({hevc_sps(), hevc_vps(), hevc_pps(), hevc_idr()}), false},
      {"no vps", annexb({hevc_unit(39, {1}), hevc_sps(), hevc_pps(), hevc_idr()}), false},
      {"second vps", annexb({hevc_vps(), hevc_vps(), hevc_sps(), hevc_pps(), hevc_idr()}), false},
      {"cra", annexb({hevc_vps(), hevc_sps(), hevc_pps(), hevc_unit(21, {0x80}, 1, 6)}), false},
      {"trailing picture", annexb({hevc_vps(), hevc_sps(), hevc_pps(), hevc_trail()}), false},
      {"pps after slice", annexb({hevc_vps(), hevc_sps(), hevc_pps(), hevc_idr(), hevc_pps()}),
       false},
      {"suffix sei before slice",
       annexb({hevc_vps(), hevc_sps(), hevc_pps(), hevc_unit(40, {1, 2}), hevc_idr()}), false},
      {"temporal id 2 slice",
       annexb({hevc_vps(), hevc_sps(), hevc_pps(), hevc_unit(19, {0x80}, 2, 6)}), false},
      {"layer id", annexb({hevc_vps(), hevc_sps(), hevc_pps(), hevc_unit(19, {0x80}, 0x09, 6)}),
       false},
      {"temporal id plus one 0",
       annexb({hevc_vps(), hevc_sps(), hevc_pps(), hevc_unit(19, {0x80}, 0, 6)}), false},
      {"one-byte header", annexb({hevc_vps(), hevc_sps(), hevc_pps(), Bytes{0x26}, hevc_idr()}),
       false},
      {"no slice", annexb({hevc_vps(), hevc_sps(), hevc_pps()}), false},
      {"sps without 13 bytes",
       annexb({hevc_vps(), hevc_unit(33, {1, 1, 0x60, 0, 0, 0}), hevc_pps(), hevc_idr()}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extract_parameter_sets(Codec::Hevc, c.unit).has_value(), c.valid) << c.name;
  }
}

TEST(HevcKeyCheck, ProfileReadingSkipsEmulationPrevention) {
  // 00 00 03 inside the profile bytes: the 03 is not counted.
  Bytes sps = hevc_unit(33, {0x01, 0x01, 0x00, 0x00, 0x03, 0x00, 0x00, 0x90, 0x00, 0x00, 0x03, 0x00,
                             0x00, 0x00, 93, 0xa0});
  // Without the two 03 bytes the level is at offset 14 of the unit, after 2 header bytes, 1 byte,
  // the profile byte, 4 and 6 more, and reads 93. Were they counted, offset 14 would hold a 0, and
  // level 0 is refused.
  auto sets =
      extract_parameter_sets(Codec::Hevc, annexb({hevc_vps(), sps, hevc_pps(), hevc_idr()}));
  ASSERT_TRUE(sets);
  // The skipping is for reading only; the stored SPS keeps its 03 bytes, as a decoder expects
  // them.
  EXPECT_EQ(sets->sps, sps);
  EXPECT_EQ(sets->vps, hevc_vps());
  EXPECT_EQ(sets->codec, Codec::Hevc);
}

TEST(HevcDeltaCheck, Table) {
  // Prefix SEI (39) belongs before the slices and suffix SEI (40) after them, and an AUD (35) may
  // only be the first unit. All slices share one type, so 1 followed by 0 is refused. The last
  // case is a header of two bytes with no slice data behind it.
  const std::vector<Case> cases = {
      {"trail", annexb({hevc_trail()}), true},
      {"trail_n", annexb({hevc_trail(0)}), true},
      {"aud prefix-sei trail trail suffix-sei",
       annexb({hevc_unit(35, {0x50}), hevc_unit(39, {1}), hevc_trail(), hevc_trail(1, false),
               hevc_unit(40, {1})}),
       true},
      {"suffix sei before slice", annexb({hevc_unit(40, {1}), hevc_trail()}), false},
      {"prefix sei after slice", annexb({hevc_trail(), hevc_unit(39, {1})}), false},
      {"aud not first", annexb({hevc_unit(39, {1}), hevc_unit(35, {0x50}), hevc_trail()}), false},
      {"first without flag", annexb({hevc_trail(1, false)}), false},
      {"second with flag", annexb({hevc_trail(), hevc_trail()}), false},
      {"mixed types", annexb({hevc_trail(1), hevc_trail(0, false)}), false},
      {"idr", annexb({hevc_idr()}), false},
      {"vps", annexb({hevc_vps(), hevc_trail()}), false},
      {"no slice", annexb({hevc_unit(39, {1})}), false},
      {"two-byte slice", annexb({hevc_unit(1, {})}), false},
  };
  for (const Case& c : cases) {
    // An error value means refused, hence the negation.
    EXPECT_EQ(!check_delta_unit(Codec::Hevc, c.unit), c.valid) << c.name;
  }
}

TEST(HevcNormalize, KeepsPicturesAndFirstParameterSets) {
  const Bytes in = annexb({hevc_unit(35, {0x50}), hevc_vps(), hevc_vps(), hevc_sps(), hevc_pps(),
                           hevc_unit(39, {1}), hevc_pps(), hevc_idr(), hevc_unit(40, {1})},
                          true);
  // The AUD, both SEI units and the second VPS and PPS are gone, and the three-byte start codes
  // are replaced by the helper's default form.
  EXPECT_EQ(normalize_annexb(Codec::Hevc, in), hevc_key_unit());
  // check_delta_unit refuses a unit with parameter sets, so this passes only because they are
  // removed before the check.
  const Bytes delta = annexb({hevc_vps(), hevc_sps(), hevc_pps(), hevc_trail()}, true);
  auto d = delta_unit_from_encoder(Codec::Hevc, delta);
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, annexb({hevc_trail()}));
}

TEST(HevcScan, ListsTypesByThreeByteCodes) {
  // The types come in stream order, here VPS, SPS, PPS and the IDR slice. A longer start code is
  // found by its last three bytes and must not be listed twice.
  EXPECT_EQ(scan_hevc_nal_types(hevc_key_unit()), (std::vector<std::uint8_t>{32, 33, 34, 19}));
}

TEST(HevcClassify, Table) {
  struct C {
    const char* name;
    Bytes config;
    Bytes sample;
    std::uint8_t code;
  };
  // Used in both roles: as config it completes a sample that has only an IDR slice, and as a
  // sample of its own it has no slice and gives 9.
  const Bytes params = annexb({hevc_vps(), hevc_sps(), hevc_pps()});
  // The order of the checks shows in cases with more than one fault. The type 9 picture comes
  // without any parameter sets, yet gives 16 and not a code for the missing SPS, so picture types
  // are looked at first. A trailing picture alone gives 11, but together with an IDR slice 14. The
  // layout case has all the units it needs, with SPS before VPS, and so falls to the general code
  // 10.
  const std::vector<C> cases = {
      {"passes", {}, hevc_key_unit(), 0},
      {"passes with config", params, annexb({hevc_idr()}), 0},
      {"empty", {}, {}, 1},
      {"not annexb", {}, {9, 9, 9, 9}, 2},
      {"no slice", {}, params, 9},
      {"cra", {}, annexb({hevc_vps(), hevc_sps(), hevc_pps(), hevc_unit(21, {0x80}, 1, 6)}), 15},
      {"other picture", {}, annexb({hevc_unit(9, {0x80}, 1, 6)}), 16},
      {"no sps with idr", {}, annexb({hevc_vps(), hevc_pps(), hevc_idr()}), 3},
      {"no sps no idr", {}, annexb({hevc_unit(39, {1}), hevc_trail(), hevc_unit(39, {1})}), 10},
      {"main 10", {}, annexb({hevc_vps(), hevc_sps(0x02), hevc_pps(), hevc_idr()}), 5},
      {"level", {}, annexb({hevc_vps(), hevc_sps(0x01, 180), hevc_pps(), hevc_idr()}), 8},
      {"sps without idr", {}, annexb({hevc_vps(), hevc_sps(), hevc_pps(), hevc_trail()}), 11},
      {"no pps", {}, annexb({hevc_vps(), hevc_sps(), hevc_idr()}), 12},
      {"idr and trail",
       {},
       annexb({hevc_vps(), hevc_sps(), hevc_pps(), hevc_idr(), hevc_trail()}),
       14},
      {"layout", {}, annexb({hevc_sps(), hevc_vps(), hevc_pps(), hevc_idr()}), 10},
  };
  for (const C& c : cases) {
    // The name in the message is what identifies a failing row, as the loop goes on after a
    // mismatch.
    EXPECT_EQ(classify_key_failure(Codec::Hevc, c.config, c.sample), c.code) << c.name;
  }
}

}  // namespace
}  // namespace ostrel::video_frame
