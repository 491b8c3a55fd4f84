// The remote-screen window's pure rules: the picture downscale, the window
// sizes and the status texts.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/client_ui/windows/remote_screen/downscale.hpp"
#include "ostrel/client_ui/windows/remote_screen/power_request_rules.hpp"
#include "ostrel/client_ui/windows/remote_screen/status_texts.hpp"
#include "ostrel/client_ui/windows/remote_screen/top_bar_layout.hpp"
#include "ostrel/client_ui/windows/remote_screen/window_size.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace rs = ostrel::client_ui::remote_screen;

namespace {

// The outer index is the destination pixel and the inner one its taps, so the order of the taps is
// checked as well as their values. Source indices must match exactly; weights get a small
// tolerance because thirds have no exact float form.
void expect_weights(const std::vector<std::vector<rs::AreaWeight>>& got,
                    const std::vector<std::vector<rs::AreaWeight>>& want) {
  // Both size checks are fatal because the loops index want with got's bounds. A fatal failure
  // here leaves only this helper, so the calling test goes on with its next statement.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].size(), want[i].size()) << "index " << i;
    for (std::size_t k = 0; k < got[i].size(); ++k) {
      EXPECT_EQ(got[i][k].source, want[i][k].source) << "index " << i << " tap " << k;
      EXPECT_NEAR(got[i][k].weight, want[i][k].weight, 1e-6) << "index " << i << " tap " << k;
    }
  }
}

// The area average computed directly in double precision.
std::vector<std::uint8_t> reference_downscale(const std::vector<std::uint8_t>& src, int sw, int sh,
                                              int dw, int dh) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(dw * dh * 4));
  // Source pixels per destination pixel on each axis; 3 to 2 gives 1.5, so a destination pixel may
  // cover part of a source pixel.
  const double sx = double(sw) / dw, sy = double(sh) / dh;
  for (int y = 0; y < dh; ++y) {
    for (int x = 0; x < dw; ++x) {
      for (int c = 0; c < 4; ++c) {
        double sum = 0.0;
        for (int j = 0; j < sh; ++j) {
          // The overlap of source row j, [j, j + 1], with the span of destination row y, [y * sy,
          // (y + 1) * sy], cut off at 0 when they don't meet. With 3 rows to 2, row y = 0 spans 0
          // to 1.5 and takes 1 of row 0, 0.5 of row 1 and 0 of row 2.
          const double wy =
              std::max(0.0, std::min(j + 1.0, (y + 1) * sy) - std::max(double(j), y * sy));
          // A source row outside the span has wy = 0 and adds nothing, so the condition skips its
          // whole column loop.
          for (int i = 0; i < sw && wy > 0; ++i) {
            const double wx =
                std::max(0.0, std::min(i + 1.0, (x + 1) * sx) - std::max(double(i), x * sx));
            sum += wx * wy * src[static_cast<std::size_t>((j * sw + i) * 4 + c)];
          }
        }
        // The overlaps of one destination pixel add up to sx * sy, so this division turns the sum
        // into an average. lround takes halves away from zero: 127.5 becomes 128.
        out[static_cast<std::size_t>((y * dw + x) * 4 + c)] =
            static_cast<std::uint8_t>(std::lround(sum / (sx * sy)));
      }
    }
  }
  return out;
}

}  // namespace

TEST(RemoteScreenDownscale, WeightsCoverEachSpanExactly) {
  // Halving: each destination pixel spans two whole source pixels, which get 1/2 each.
  expect_weights(rs::area_weights(4, 2), {{{0, 0.5f}, {1, 0.5f}}, {{2, 0.5f}, {3, 0.5f}}});
  // Each span is 1.5 source pixels wide. The first takes all of pixel 0 (1 / 1.5 = 2/3) and half
  // of pixel 1 (0.5 / 1.5 = 1/3); the second mirrors it, so pixel 1 appears in both lists.
  expect_weights(rs::area_weights(3, 2),
                 {{{0, 2.0f / 3}, {1, 1.0f / 3}}, {{1, 1.0f / 3}, {2, 2.0f / 3}}});
  // At equal sizes every pixel has a single tap of weight 1, without zero-weight neighbours.
  expect_weights(rs::area_weights(5, 5), {{{0, 1}}, {{1, 1}}, {{2, 1}}, {{3, 1}}, {{4, 1}}});
  // Ratios of 2.4 and 7/3, where the span edges cut through source pixels. Only properties are
  // checked here: no tap without a share, and weights that add up to 1, since any other sum would
  // brighten or darken the picture.
  for (const auto& [src, dst] :
       std::vector<std::pair<int, int>>{{3840, 1600}, {2160, 900}, {7, 3}}) {
    for (const auto& list : rs::area_weights(src, dst)) {
      float sum = 0;
      for (const auto& w : list) {
        EXPECT_GT(w.weight, 0.0f);
        sum += w.weight;
      }
      EXPECT_NEAR(sum, 1.0f, 1e-5) << src << " -> " << dst;
    }
  }
}

