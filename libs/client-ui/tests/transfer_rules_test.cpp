#include "ostrel/client_ui/windows/transfer/transfer_rules.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "ostrel/client_ui/windows/transfer/file_kind.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace ostrel::client_ui::transfer {
namespace {

using file_transfer::Direction;

TransferRowView row(std::string key, TransferPhase phase, std::uint64_t size = 0,
                    std::uint64_t done = 0, double rate = 0) {
  TransferRowView r;
  r.key = key;
  r.name = key + ".bin";
  r.phase = phase;
  r.size = size;
  r.done = done;
  r.rate = rate;
  return r;
}

class TransferRules : public ::testing::Test {
 protected:
  void SetUp() override { i18n::set_ui_language(i18n::Language::Turkish); }
  void TearDown() override { i18n::set_ui_language(i18n::Language::Turkish); }
};

TEST_F(TransferRules, StateTextsAndRanks) {
  struct Case {
    std::uint8_t code;
    const char* text;
    const char* english;
    std::uint8_t rank;
  };
  const Case cases[] = {
      {0, "Bekliyor", "Waiting", 2},
      {1, "Aktarılıyor", "Transferring", 0},
      {2, "Duraklatılıyor…", "Pausing…", 4},
      {3, "Duraklatıldı", "Paused", 4},
      {4, "Bağlantı bekleniyor", "Waiting for connection", 2},
      {5, "Doğrulanıyor", "Verifying", 1},
      {6, "Tamamlandı", "Completed", 5},
      {7, "Hata", "Error", 3},
      {8, "İptal edildi", "Cancelled", 6},
      {9, "Bekliyor", "Waiting", 2},
      {255, "Bekliyor", "Waiting", 2},
  };
  for (const auto& c : cases) {
    i18n::set_ui_language(i18n::Language::Turkish);
    EXPECT_EQ(transfer_state_text(c.code), c.text) << int(c.code);
    EXPECT_EQ(transfer_status_rank(c.code), c.rank) << int(c.code);
    i18n::set_ui_language(i18n::Language::English);
    EXPECT_EQ(transfer_state_text(c.code), c.english) << int(c.code);
  }
}

TEST_F(TransferRules, LeadRowIsTheFirstOfTheLowestRank) {
  EXPECT_EQ(lead_transfer_row({}), nullptr);
  const std::vector<TransferRowView> cancelled = {row("a", TransferPhase::Cancelled),
                                                  row("b", TransferPhase::Cancelled)};
  EXPECT_EQ(lead_transfer_row(cancelled), nullptr);
  EXPECT_EQ(lowest_status_rank(cancelled), 6);

  const std::vector<TransferRowView> rows = {
      row("done", TransferPhase::Completed), row("paused", TransferPhase::Paused),
      row("verify1", TransferPhase::Verifying), row("failed", TransferPhase::Failed),
      row("verify2", TransferPhase::Verifying)};
  ASSERT_NE(lead_transfer_row(rows), nullptr);
  EXPECT_EQ(lead_transfer_row(rows)->key, "verify1");
  EXPECT_EQ(lowest_status_rank(rows), 1);

  const std::vector<TransferRowView> mixed = {row("c", TransferPhase::Cancelled),
                                              row("d", TransferPhase::Completed)};
  ASSERT_NE(lead_transfer_row(mixed), nullptr);
  EXPECT_EQ(lead_transfer_row(mixed)->key, "d");
}

TEST_F(TransferRules, BatchKeepsEarlierFinishedRowsOut) {
  TransferBatchState batch;
  // No rows: idle with an empty candidate, all totals zero.
  refresh_transfer_batch(batch, {});
  EXPECT_TRUE(batch.idle);
  EXPECT_TRUE(batch.candidate.empty());
  EXPECT_EQ(transfer_batch_totals({}, batch), TransferTotals{});

  std::vector<TransferRowView> rows = {row("old", TransferPhase::Completed, 100, 100)};
  refresh_transfer_batch(batch, rows);
  EXPECT_TRUE(batch.idle);
  EXPECT_TRUE(batch.candidate.contains("old"));
  EXPECT_TRUE(batch.baseline.empty());

  rows.push_back(row("new", TransferPhase::Transferring, 50, 10, 0));
  refresh_transfer_batch(batch, rows);
  EXPECT_FALSE(batch.idle);
  EXPECT_TRUE(batch.baseline.contains("old"));
  EXPECT_TRUE(batch.candidate.empty());
  EXPECT_FALSE(in_current_batch(rows[0], batch));
  EXPECT_TRUE(in_current_batch(rows[1], batch));
  TransferTotals t = transfer_batch_totals(rows, batch);
  EXPECT_EQ(t.files, 1u);
  EXPECT_EQ(t.finished, 0u);
  EXPECT_EQ(t.total, 50u);
  EXPECT_EQ(t.transferred, 10u);

  // The new row finishes during the batch and keeps counting.
  rows[1].phase = TransferPhase::Completed;
  rows[1].done = 50;
  rows.push_back(row("third", TransferPhase::Waiting, 10));
  refresh_transfer_batch(batch, rows);
  t = transfer_batch_totals(rows, batch);
  EXPECT_EQ(t.files, 2u);
  EXPECT_EQ(t.finished, 1u);
  EXPECT_EQ(t.transferred, 50u);

  // A first frame with unfinished rows moves nothing: every row counts.
  TransferBatchState fresh;
  refresh_transfer_batch(fresh, rows);
  EXPECT_TRUE(fresh.baseline.empty());
  EXPECT_EQ(transfer_batch_totals(rows, fresh).files, 3u);
}

TEST_F(TransferRules, TotalsByState) {
  const std::vector<TransferRowView> rows = {
      row("w", TransferPhase::Waiting, 1000, 0, 100),
      row("t", TransferPhase::Transferring, 1000, 500, 200),
      row("p", TransferPhase::Paused, 300, 100, 50),
      row("q", TransferPhase::Pausing, 300, 400, 50),
      row("f", TransferPhase::Failed, 80, 20, 10),
      row("d", TransferPhase::Completed, 70, 0),
      row("c", TransferPhase::Cancelled, 5000, 5000, 1000),
      row("over", TransferPhase::Verifying, 100, 150, -20),
  };
  const TransferTotals t = transfer_batch_totals(rows, {});
  EXPECT_EQ(t.files, 7u);
  EXPECT_EQ(t.total, 1000u + 1000 + 300 + 300 + 80 + 70 + 100);
  EXPECT_EQ(t.transferred, 0u + 500 + 100 + 300 + 20 + 70 + 100);
  EXPECT_EQ(t.active, 3u);
  EXPECT_EQ(t.paused, 2u);
  EXPECT_EQ(t.failed, 1u);
  EXPECT_EQ(t.finished, 1u);
  EXPECT_DOUBLE_EQ(t.speed, 300.0);
  // 1000 + 500 remaining bytes (the row past its size adds none) at 300 B/s.
  EXPECT_EQ(t.time_left, 5u);
}

TEST_F(TransferRules, TimeLeftCeilingAndSaturation) {
  struct Case {
    double remaining;
    double speed;
    std::optional<std::uint64_t> seconds;
  };
  const Case cases[] = {
      {1000, 300, 4},
      {900, 300, 3},
      {0, 300, 0},
      {1, 1e9, 1},
      {1e30, 1, std::numeric_limits<std::uint64_t>::max()},
      {18446744073709551616.0, 1, std::numeric_limits<std::uint64_t>::max()},
      {-500, 1, 0},
      {1000, 0, std::nullopt},
      {1000, -5, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(transfer_time_left(c.remaining, c.speed), c.seconds) << c.remaining << " " << c.speed;
  }
  // Active rows whose speeds sum to nothing give no estimate.
  const std::vector<TransferRowView> stalled = {row("a", TransferPhase::Transferring, 10, 0, 0),
                                                row("b", TransferPhase::Waiting, 10, 0, -3)};
  const TransferTotals t = transfer_batch_totals(stalled, {});
  EXPECT_EQ(t.active, 2u);
  EXPECT_FALSE(t.time_left.has_value());
  const std::vector<TransferRowView> one = {row("a", TransferPhase::Transferring, 1000, 0, 300)};
  EXPECT_EQ(transfer_batch_totals(one, {}).time_left, 4u);
}

TEST_F(TransferRules, ProgressFractionAndPercent) {
  TransferTotals t;
  EXPECT_EQ(transfer_progress_fraction(t), 0.0f);
  t.files = 2;
  t.finished = 1;
  EXPECT_EQ(transfer_progress_fraction(t), 0.0f);
  t.finished = 2;
  EXPECT_EQ(transfer_progress_fraction(t), 1.0f);
  t.total = 200;
  t.transferred = 50;
  EXPECT_FLOAT_EQ(transfer_progress_fraction(t), 0.25f);
  t.transferred = 300;
  EXPECT_EQ(transfer_progress_fraction(t), 1.0f);

  struct Case {
    float value;
    bool complete;
    const char* text;
  };
  const Case cases[] = {
      {0.0f, false, "0%"},     {0.0f, true, "0%"},      {0.004f, false, "1%"},
      {0.376f, false, "37%"},  {0.9995f, false, "99%"}, {1.0f, false, "99%"},
      {0.9995f, true, "100%"}, {1.0f, true, "100%"},    {0.999f, true, "99%"},
      {1.5f, false, "99%"},    {-0.2f, false, "0%"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(transfer_percent_text(c.value, c.complete), c.text) << c.value << " " << c.complete;
  }
}

TEST_F(TransferRules, FinishedColumnPlan) {
  // S = 90, Z = 84, Y = 104: at 500 the direction column drops out.
  FinishedColumnPlan p = finished_column_plan(500, 90, 84, 104);
  const float w = 500 - 14;
  EXPECT_FALSE(p.show_direction);
  EXPECT_FLOAT_EQ(p.name_x0, 14);
  EXPECT_FLOAT_EQ(p.name_x1, w - 68 - 90 - 84);
  EXPECT_FLOAT_EQ(p.size_x0, w - 56 - 90 - 84);
  EXPECT_FLOAT_EQ(p.size_x1, w - 56 - 90);
  EXPECT_FLOAT_EQ(p.state_x0, w - 44 - 90);
  EXPECT_FLOAT_EQ(p.state_x1, w - 44);
  EXPECT_FLOAT_EQ(p.action_x0, w - 32);
  EXPECT_FLOAT_EQ(p.action_x1, w);

  // At 620 it stays (620 - 90 - 84 - 104 - 108 = 234).
  p = finished_column_plan(620, 90, 84, 104);
  const float w2 = 620 - 14;
  EXPECT_TRUE(p.show_direction);
  EXPECT_FLOAT_EQ(p.name_x1, w2 - 80 - 90 - 84 - 104);
  EXPECT_FLOAT_EQ(p.direction_x0, w2 - 68 - 90 - 84 - 104);
  EXPECT_FLOAT_EQ(p.direction_x1, w2 - 68 - 90 - 84);

  // The edge: exactly 220 left keeps the column, one point less drops it.
  EXPECT_TRUE(finished_column_plan(606, 90, 84, 104).show_direction);
  EXPECT_FALSE(finished_column_plan(605, 90, 84, 104).show_direction);
  // Narrow captions take the minimum widths of the size and direction columns.
  EXPECT_EQ(finished_column_plan(620, 90, 20, 30).size_x0, p.size_x0);
  // A card too narrow for the size column beside a name of 60 points drops
  // it (the files panel of the remote screen, 312 wide): the name reaches
  // the state column's gap.
  p = finished_column_plan(312, 90, 84, 104);
  EXPECT_FALSE(p.show_direction);
  EXPECT_FALSE(p.show_size);
  EXPECT_FLOAT_EQ(p.name_x1, 312 - 14 - 56 - 90);
  EXPECT_TRUE(finished_column_plan(500, 90, 84, 104).show_size);
  // A narrower one still keeps the name column from 14 to 74.
  p = finished_column_plan(200, 90, 84, 104);
  EXPECT_FLOAT_EQ(p.name_x1, 74);
}

TEST_F(TransferRules, ShownNamePrefersTheSavedName) {
  TransferRowView r = row("k", TransferPhase::Completed);
  EXPECT_EQ(transfer_shown_name(r), "k.bin");
  r.saved_as = "k (1).bin";
  EXPECT_EQ(transfer_shown_name(r), "k (1).bin");
  r.direction = Direction::Incoming;
  EXPECT_TRUE(transfer_row_finished(r));
  EXPECT_FALSE(transfer_row_finished(row("f", TransferPhase::Failed)));
}

TEST(FileKinds, KindsAndLabels) {
  struct Case {
    const char* name;
    bool folder;
    FileKind kind;
    const char* label;
  };
  const Case cases[] = {
      {"Rapor.PDF", false, FileKind::Pdf, "PDF"},
      {"archive.tar.gz", false, FileKind::Archive, "GZ"},
      {"photo.JPEG", false, FileKind::Image, "JPEG"},
      {"C:\\Users\\a\\clip.webm", false, FileKind::Video, "WEBM"},
      {"/home/a/song.flac", false, FileKind::Audio, "FLAC"},
      {"notes.md", false, FileKind::Document, "MD"},
      {"sheet.numbers", false, FileKind::Spreadsheet, ""},
      {"deck.key", false, FileKind::Presentation, "KEY"},
      {"main.cpp", false, FileKind::Code, "CPP"},
      {"run.ps1", false, FileKind::Code, "PS1"},
      {"setup.msi", false, FileKind::Executable, "MSI"},
      {".profile", false, FileKind::Other, ""},
      {"Makefile", false, FileKind::Other, ""},
      {"trailing.", false, FileKind::Other, ""},
      {"dir.d/noext", false, FileKind::Other, ""},
      {"a.xyz", false, FileKind::Other, "XYZ"},
      {"a.b-c", false, FileKind::Other, ""},
      {"a.ç", false, FileKind::Other, ""},
      {"a.JSON", false, FileKind::Code, "JSON"},
      {"Belgeler", true, FileKind::Folder, ""},
      {"folder.zip", true, FileKind::Folder, "ZIP"},
      {"", false, FileKind::Other, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_kind_of(c.name, c.folder), c.kind) << c.name;
    EXPECT_EQ(file_extension_label(c.name), c.label) << c.name;
  }
}

TEST(FileKinds, TileColours) {
  const TileColour light_accent{0x24, 0x68, 0xD8};
  EXPECT_EQ(file_tile_colour(FileKind::Pdf, light_accent, false), (TileColour{0xDC, 0x26, 0x26}));
  EXPECT_EQ(file_tile_colour(FileKind::Document, light_accent, false), light_accent);
  EXPECT_EQ(file_tile_colour(FileKind::Folder, light_accent, false), light_accent);
  // Dark: round(c x 0.68 + 81.6): 0xDC = 220 -> 231, 0x26 = 38 -> 107.
  EXPECT_EQ(file_tile_colour(FileKind::Pdf, light_accent, true), (TileColour{231, 107, 107}));
  EXPECT_EQ(file_tile_colour(FileKind::Other, light_accent, true), (TileColour{150, 160, 176}));
}

}  // namespace
}  // namespace ostrel::client_ui::transfer
