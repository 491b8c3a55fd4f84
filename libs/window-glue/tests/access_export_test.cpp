// The accessible-description export for tests: the document of each window
// (kinds, labels, flags, values, rectangles in the window's pixels, no
// password text), the tenth of a second between writes, and the running
// program's windows on a private desktop, driven from outside by
// testing::GuiDriver (clicks and typing with XTest, Turkish letters under the
// us layout included).
#include "../src/access_export.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "ostrel/testing/desktop.hpp"
#include "ostrel/testing/eventually.hpp"
#include "ostrel/testing/files.hpp"
#include "ostrel/testing/gui_driver.hpp"
#include "ostrel/testing/scoped_variable.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "ostrel/ui/containers.hpp"
#include "ostrel/ui/widgets.hpp"
#include "ostrel/window_glue/runner.hpp"

namespace ostrel::window_glue {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

ui::AccessNode node(ui::WidgetType type, std::string label, ui::Rect rect) {
  ui::AccessNode n;
  n.rect = rect;
  n.info.type = type;
  n.info.label = std::move(label);
  return n;
}

TEST(AccessExport, TheDocumentDescribesEachControlInTheWindowsPixels) {
  std::vector<ui::AccessNode> nodes;
  nodes.push_back(node(ui::WidgetType::Button, "Bağlan", ui::Rect{{10, 20}, {110, 52.25f}}));
  auto check = node(ui::WidgetType::Checkbox, "Tam kontrol", ui::Rect{{0, 0}, {4, 4}});
  check.info.selected = true;
  check.info.enabled = false;
  nodes.push_back(check);
  auto field = node(ui::WidgetType::TextEdit, "Kod", ui::Rect{{1, 2}, {3, 4}});
  field.info.current_text_value = "123 456";
  field.info.prev_text_value = "123 45";
  nodes.push_back(field);
  auto slider = node(ui::WidgetType::Slider, "Ses", ui::Rect{{0, 0}, {1, 1}});
  slider.info.value = 0.5;
  nodes.push_back(slider);
  std::vector<AccessWindow> windows = {
      {"ostrel - Uzaktan Kontrol", 77, true, 2.0f, 2496, 1472, &nodes}};
  const std::string doc = access_document(windows, 4242);
  EXPECT_EQ(doc,
            R"({"pid":4242,"windows":[{"title":"ostrel - Uzaktan Kontrol","x11_window":77,)"
            R"("focused":true,"pixels_per_point":2,"width":2496,"height":1472,"nodes":[)"
            R"({"kind":"button","label":"Bağlan","enabled":true,"rect":[20,40,220,104.5]},)"
            R"({"kind":"checkbox","label":"Tam kontrol","enabled":false,"selected":true,)"
            R"("rect":[0,0,8,8]},)"
            R"({"kind":"text_edit","label":"Kod","enabled":true,"text":"123 456",)"
            R"("rect":[2,4,6,8]},)"
            R"({"kind":"slider","label":"Ses","enabled":true,"value":0.5,"rect":[0,0,2,2]}]}]})");
  // The driver's reader reads it back.
  testing::TempDir dir("ostrel-access");
  AccessExport out(dir / "access.json");
  out.write_now(doc);
  const auto read = testing::read_gui_document(dir / "access.json");
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->windows.size(), 1u);
  ASSERT_EQ(read->windows[0].nodes.size(), 4u);
  EXPECT_EQ(read->windows[0].nodes[0].center_x(), 120.0);
  EXPECT_EQ(read->windows[0].nodes[1].selected, true);
  EXPECT_EQ(read->windows[0].nodes[2].text, "123 456");
  EXPECT_EQ(read->windows[0].nodes[3].value, 0.5);
  EXPECT_EQ(read->windows[0].nodes[0].window_title, "ostrel - Uzaktan Kontrol");
  // A label that is not UTF-8 does not make a broken document.
  nodes[0].info.label = "\xff";
  EXPECT_EQ(access_document(windows, 1), R"({"error":"not written"})");
  // Every kind has a name of its own.
  std::set<std::string_view> names;
  for (int t = 0; t <= static_cast<int>(ui::WidgetType::Other); ++t) {
    names.insert(access_kind_name(static_cast<ui::WidgetType>(t)));
  }
  EXPECT_EQ(names.size(), static_cast<std::size_t>(ui::WidgetType::Other) + 1);
}

