/*
 * Tests the Annex B helpers on H.264 units: which units pass as key or delta units, how encoder
 * output is normalised, and which code explains a refused key unit. Tables of named cases drive
 * most of it, built with the unit helpers so that a case usually differs from a good unit in one
 * point. The last part compares the splitter and the start code scanners with plain byte-by-byte
 * loops on pseudo-random data.
 */
#include "ostrel/video-frame/annexb.hpp"

#include <gtest/gtest.h>

#include "../src/hevc_internal.hpp"
#include "units.hpp"

namespace ostrel::video_frame {
namespace {

using namespace test;

struct Case {
  const char* name;
  Bytes unit;
  bool valid;
};

// Grows the last slice with 0x55 up to total bytes. The filler holds no zeros, so it cannot form a
// start code and the unit count stays at three; only the size limit is put to the test.
Bytes sized_key(std::size_t total) {
  Bytes u = annexb({h264_sps(), h264_pps(), h264_idr()});
  u.resize(total, 0x55);
  return u;
}

// Appends count copies of one unit, each behind its own start code. The head's units count towards
// the limit too: SPS and PPS plus 62 slices make 64 units.
Bytes many(const Bytes& head, const Bytes& repeated, std::size_t count) {
  Bytes out = head;
  for (std::size_t i = 0; i < count; ++i) {
    Bytes one = annexb({repeated});
    out.insert(out.end(), one.begin(), one.end());
  }
  return out;
}

TEST(H264KeyCheck, Table) {
  const Bytes three = annexb({h264_sps(), h264_pps(), h264_idr()}, true);
  // Several cases sit on both sides of a limit. The 16-byte unit is 7 + 5 + 4 bytes with
  // three-byte start codes; the 15-byte one lacks a zero in its last start code, so the slice is
  // no unit of its own either. Level 40 passes and 41 does not, 64 units pass and 65 do not.
  // Profile 66 needs flag 0x40, and profile 100 needs 0x08 and 0x04 together, hence 0x0c.
  const std::vector<Case> cases = {
      {"sps pps idr", h264_key_unit(), true},
      {"three-byte start codes", three, true},
      {"16 bytes", annexb({nal({0x67, 66, 0x40, 30}), nal({0x68, 1}), nal({0x65})}, true), true},
      {"15 bytes", Bytes{0, 0, 1, 0x67, 66, 0x40, 30, 0, 0, 1, 0x68, 1, 0, 1, 0x65}, false},
      {"2 MiB", sized_key(kMaxAccessUnit), true},
      {"2 MiB + 1", sized_key(kMaxAccessUnit + 1), false},
      {"high with only set5", annexb({h264_sps(100, 0x04), h264_pps(), h264_idr()}), false},
      {"high with set4 and set5", annexb({h264_sps(100, 0x0c), h264_pps(), h264_idr()}), true},
      {"level 41", annexb({h264_sps(66, 0x40, 41), h264_pps(), h264_idr()}), false},
      {"baseline level 40", annexb({h264_sps(66, 0x40, 40), h264_pps(), h264_idr()}), true},
      {"baseline without set1", annexb({h264_sps(66, 0x00), h264_pps(), h264_idr()}), false},
      {"main", annexb({h264_sps(77, 0x40), h264_pps(), h264_idr()}), false},
      {"sei after idr", annexb({h264_sps(), h264_pps(), h264_idr(), h264_sei()}), false},
      {"sei sps sei pps idr idr",
       annexb({h264_sei(), h264_sps(), h264_sei(), h264_pps(), h264_idr(), h264_idr()}), true},
      {"aud first", annexb({h264_aud(), h264_sps(), h264_pps(), h264_idr()}), true},
      {"second sps", annexb({h264_sps(), h264_sps(), h264_pps(), h264_idr()}), false},
      {"second pps", annexb({h264_sps(), h264_pps(), h264_pps(), h264_idr()}), false},
      {"pps before sps", annexb({h264_pps(), h264_sps(), h264_idr()}), false},
      {"idr before pps", annexb({h264_sps(), h264_idr(), h264_pps(), h264_idr()}), false},
      {"no idr", annexb({h264_sps(), h264_pps(), h264_sei(), h264_sei()}), false},
      {"non-idr slice", annexb({h264_sps(), h264_pps(), h264_slice()}), false},
      {"empty nal", annexb({h264_sps(), h264_pps(), Bytes{}, h264_idr()}), false},
      {"forbidden bit", annexb({h264_sps(), h264_pps(), nal({0xe5, 1, 2, 3})}), false},
      {"no start code", Bytes(40, 0x65), false},
      {"sps of 3 bytes", annexb({nal({0x67, 66, 0x40}), h264_pps(), h264_idr()}), false},
      {"64 units", many(annexb({h264_sps(), h264_pps()}), h264_idr(), 62), true},
      {"65 units", many(annexb({h264_sps(), h264_pps()}), h264_idr(), 63), false},
  };
  for (const Case& c : cases) {
    auto sets = extract_parameter_sets(Codec::H264, c.unit);
    EXPECT_EQ(sets.has_value(), c.valid) << c.name;
  }
}

TEST(H264KeyCheck, GivesParameterSetsWithoutStartCodes) {
  auto sets = extract_parameter_sets(Codec::H264, h264_key_unit());
  ASSERT_TRUE(sets);
  // H.264 has no VPS, so that field must stay empty instead of holding some other unit.
  EXPECT_TRUE(sets->vps.empty());
  EXPECT_EQ(sets->sps, h264_sps());
  EXPECT_EQ(sets->pps, h264_pps());
  EXPECT_EQ(sets->codec, Codec::H264);
}

TEST(H264DeltaCheck, Table) {
  // The smallest good unit is 5 bytes: a three-byte start code, the header byte and one byte of
  // slice data. A slice with a header only is refused even when a good slice follows it. SEI and
  // AUD may come before the slices, but SEI may not follow them.
  const std::vector<Case> cases = {
      {"slice", annexb({h264_slice()}), true},
      {"sei slice slice", annexb({h264_sei(), h264_slice(), h264_slice()}), true},
      {"aud slice", annexb({h264_aud(), h264_slice()}), true},
      {"slice then sei", annexb({h264_slice(), h264_sei()}), false},
      {"with sps", annexb({h264_sps(), h264_slice()}), false},
      {"idr", annexb({h264_idr()}), false},
      {"no slice", annexb({h264_sei()}), false},
      {"4 bytes", Bytes{0, 0, 1, 0x41}, false},
      {"5 bytes", Bytes{0, 0, 1, 0x41, 0x9a}, true},
      {"one-byte nal", annexb({nal({0x41}), h264_slice()}), false},
      {"64 slices", many({}, h264_slice(), 64), true},
      {"65 slices", many({}, h264_slice(), 65), false},
  };
  for (const Case& c : cases) {
    // The check returns an error when it fails, so the result is negated to compare it with valid.
    EXPECT_EQ(!check_delta_unit(Codec::H264, c.unit), c.valid) << c.name;
  }
}

TEST(H264Normalize, KeepsSlicesAndFirstParameterSets) {
  // Trailing zeros on a unit that another start code follows are dropped.
  Bytes padded_idr = h264_idr();
  padded_idr.insert(padded_idr.end(), {0, 0});
  // The last unit here is nothing but zeros. The start code of the tail appended below follows it,
  // so its zeros are dropped and no unit remains.
  Bytes in =
      annexb({h264_aud(), h264_sps(), h264_pps(), padded_idr, h264_idr(), Bytes{0, 0, 0}}, true);
  Bytes tail = h264_slice();
  // These zeros end the whole input with no start code after them, so they must survive, unlike
  // the ones on padded_idr.
  tail.insert(tail.end(), {0, 0});
  Bytes last = annexb({tail});
  in.insert(in.end(), last.begin(), last.end());
  const Bytes out = normalize_annexb(Codec::H264, in);
  // The input uses three-byte start codes and the expected value the helper's default form, so
  // this also covers the rewriting of start codes. The AUD is gone, both IDR slices remain.
  EXPECT_EQ(out, annexb({h264_sps(), h264_pps(), h264_idr(), h264_idr(), tail}));

  // The second SPS differs from the first, so the result shows which one is kept: the first, as in
  // h264_key_unit.
  const Bytes dup = annexb({h264_sps(), h264_sps(100, 0x0c), h264_pps(), h264_pps(), h264_idr()});
  EXPECT_EQ(normalize_annexb(Codec::H264, dup), h264_key_unit());
}

TEST(H264Normalize, LeavesOtherDataAlone) {
  EXPECT_TRUE(normalize_annexb(Codec::H264, {}).empty());
  // There is a start code at offset 1, but the data does not begin with one, so it must come back
  // byte for byte.
  const Bytes raw = {0x65, 0x00, 0x00, 0x01, 0x41};
  EXPECT_EQ(normalize_annexb(Codec::H264, raw), raw);
}

TEST(H264Normalize, DeltaFromEncoderDropsParameterSets) {
  const Bytes in = annexb({h264_sps(), h264_pps(), h264_slice()}, true);
  auto d = delta_unit_from_encoder(Codec::H264, in);
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, annexb({h264_slice()}));
  // With the parameter sets dropped an IDR slice is left, which is not allowed in a delta unit, so
  // no value comes back.
  EXPECT_FALSE(delta_unit_from_encoder(Codec::H264, h264_key_unit()));
}

TEST(H264Classify, Table) {
  const Bytes sps_pps = annexb({h264_sps(), h264_pps()});
  struct C {
    const char* name;
    Bytes config;
    Bytes sample;
    std::uint8_t code;
  };
  // Cases with two faults fix which one is reported. A wrong level wins over wrong profile flags:
  // flags 0 with level 41 gives 8, not 4. A missing SPS gives 3 when there is an IDR slice and 10
  // when there is none. The config fills in for a sample without an SPS: in the last case the
  // profile 77 that gives 5 comes from the config alone. The many units case has 2 + 63 = 65
  // units, one over the limit.
  const std::vector<C> cases = {
      {"passes", {}, h264_key_unit(), 0},
      {"passes with annexb config", sps_pps, annexb({h264_idr()}), 0},
      {"empty", {}, {}, 1},
      {"short", {}, {0, 0}, 2},
      {"not annexb", {}, {1, 2, 3, 4}, 2},
      {"bare start code", {}, {0, 0, 1}, 9},
      {"no slice", {}, annexb({h264_sps(), h264_pps()}), 9},
      {"no sps with idr", {}, annexb({h264_pps(), h264_idr()}), 3},
      {"no sps without idr", {}, annexb({h264_pps(), h264_slice()}), 10},
      {"baseline flags", {}, annexb({h264_sps(66, 0), h264_pps(), h264_idr()}), 4},
      {"baseline flags level", {}, annexb({h264_sps(66, 0, 41), h264_pps(), h264_idr()}), 8},
      {"main", {}, annexb({h264_sps(77), h264_pps(), h264_idr()}), 5},
      {"other profile", {}, annexb({h264_sps(88), h264_pps(), h264_idr()}), 7},
      {"high flags", {}, annexb({h264_sps(100, 0x08), h264_pps(), h264_idr()}), 6},
      {"high flags level", {}, annexb({h264_sps(100, 0x08, 42), h264_pps(), h264_idr()}), 8},
      {"level", {}, annexb({h264_sps(100, 0x0c, 50), h264_pps(), h264_idr()}), 8},
      {"many units", {}, many(annexb({h264_sps(), h264_pps()}), h264_idr(), 63), 13},
      {"no pps", {}, annexb({h264_sps(), h264_idr()}), 12},
      {"idr mixed", {}, annexb({h264_sps(), h264_pps(), h264_idr(), h264_slice()}), 14},
      {"layout", {}, annexb({h264_sps(), h264_pps(), h264_idr(), h264_sei()}), 10},
      {"i not idr", {}, annexb({h264_sps(), h264_pps(), h264_slice()}), 11},
      {"sps from config", annexb({h264_sps(77)}), annexb({h264_pps(), h264_idr()}), 5},
  };
  for (const C& c : cases) {
    EXPECT_EQ(classify_key_failure(Codec::H264, c.config, c.sample), c.code) << c.name;
  }
  EXPECT_STREQ(key_failure_tag(13), "au_many_units");
  EXPECT_STREQ(key_failure_tag(15), "au_hevc_picture");
}

TEST(H264SpsProfile, FindsFirstSps) {
  // The SPS is found wherever it stands, even after a slice. A unit that ends right after the SPS
  // header byte has no profile to read and gives no value.
  EXPECT_EQ(h264_sps_profile(h264_key_unit()), 66);
  EXPECT_EQ(h264_sps_profile(annexb({h264_idr(), h264_sps(100, 0x0c)})), 100);
  EXPECT_FALSE(h264_sps_profile(Bytes{0, 0, 1, 0x67}));
  EXPECT_FALSE(h264_sps_profile(annexb({h264_idr()})));
}

}  // namespace
}  // namespace ostrel::video_frame