TEST(RemoteScreenDownscale, AveragesPixelsByTheirShare) {
  // src and want hold four bytes a pixel, row by row. The fourth byte is averaged like the other
  // three and does not weight them: in the first case 255 and 1 give 128, while the colours beside
  // them are plain averages too.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> src;
    int sw, sh, dw, dh;
    std::vector<std::uint8_t> want;
  };
  // The expected bytes can be worked out by hand. In "3x1 to 2x1" the left pixel is 0 * 2/3 + 90 *
  // 1/3 = 30 and the right one 90 * 1/3 + 180 * 2/3 = 150. In "4x2 to 2x1" the left block is (0 +
  // 255 + 255 + 0) / 4 = 127.5, so 128, and the right one (10 + 12 + 30 + 32) / 4 = 21.
  const std::vector<Case> cases{
      {"4x1 to 2x1 averages pairs",
       {10, 20, 30, 40, 30, 40, 50, 60, 0, 0, 0, 255, 100, 200, 255, 1},
       4,
       1,
       2,
       1,
       {20, 30, 40, 50, 50, 100, 128, 128}},
      {"3x1 to 2x1 weighs 2/3 and 1/3",
       {0, 0, 0, 0, 90, 90, 90, 90, 180, 180, 180, 180},
       3,
       1,
       2,
       1,
       {30, 30, 30, 30, 150, 150, 150, 150}},
      {"1x4 to 1x2 vertically",
       {0, 0, 0, 0, 2, 2, 2, 2, 255, 255, 255, 255, 255, 255, 255, 255},
       1,
       4,
       1,
       2,
       {1, 1, 1, 1, 255, 255, 255, 255}},
      {"same size copies", {1, 2, 3, 4, 5, 6, 7, 8}, 2, 1, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8}},
      // Both axes reduced: halves round away from zero here too.
      {"4x2 to 2x1 averages blocks of four",
       {0,   0,   0,   0,   255, 255, 255, 255, 10, 20, 30, 40, 12, 22, 32, 42,
        255, 255, 255, 255, 0,   0,   0,   0,   30, 40, 50, 60, 32, 42, 52, 62},
       4,
       2,
       2,
       1,
       {128, 128, 128, 128, 21, 31, 41, 51}},
      {"3x3 to 2x2 weighs 2/3 and 1/3 on both axes",
       {0,  0,  0,   0,   90,  90,  90, 90, 180, 180, 180, 180, 0,  0,  0,   0,   90,  90,
        90, 90, 180, 180, 180, 180, 0,  0,  0,   0,   90,  90,  90, 90, 180, 180, 180, 180},
       3,
       3,
       2,
       2,
       {30, 30, 30, 30, 150, 150, 150, 150, 30, 30, 30, 30, 150, 150, 150, 150}},
  };
  for (const Case& c : cases) {
    // Compared byte for byte, with no allowance of 1 as in the pseudo-random comparisons below, so
    // the rounding of halves is pinned here.
    EXPECT_EQ(rs::downscale_rgba_area(c.src, c.sw, c.sh, c.dw, c.dh), c.want) << c.name;
  }
}