TEST(AccessExport, ChangesAreWrittenAtMostEveryTenthOfASecondAndThenPrivately) {
  testing::TempDir dir("ostrel-access");
  const fs::path file = dir / "access.json";
  AccessExport out(file);
  const auto t0 = AccessExport::Clock::now();
  int builds = 0;
  auto doc = [&](std::string text) {
    return [&builds, text] {
      ++builds;
      return text;
    };
  };
  EXPECT_FALSE(out.due_in(t0));
  out.flush(t0, doc("A"));  // nothing changed: nothing built
  EXPECT_EQ(builds, 0);
  out.mark_changed();
  EXPECT_EQ(out.due_in(t0), AccessExport::Clock::duration::zero());
  out.flush(t0, doc("A"));
  out.wait_written();
  EXPECT_EQ(testing::read_file_text(file), "A");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  out.mark_changed();
  EXPECT_EQ(out.due_in(t0 + 40ms), 60ms);
  out.flush(t0 + 40ms, doc("B"));  // too soon
  out.wait_written();
  EXPECT_EQ(testing::read_file_text(file), "A");
  out.flush(t0 + 100ms, doc("B"));
  out.wait_written();
  EXPECT_EQ(testing::read_file_text(file), "B");
  EXPECT_EQ(builds, 2);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  // Nothing is written without the variable.
  testing::ScopedVariable unset("OSTREL_UI_ACCESS_FILE", "");
  EXPECT_EQ(AccessExport::from_environment(), nullptr);
}

// The frame hands the document over and goes on: the file is replaced on
// the writer's thread. Here the replace is stuck (its temporary file is a
// FIFO nobody reads yet, as a rename on a slow disk), and the flush returns
// at once all the same.
TEST(AccessExport, TheFrameDoesNotWaitForTheFileReplace) {
  testing::TempDir dir("ostrel-access");
  const fs::path file = dir / "access.json";
  const fs::path tmp = file.string() + "." + std::to_string(::getpid()) + ".tmp";
  ASSERT_EQ(::mkfifo(tmp.c_str(), 0600), 0);
  AccessExport out(file);
  std::mutex m;
  std::condition_variable cv;
  bool returned = false;
  std::string taken;
  // The reader opens the FIFO once the flush returned (or, where the flush
  // waits for the write itself, after 2 s, so that it is not stuck for good).
  std::thread reader([&] {
    {
      std::unique_lock lock(m);
      cv.wait_for(lock, 2s, [&] { return returned; });
    }
    const int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
    char buf[256];
    ssize_t n = 0;
    while (fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0) {
      taken.append(buf, static_cast<std::size_t>(n));
    }
    if (fd >= 0) {
      ::close(fd);
    }
  });
  out.mark_changed();
  const auto start = std::chrono::steady_clock::now();
  out.flush(AccessExport::Clock::now(), [] { return std::string("A"); });
  const auto took = std::chrono::steady_clock::now() - start;
  {
    std::lock_guard lock(m);
    returned = true;
  }
  cv.notify_all();
  reader.join();
  EXPECT_LT(took, 500ms) << "the flush waited " << std::chrono::duration<double>(took).count()
                         << " s for the file";
  EXPECT_EQ(taken, "A");
  out.wait_written();
  // The next document lands in the file as always.
  out.mark_changed();
  out.flush(AccessExport::Clock::now() + AccessExport::kMinInterval, [] { return "B"; });
  out.wait_written();
  EXPECT_EQ(testing::read_file_text(file), "B");
}

// While the sink is busy the documents handed in wait, and only the newest
// is written; an unchanged one is not written again; what waits at the end
// is written before the export goes.
TEST(AccessExport, TheNewestDocumentWinsAndTheLastIsWrittenAtExit) {
  std::mutex m;
  std::condition_variable cv;
  bool held = true;
  std::vector<std::string> got;
  std::set<std::thread::id> threads;
  {
    AccessExport out("unused", [&](const std::string& document) {
      std::unique_lock lock(m);
      got.push_back(document);
      threads.insert(std::this_thread::get_id());
      cv.notify_all();
      cv.wait(lock, [&] { return !held; });
      return true;
    });
    const auto t0 = AccessExport::Clock::now();
    const auto hand = [&](int tenth, const char* text) {
      out.mark_changed();
      out.flush(t0 + tenth * AccessExport::kMinInterval, [text] { return std::string(text); });
    };
    hand(0, "A");
    {
      std::unique_lock lock(m);
      ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return !got.empty(); }));
    }
    hand(1, "B");  // the sink still holds A: these wait, the newest in front
    hand(2, "C");
    {
      std::lock_guard lock(m);
      held = false;
    }
    cv.notify_all();
    out.wait_written();
    hand(3, "C");  // unchanged
    out.wait_written();
    {
      std::lock_guard lock(m);
      EXPECT_EQ(got, (std::vector<std::string>{"A", "C"}));
    }
    hand(4, "D");  // and the export goes at once
  }
  EXPECT_EQ(got, (std::vector<std::string>{"A", "C", "D"}));
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

const ui::Id kSecond = ui::Id::new_(std::string_view("access-second")).with(1);
const std::string kTitle = "ostrel - Uzaktan Kontrol";
const std::string kSecondTitle = "İkinci pencere";