namespace ostrel::video_frame {
namespace {

// The splitter against a byte-by-byte reading of the rules, on random data
// full of zero runs and start codes (also across the scanner's 64-byte steps).
std::vector<Bytes> naive_split(const Bytes& d) {
  std::vector<Bytes> out;
  // start_code_at gives the length of the start code at a position, or 0. Data that does not begin
  // with one has no units at all.
  std::size_t pos = start_code_at(d, 0);
  if (pos == 0) {
    return out;
  }
  std::size_t begin = pos;
  for (std::size_t q = pos; q <= d.size(); ++q) {
    const std::size_t sc = q < d.size() ? start_code_at(d, q) : 0;
    // The loop runs one step past the last byte, so that the end of the data closes the last unit
    // just as a start code does; start_code_at is not asked at that position.
    if (q == d.size() || sc != 0) {
      out.emplace_back(d.begin() + static_cast<long>(begin), d.begin() + static_cast<long>(q));
      if (q == d.size()) {
        break;
      }
      begin = q + sc;
      // The loop's ++q brings q back to begin, so a start code directly after another is seen and
      // yields an empty unit. For 00 00 01 00 00 01 the result is two empty units, [3,3) and
      // [6,6).
      q = begin - 1;
    }
  }
  return out;
}

TEST(AnnexBSplit, MatchesByteByByteReading) {
  // A fixed seed makes each run see the same data, so a round number in a failure message can be
  // reproduced. The generator wraps at 64 bits, and its upper bits are used because the low ones
  // repeat after short periods.
  std::uint64_t seed = 99;
  const auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(seed >> 33);
  };
  for (int round = 0; round < 3000; ++round) {
    Bytes d = {0, 0, 1};
    const std::size_t len = 1 + next() % 400;
    while (d.size() < len) {
      // Of 16 values, two insert a start code, three a single zero and eleven a random byte. Lone
      // zeros next to start codes produce the longer zero runs. The last insert may take the data
      // up to three bytes past len.
      const std::uint32_t r = next() % 16;
      if (r == 0) {
        d.insert(d.end(), {0, 0, 1});
      } else if (r == 1) {
        d.insert(d.end(), {0, 0, 0, 1});
      } else if (r < 5) {
        d.push_back(0);
      } else {
        d.push_back(static_cast<std::uint8_t>(next()));
      }
    }
    const std::vector<Bytes> want = naive_split(d);
    NalList nals;
    const bool ok = split_annexb(d, nals);
    // Too many units must make the splitter fail; there is then no list to compare, and the round
    // ends here.
    ASSERT_EQ(ok, want.size() <= kMaxNalUnits) << round;
    if (!ok) {
      continue;
    }
    ASSERT_EQ(nals.count, want.size()) << round;
    for (std::size_t i = 0; i < nals.count; ++i) {
      ASSERT_EQ(Bytes(nals.units[i].begin(), nals.units[i].end()), want[i]) << round << " " << i;
    }
    // The classifier's three-byte scan finds every 00 00 01.
    std::size_t codes = 0;
    // The bound leaves out a start code in the last three bytes, since no header byte follows it
    // from which a type could be read. For the bare 00 00 01 the count is 0.
    for (std::size_t i = 0; i + 3 < d.size(); ++i) {
      codes += (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && true) ? 1 : 0;
    }
    std::size_t listed = scan_hevc_nal_types(d).size();
    EXPECT_EQ(listed, codes) << round;
    // Both scanner forms find the first 00 00 01 from every position.
    for (std::size_t from = 0; from < d.size(); from += 7) {
      // Stays at d.size() when there is no start code at or after from, which is the value the
      // scanners must give for nothing found.
      std::size_t want_at = d.size();
      for (std::size_t i = from; i + 2 < d.size(); ++i) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
          want_at = i;
          break;
        }
      }
      ASSERT_EQ(detail::find_three_byte_code_with(detail::ScanKind::Sse2, d, from), want_at);
      ASSERT_EQ(detail::find_three_byte_code_with(detail::ScanKind::Avx2, d, from), want_at);
    }
  }
}

}  // namespace
}  // namespace ostrel::video_frame