// Averaging equal values must give the same value back whatever the ratio. Weights that add up to
// slightly less or more than 1 would show as a drift of one step; the channels at 0 and 255 also
// cover both ends of the byte range.
TEST(RemoteScreenDownscale, ConstantPictureStaysConstant) {
  for (const auto& [sw, sh, dw, dh] :
       std::vector<std::array<int, 4>>{{7, 5, 3, 2}, {3840, 20, 1600, 9}, {1, 1, 1, 1}}) {
    std::vector<std::uint8_t> src;
    for (int i = 0; i < sw * sh; ++i) {
      src.insert(src.end(), {37, 200, 255, 0});
    }
    const auto out = rs::downscale_rgba_area(src, sw, sh, dw, dh);
    // The loop below reads four bytes at a time, so the size has to be right before it starts.
    ASSERT_EQ(out.size(), std::size_t(dw * dh * 4));
    for (std::size_t i = 0; i < out.size(); i += 4) {
      ASSERT_EQ(std::vector<std::uint8_t>(out.begin() + i, out.begin() + i + 4),
                (std::vector<std::uint8_t>{37, 200, 255, 0}))
          << sw << "x" << sh << " pixel " << i / 4;
    }
  }
}

// Pictures of pseudo-random bytes at the reductions the window uses (2.4 for
// 4K in a 1600 x 900 window, 3, just over 2, 4 and 8 exactly, up to 15 for
// a small window), at 1.5 and just below 1, with odd sizes and one-pixel-wide
// ones: every value within 1 of the exact average, and only a small share of
// them off by 1 at all.
TEST(RemoteScreenDownscale, StaysWithinOneOfTheExactAverage) {
  struct Case {
    int sw, sh, dw, dh;
  };
  for (const Case& c : std::vector<Case>{{240, 135, 100, 56},
                                         {240, 135, 40, 22},
                                         {256, 144, 64, 36},
                                         {256, 128, 32, 16},
                                         {480, 270, 40, 27},
                                         {480, 240, 32, 16},
                                         {240, 135, 80, 45},
                                         {256, 144, 120, 67},
                                         {90, 60, 60, 40},
                                         {101, 67, 37, 23},
                                         {100, 50, 99, 49},
                                         {1, 50, 1, 20},
                                         {50, 1, 20, 1},
                                         {3, 50, 1, 20},
                                         {200, 100, 7, 3}}) {
    std::vector<std::uint8_t> src(static_cast<std::size_t>(c.sw * c.sh * 4));
    // The seed restarts for each case, so a failure repeats with the same picture whatever cases
    // run before it.
    std::uint32_t seed = 777;
    for (auto& v : src) {
      // Unsigned arithmetic wraps modulo 2^32, which this generator relies on. The value is taken
      // from the top byte because the low bits of such a generator repeat after short periods.
      seed = seed * 1103515245u + 12345u;
      v = static_cast<std::uint8_t>(seed >> 24);
    }
    const auto got = rs::downscale_rgba_area(src, c.sw, c.sh, c.dw, c.dh);
    const auto want = reference_downscale(src, c.sw, c.sh, c.dw, c.dh);
    ASSERT_EQ(got.size(), want.size());
    std::size_t off = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      const int d = std::abs(int(got[i]) - int(want[i]));
      // Fatal, so a wrong picture reports its first bad value instead of thousands.
      ASSERT_LE(d, 1) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " value " << i;
      off += d == 1 ? 1u : 0u;
    }
    // At most 1 % of the bytes may differ: 100 x 56 has 22400 bytes, so up to 224 may be off by
    // one. An output of fewer than 100 bytes, such as 1 x 20 with 80 or 7 x 3 with 84, may have
    // none.
    EXPECT_LE(off * 100, got.size()) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
  }
}

TEST(RemoteScreenDownscale, MatchesTheDirectAreaAverage) {
  const int sw = 37, sh = 23;
  std::vector<std::uint8_t> src(sw * sh * 4);
  std::uint32_t seed = 12345;
  for (auto& v : src) {
    seed = seed * 1103515245u + 12345u;
    v = static_cast<std::uint8_t>(seed >> 24);
  }
  // The target sizes cover both axes at uneven ratios, a reduction by a single pixel, the whole
  // picture averaged into one pixel, and 18 x 23, where only the width shrinks. Only the largest
  // difference is bounded here, not how many values differ.
  for (const auto& [dw, dh] :
       std::vector<std::pair<int, int>>{{11, 7}, {36, 22}, {1, 1}, {18, 23}}) {
    const auto got = rs::downscale_rgba_area(src, sw, sh, dw, dh);
    const auto want = reference_downscale(src, sw, sh, dw, dh);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_LE(std::abs(int(got[i]) - int(want[i])), 1) << dw << "x" << dh << " value " << i;
    }
  }
}

