// The layout of every page and window in every state that changes it, as a
// table. Each row puts the recording fake backend into one state (and opens
// a window, a tab or a menu where the state needs it); each row is drawn in
// the real main window (ClientApp) with every window it shows rendered in a
// pass of its own, at the main window's minimum (820 x 520) and default
// (1248 x 736) sizes, at scale 1 and 1.5, in both palettes. Every report of
// the layout check in the settled frame is a fault of the row.
//
// A row marked with an owner's known fault is a view that is broken today:
// it must still fail somewhere (the mark is removed with the mend, and then
// the row must pass everywhere). OSTREL_LAYOUT_TABLE_SUMMARY names a file
// that gets one line per row and variant with its reports.

#include "layout_table.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ostrel::client_ui {
namespace {

using test::layout_table::Row;
using test::layout_table::Scene;
using test::layout_table::Variant;

// The summary file, one line per row and variant (for the owners' list).
void summarise(const Row& row, const Variant& v, const std::vector<std::string>& reports) {
  const char* path = std::getenv("OSTREL_LAYOUT_TABLE_SUMMARY");
  if (path == nullptr) {
    return;
  }
  static std::mutex m;
  std::lock_guard lock(m);
  std::ofstream out(path, std::ios::app);
  out << row.name << '\t' << v.name() << '\t' << row.owner << '\t' << reports.size();
  for (const auto& r : reports) {
    out << '\t' << r;
  }
  out << '\n';
}

class LayoutTable : public ::testing::TestWithParam<std::size_t> {};

TEST_P(LayoutTable, EveryVariantOfTheRowIsLaidOutSoundly) {
  const Row& row = test::layout_table::rows().at(GetParam());
  std::size_t faulty_variants = 0;
  std::string faults;
  for (const Variant& v : test::layout_table::variants()) {
    Scene scene(v);
    const std::vector<std::string> reports = scene.run(row);
    summarise(row, v, reports);
    if (!reports.empty()) {
      ++faulty_variants;
      faults += "\n  " + v.name() + ":";
      for (const auto& r : reports) {
        faults += "\n    " + r;
      }
    }
    for (const auto& problem : scene.problems()) {
      ADD_FAILURE() << row.name << " (" << v.name() << "): " << problem;
    }
  }
  if (row.known_fault) {
    EXPECT_GT(faulty_variants, 0u)
        << row.name << " is laid out soundly in every variant now: remove its known-fault mark ("
        << row.owner << ")";
  } else {
    EXPECT_EQ(faulty_variants, 0u) << row.name << " (" << row.owner << ")" << faults;
  }
}

std::string row_name(const ::testing::TestParamInfo<std::size_t>& info) {
  std::string out;
  for (char c : test::layout_table::rows().at(info.param).name) {
    out += (std::isalnum(static_cast<unsigned char>(c)) != 0) ? c : '_';
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Rows, LayoutTable,
                         ::testing::Range<std::size_t>(0, test::layout_table::rows().size()),
                         row_name);

}  // namespace
}  // namespace ostrel::client_ui