TEST(AccessExportDesktop, TheRunningWindowsAreExportedAndDrivenFromOutside) {
  testing::Desktop::Options o;
  o.dpi = 192;  // scale 2: rectangles are in pixels, not points
  auto desktop = testing::Desktop::start(o);
  if (!desktop) {
    GTEST_SKIP() << "no Xvfb/openbox desktop available";
  }
  testing::TempDir dir("ostrel-access");
  const fs::path file = dir / "access.json";
  testing::ScopedVariable var("OSTREL_UI_ACCESS_FILE", file.string());
  auto ctx = ui::Context::create();
  RunnerOptions opts;
  opts.root.with_title(kTitle).with_inner_size({480, 320});
  auto made = Runner::create(opts, ctx);
  ASSERT_TRUE(made) << made.error();
  std::unique_ptr<Runner> runner = std::move(*made);

  int clicks = 0;
  std::string name;
  std::string secret = "gizli-parola-77";
  bool second = true;
  Runner::AppUi app = [&](ui::Context& c) {
    ui::CentralPanel().show(c, [&](ui::Ui& u) {
      if (u.button("Gönder").clicked()) {
        ++clicks;
      }
      u.add(ui::TextEdit::singleline(name).hint_text("Ad"));
      u.add(ui::TextEdit::singleline(secret).hint_text("Parola").password(true));
    });
    if (second) {
      ui::ViewportBuilder b;
      b.with_title(kSecondTitle).with_inner_size({300, 200});
      c.show_viewport_immediate(kSecond, b, [](ui::Context& cc, ui::ViewportClass) {
        ui::CentralPanel().show(cc, [](ui::Ui& u) { u.label("ikinci"); });
      });
    }
  };
  testing::GuiDriver gui(desktop->display(), file);
  ASSERT_TRUE(gui.ok());
  // The driver works on its own thread while this one runs the loop.
  auto drive = [&](const std::function<void()>& steps) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      steps();
      done = true;
    });
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (!done && std::chrono::steady_clock::now() < end) {
      runner->step(app, 0.02);
    }
    t.join();
  };

  std::optional<testing::GuiControl> button, second_label;
  drive([&] {
    button = gui.wait_for(kTitle, "button", "Gönder");
    second_label = gui.wait_for(kSecondTitle, "label", "ikinci");
  });
  ASSERT_TRUE(button) << gui.describe();
  ASSERT_TRUE(second_label) << gui.describe();
  const auto doc = testing::read_gui_document(file);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->pid, ::getpid());
  ASSERT_EQ(doc->windows.size(), 2u);
  EXPECT_EQ(doc->windows[0].title, kTitle);
  EXPECT_EQ(doc->windows[0].x11_window, runner->x11_window(ui::root_viewport_id()));
  EXPECT_EQ(doc->windows[0].width, 960);
  EXPECT_EQ(doc->windows[1].title, kSecondTitle);
  EXPECT_EQ(doc->windows[1].x11_window, runner->x11_window(kSecond));
  // The button's rectangle is its points times the window's scale.
  for (const auto& n : runner->accessibility(ui::root_viewport_id())) {
    if (n.info.label == "Gönder") {
      EXPECT_NEAR(button->rect[0], n.rect.min.x * 2.0, 0.11);
      EXPECT_NEAR(button->rect[3], n.rect.max.y * 2.0, 0.11);
    }
  }
  // The password field is there, its text is not; the file is private.
  const auto password = gui.find(kTitle, "text_edit", "Parola");
  ASSERT_TRUE(password);
  EXPECT_FALSE(password->text);
  EXPECT_EQ(testing::read_file_text(file).find(secret), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A click and typing from outside, through the X server.
  const std::string typed = "Ağır iş, üç Ö 5";
  std::optional<testing::GuiControl> field;
  drive([&] {
    gui.click(*button);
    testing::eventually([&] { return clicks == 1; }, 30s);
    gui.click(kTitle, "text_edit", "Ad");
    gui.type_text(typed);
    field = gui.wait_for_if(
        kTitle, [&](const testing::GuiControl& c) { return c.label == "Ad" && c.text == typed; },
        30s);
  });
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(name, typed);
  EXPECT_TRUE(field) << gui.describe();

  // A window that goes leaves the document; the last document has none.
  second = false;
  ctx->request_repaint();
  bool gone = false;
  drive([&] { gone = gui.wait_window_gone(kSecondTitle, 30s); });
  EXPECT_TRUE(gone);
  EXPECT_TRUE(gui.window(kTitle));
  runner.reset();
  const auto last = testing::read_gui_document(file);
  ASSERT_TRUE(last) << last.error();
  EXPECT_TRUE(last->windows.empty());
}

}  // namespace
}  // namespace ostrel::window_glue