// The bar has two rows (74 points) below a width of 820 and one row (48) from 820 on. 819.9 still
// gets two, so the width is not rounded before the comparison.
TEST(RemoteScreenWindowSize, BarHeightAndInitialSize) {
  EXPECT_EQ(rs::toolbar_height(819.0f), 74.0f);
  EXPECT_EQ(rs::toolbar_height(819.9f), 74.0f);
  EXPECT_EQ(rs::toolbar_height(820.0f), 48.0f);
  EXPECT_EQ(rs::toolbar_height(2000.0f), 48.0f);
  struct Case {
    std::optional<rs::SizePoints> monitor;
    rs::SizePoints want;
  };
  // The expected sizes are 92 % of the monitor, capped at 1920 x 1080 on each axis by itself. 1600
  // x 900 gives 1472 x 828; for 1000 x 2000 the width is 920 while the height, 1840, is cut to
  // 1080. Without a monitor a fixed size is used.
  for (const Case& c : std::vector<Case>{{rs::SizePoints{2560, 1440}, {1920, 1080}},
                                         {rs::SizePoints{1600, 900}, {1472, 828}},
                                         {rs::SizePoints{1000, 2000}, {920, 1080}},
                                         {std::nullopt, {1280, 760}}}) {
    const auto got = rs::initial_inner_size(c.monitor);
    EXPECT_NEAR(got.width, c.want.width, 1e-3);
    EXPECT_NEAR(got.height, c.want.height, 1e-3);
  }
  EXPECT_EQ(rs::kMinimumInnerSize, (rs::SizePoints{480, 300}));
}

TEST(RemoteScreenWindowSize, FitsTheWindowToThePicture) {
  // cw and ch are the window's current size in points, pw and ph the picture's in pixels, and ppp
  // the pixels per point. An empty want means that no new size is proposed.
  struct Case {
    const char* name;
    float cw, ch;
    std::uint64_t pw, ph;
    float ppp;
    std::optional<rs::SizePoints> monitor;
    bool fits_to_view;
    std::optional<rs::SizePoints> want;
  };
  const rs::SizePoints big{2560, 1440};
  // A proposed height is the picture's height plus the bar's. The natural size is pixels / ppp:
  // 1920 / 1.5 = 1280 wide and 1080 / 1.5 + 48 = 768 high. When too tall, the width is worked back
  // from the height limit: 0.94 * 600 = 564, less the 74 of the bar, leaves 490 for a square
  // picture. The 480 minimum width wins over that limit, giving 480 * 4 + 74 = 1994. In "raised to
  // the minimum", 400 wide gives 225 + 74 = 299, and each axis is then raised separately to 480 x
  // 300.
  const std::vector<Case> cases{
      {"near 1:1 snaps to the natural size", 1300, 800, 1920, 1080, 1.5f, big, false,
       rs::SizePoints{1280, 768}},
      {"far from 1:1 keeps the width, bar of two rows", 700, 500, 1920, 1080, 1.5f, big, false,
       rs::SizePoints{700, 700 * 0.5625f + 74}},
      {"a change of at most 2 points is not proposed", 1281, 769.5f, 1920, 1080, 1.5f, big, false,
       std::nullopt},
      {"the fit flag forbids the snap", 1300, 800, 1920, 1080, 1.5f, big, true,
       rs::SizePoints{1300, 1300 * 0.5625f + 48}},
      {"ppp below 0.5 counts as 0.5", 1300, 800, 640, 360, 0.25f, big, false,
       rs::SizePoints{1280, 768}},
      {"too tall: the width shrinks to fit 0.94 of the monitor", 1200, 900, 1000, 1000, 1.0f,
       rs::SizePoints{2000, 1000}, false, rs::SizePoints{940 - 48, 940}},
      {"too tall below 820 wide: the two-row bar is taken into account", 900, 500, 1000, 1000, 1.0f,
       rs::SizePoints{1000, 600}, false, rs::SizePoints{564 - 74, 564}},
      {"too tall and narrow: at least 480 wide", 900, 500, 1000, 4000, 1.0f,
       rs::SizePoints{1000, 600}, false, rs::SizePoints{480, 480 * 4 + 74}},
      {"no monitor, near 1:1: natural size", 1300, 800, 1920, 1080, 1.5f, std::nullopt, false,
       rs::SizePoints{1280, 768}},
      {"no monitor, far: raised to the minimum", 400, 200, 1920, 1080, 1.5f, std::nullopt, false,
       rs::SizePoints{480, 300}},
      {"no picture", 1300, 800, 0, 1080, 1.5f, big, false, std::nullopt},
      {"no window width", 0, 800, 1920, 1080, 1.5f, big, false, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got =
        rs::fit_window_to_picture(c.cw, c.ch, c.pw, c.ph, c.ppp, c.monitor, c.fits_to_view);
    // Fatal, because the width and height below are read through both optionals.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_NEAR(got->width, c.want->width, 1e-3) << c.name;
      EXPECT_NEAR(got->height, c.want->height, 1e-3) << c.name;
    }
  }
}

TEST(RemoteScreenWindowSize, ShrunkProposalStaysWithinTheMonitor) {
  // The bar's height depends on the width being solved for. At a monitor height of 900 the limit
  // is 846; a picture 1000 high with a one-row bar would leave 846 - 48 = 798 wide, but below 820
  // the bar takes 74, and 798 + 74 = 872 would exceed the limit.
  for (float monitor_height : {500.0f, 600.0f, 800.0f, 900.0f, 1080.0f}) {
    for (std::uint64_t ph : {1000u, 1500u, 1900u}) {
      const auto got = rs::fit_window_to_picture(1000, 700, 1000, ph, 1.0f,
                                                 rs::SizePoints{1920, monitor_height}, false);
      ASSERT_TRUE(got);
      // At the minimum width the height follows the picture and may pass the limit: with a monitor
      // height of 500 and a picture height of 1900 it is 480 * 1.9 + 74 = 986 against 470. Such
      // results are left out.
      if (got->width > 480.0f) {
        EXPECT_LE(got->height, 0.94f * monitor_height + 1e-3)
            << monitor_height << " picture height " << ph;
      }
    }
  }
}

TEST(RemoteScreenStatusTexts, ConnectionTime) {
  // Fractions are cut off, not rounded (9.9 is 0:09), and negative times show as zero. Hours
  // appear only from 3600 seconds on; minutes are then padded to two digits, and the hours have no
  // upper bound of two digits.
  const std::vector<std::pair<double, const char*>> cases{
      {0, "0:00"},     {-5, "0:00"},      {9.9, "0:09"},       {61, "1:01"},
      {3599, "59:59"}, {3600, "1:00:00"}, {3661.5, "1:01:01"}, {360000, "100:00:00"},
  };
  for (const auto& [seconds, want] : cases) {
    EXPECT_EQ(rs::connection_time_text(seconds), want) << seconds;
  }
}

TEST(RemoteScreenStatusTexts, PowerStatus) {
  // seconds is the time spent in the state, and an empty want means that no line is shown.
  struct Case {
    std::uint8_t state;
    bool reconnects;
    float seconds;
    std::optional<std::string_view> want;
  };
  // Three texts expire, with the limit itself already outside: state 1 at 15 seconds, state 5 at 8
  // and state 6 at 10. States 2 and 3 still show at 100 seconds. The unknown state 7 is given the
  // text of state 1, and reconnects changes the wording for states 3 and 4.
  const std::vector<Case> cases{
      {0, false, 0, std::nullopt},
      {1, false, 0, "Yeniden başlatma isteği gönderildi…"},
      {1, false, 14.9f, "Yeniden başlatma isteği gönderildi…"},
      {1, false, 15, std::nullopt},
      {7, false, 1, "Yeniden başlatma isteği gönderildi…"},
      {2, false, 100, "Uzak bilgisayardaki kişinin onayı bekleniyor…"},
      {3, true, 100,
       "Yeniden başlatılıyor… bağlantı bekleniyor. Bilgisayar açılıp ostrel başlayınca otomatik "
       "olarak yeniden bağlanılacak."},
      {3, false, 0,
       "Yeniden başlatılıyor… bağlantı bekleniyor. Bu bilgisayarda sizin için otomatik izin yok: "
       "açıldıktan sonra karşı tarafın bağlantıyı yeniden kabul etmesi gerekecek."},
      {4, true, 0,
       "Uzak bilgisayarda oturum kapatıldı… bağlantı bekleniyor. Aynı kullanıcı yeniden oturum "
       "açıp ostrel başlayınca otomatik olarak yeniden bağlanılacak."},
      {4, false, 0,
       "Uzak bilgisayarda oturum kapatıldı… bağlantı bekleniyor. Yeniden oturum açıldıktan sonra "
       "karşı tarafın bağlantıyı yeniden kabul etmesi gerekecek."},
      {5, false, 7.9f, "Yeniden başlatma reddedildi."},
      {5, false, 8, std::nullopt},
      {6, false, 9.9f,
       "Yeniden başlatılamadı: uzak bilgisayarda İzinler → Yönetici pencereleri hizmeti kurulu ve "
       "güncel olmalı."},
      {6, false, 10, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rs::power_status_text(c.state, c.reconnects, c.seconds), c.want)
        << int(c.state) << " after " << c.seconds;
  }
}

TEST(RemoteScreenStatusTexts, TranslatedInEveryLanguage) {
  using ostrel::i18n::Language;
  // The UI language outlives the test, so the previous one is kept and put back at the end; the
  // Turkish texts expected by other tests depend on it.
  const Language before = ostrel::i18n::set_ui_language(Language::Turkish);
  std::vector<std::string> turkish;
  for (std::uint8_t state = 1; state <= 6; ++state) {
    for (bool reconnects : {false, true}) {
      // Copied into strings so that the texts can be compared after the language changes. At 0
      // seconds no text has expired, so value() has something to return for each of the states 1
      // to 6.
      turkish.emplace_back(rs::power_status_text(state, reconnects, 0).value());
    }
  }
  for (const auto lang : {Language::English, Language::German, Language::French, Language::Spanish,
                          Language::Russian, Language::Azerbaijani}) {
    ostrel::i18n::set_ui_language(lang);
    // Runs through the Turkish texts in the order they were collected, state outside and
    // reconnects inside, so both pairs of loops must keep the same nesting. Equality with the
    // Turkish text would mean a missing translation.
    std::size_t i = 0;
    for (std::uint8_t state = 1; state <= 6; ++state) {
      for (bool reconnects : {false, true}) {
        EXPECT_NE(rs::power_status_text(state, reconnects, 0).value(), turkish[i++])
            << "language " << int(lang) << " state " << int(state);
      }
    }
  }
  ostrel::i18n::set_ui_language(before);
}

TEST(RemoteScreenTopBar, TwoRowsBelow820Points) {
  // measure is the end button's measured width, empty when it is not known yet; menu_limit is the
  // height left for the menu below the bar.
  struct Case {
    const char* name;
    float width;
    std::optional<float> measure;
    float window_bottom;
    bool two_rows;
    ostrel::ui::Rect info, end_button;
    float menu_limit;
  };
  using R = ostrel::ui::Rect;
  // The info area ends 12 points before the end button, which itself ends 12 points before the
  // edge: 820 - 12 - 90 - 12 = 706. With no measured width, 110 stands in: 1000 - 12 - 110 - 12 =
  // 866. The menu gets the window's bottom less the bar and 24 points: 700 - 48 - 24 = 628, or 602
  // under a two-row bar. For a bottom of 100 that leaves 28, so the minimum of 160 applies.
  const std::vector<Case> cases{
      {"820 points: one row", 820, 90.0f, 700, false, R::from_min_max({24, 0}, {706, 48}),
       R::from_min_max({12, 0}, {808, 48}), 628},
      {"819 points: a second row", 819, 90.0f, 700, true, R::from_min_max({12, 48}, {705, 70}),
       R::from_min_max({12, 46}, {807, 74}), 602},
      {"a new window counts the end button as 110 points", 1000, std::nullopt, 300, false,
       R::from_min_max({24, 0}, {866, 48}), R::from_min_max({12, 0}, {988, 48}), 228},
      {"the menu gets at least 160 points", 1000, 100.0f, 100, false,
       R::from_min_max({24, 0}, {876, 48}), R::from_min_max({12, 0}, {988, 48}), 160},
  };
  for (const Case& c : cases) {
    const float height = rs::toolbar_height(c.width);
    const auto l =
        rs::top_bar_layout(R::from_min_max({0, 0}, {c.width, height}), c.measure, c.window_bottom);
    EXPECT_EQ(l.two_rows, c.two_rows) << c.name;
    // Ties the layout's two_rows to the bar height, which comes from another function: if their
    // thresholds differed, the second row would not match the space reserved for it.
    EXPECT_EQ(height, c.two_rows ? 74.0f : 48.0f) << c.name;
    // The left area keeps to the first 48 points even when the bar has a second row.
    EXPECT_EQ(l.left, R::from_min_max({12, 0}, {c.width - 12, 48})) << c.name;
    EXPECT_EQ(l.info, c.info) << c.name;
    EXPECT_EQ(l.end_button, c.end_button) << c.name;
    EXPECT_EQ(l.menu_height_limit, c.menu_limit) << c.name;
  }
}

TEST(RemoteScreenPowerRequest, AnswersWaitOneSecondPerRequest) {
  struct Step {
    const char* name;
    std::optional<rs::PendingPowerRequest> pending;
    double now;
    std::optional<bool> enabled;  // none: no window
    float height;
  };
  // The steps share one record, so their order matters: each one continues from the state the last
  // left behind. The delay includes its end, 11.0 - 10.0 = 1, and counts from the first frame of
  // the request, not from the previous frame. Request 8 enters at 11.5 with answers off although
  // request 7 had them on. The second field of the request decides the height, 170 or 210.
  const std::vector<Step> steps{
      {"no request, no window", std::nullopt, 0.0, std::nullopt, 0},
      {"a request shows, answers not yet", rs::PendingPowerRequest{7, false}, 10.0, false, 170},
      {"same request 0.9 s later", rs::PendingPowerRequest{7, false}, 10.9, false, 170},
      {"same request 1 s later", rs::PendingPowerRequest{7, false}, 11.0, true, 170},
      {"a new request restarts the delay", rs::PendingPowerRequest{8, true}, 11.5, false, 210},
      {"the new one after 1 s", rs::PendingPowerRequest{8, true}, 12.5, true, 210},
      {"the request went", std::nullopt, 13.0, std::nullopt, 0},
      {"the same identity again counts as new", rs::PendingPowerRequest{8, true}, 13.1, false, 210},
  };
  rs::PowerRequestWindowRecord record;
  // Set before the first step, which has no request, so that the comparison with an empty record
  // there proves the flag is really cleared.
  record.body_flag = true;
  for (const Step& s : steps) {
    const auto frame = rs::power_request_window_frame(record, s.pending, s.now);
    ASSERT_EQ(frame.has_value(), s.enabled.has_value()) << s.name;
    if (!frame) {
      // A frame without a request resets the whole record. That is why identity 8 at 13.1 waits
      // again, although it had already passed its delay at 12.5.
      EXPECT_EQ(record, rs::PowerRequestWindowRecord{}) << s.name;
      continue;
    }
    EXPECT_EQ(frame->answers_enabled, *s.enabled) << s.name;
    EXPECT_EQ(frame->inner_size, (rs::SizePoints{460, s.height})) << s.name;
    EXPECT_EQ(record.identity, s.pending->identity) << s.name;
  }
  // The body's flag survives frames of the same request and is cleared for a
  // new one.
  record.body_flag = true;
  // The steps left identity 8 in the record, so this counts as the same request. The call with
  // identity 9 uses the same time, which leaves the identity as the only cause of the reset.
  rs::power_request_window_frame(record, rs::PendingPowerRequest{8, true}, 14.0);
  EXPECT_TRUE(record.body_flag);
  rs::power_request_window_frame(record, rs::PendingPowerRequest{9, true}, 14.0);
  EXPECT_FALSE(record.body_flag);
}
