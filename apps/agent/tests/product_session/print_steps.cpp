// Step 11: printing, which always happens at the supporter's printer. The
// host's person offers a file of the share folder to the supporter's
// printer in the session banner and the supporter accepts in the
// remote-screen window; then the supporter prints a file of the host's
// share folder from the transfer window's listing. Each program has a CUPS
// server of its own whose default queue writes every job as a PDF file into
// a folder of the test; both files come out of the supporter's, none out of
// the host's.
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "ostrel/testing/cups.hpp"
#include "session_run.hpp"

namespace ostrel::agent::session {

using namespace std::chrono_literals;

namespace {

const std::string kOfferToPrinter = "Destekçinin yazıcısına gönder";
const std::string kMoreSettings = "Daha fazla ayar";
const std::string kPrint = "Yazdır";

// Each side's printer, started before its program first starts.
std::map<std::string, std::weak_ptr<testing::CupsServer>> printers;

std::shared_ptr<testing::CupsServer> printer_of(const test::DesktopSide& side) {
  const auto it = printers.find(side.name);
  return it == printers.end() ? nullptr : it->second.lock();
}

void prepare_printer(SessionRun& run, test::DesktopSide& side, std::vector<std::string>& env) {
  auto cups = printer_of(side);
  if (!cups) {
    std::string why;
    cups = testing::CupsServer::start({}, &why);
    if (!cups) {
      std::printf("no printer for the %s: %s\n", side.name.c_str(), why.c_str());
      return;
    }
    printers[side.name] = cups;
    run.held.push_back(cups);
  }
  env.push_back(cups->env_entry());
}

std::string printers_state(test::DesktopSide& side) {
  const auto cups = printer_of(side);
  return cups ? side.name + "'s printer log:\n" + cups->error_log() : side.name + ": no printer";
}

// The host's banner row of the file: its "send to the supporter's printer"
// button, the one on the name's line or, in the narrow column where the
// name has a line of its own, the one right under it.
std::optional<testing::GuiControl> offer_button(test::DesktopSide& host, const std::string& name) {
  const auto label = host.gui->find_if(kMainTitle, [&](const testing::GuiControl& c) {
    return c.kind == "label" && c.label == name;
  });
  if (!label || label->rect.size() != 4) {
    return std::nullopt;
  }
  const double line = label->rect[3] - label->rect[1];
  return host.gui->find_if(kMainTitle, [&](const testing::GuiControl& c) {
    if (!is_button(c) || c.label != kOfferToPrinter || !c.enabled || c.rect.size() != 4) {
      return false;
    }
    const bool beside = std::abs(c.center_y() - label->center_y()) < 24;
    const bool under = c.rect[1] >= label->rect[3] - 1.0 && c.rect[1] - label->rect[3] < line;
    return beside || under;
  });
}

// The offer button once the host's window has settled: the same rectangle
// in two exports 0.4 s apart (a window brought to the front lays its column
// out anew, and the column may scroll a notice or the end button into view,
// so a button read from an earlier frame can have moved under the click).
std::optional<testing::GuiControl> settled_offer_button(test::DesktopSide& host,
                                                        const std::string& name) {
  std::optional<testing::GuiControl> found;
  testing::eventually(
      [&] {
        const auto before = offer_button(host, name);
        std::this_thread::sleep_for(400ms);
        found = offer_button(host, name);
        return before && found && before->rect == found->rect;
      },
      15s, 100ms);
  return found;
}

// The banner's "further settings" switch while it is open or closed.
std::optional<testing::GuiControl> more_settings(test::DesktopSide& host, bool open) {
  return host.gui->find_if(kMainTitle, [&](const testing::GuiControl& c) {
    return c.kind == "checkbox" && c.label == kMoreSettings && c.selected == open;
  });
}

void print_offered_file(SessionRun& run) {
  test::DesktopSide& host = run.host();
  test::DesktopSide& supporter = run.supporter();
  const auto supporter_printer = printer_of(supporter);
  if (!supporter_printer || !printer_of(host)) {
    run.log.skipped(11, "no CUPS server with a PDF queue could be started (cupsd, cups-pdf, root)");
    return;
  }
  const std::string name = "servis-notu.txt";
  std::ofstream(host.home() / kShareFolder / name)
      << "Servis notu\nYazıcı testi: bu sayfa destekçinin yazıcısından çıkmalı.\n";
  const auto host_main = host.gui->window(kMainTitle);
  ASSERT_TRUE(host_main);
  host.gui->activate(host_main->x11_window);
  // The banner lists the share folder's printable files in its further
  // settings (opened once when closed); the click is made again while the
  // offer has not reached the supporter's window.
  const auto offered = [&] {
    return supporter.gui
        ->find_if(run.remote->title,
                  [&](const testing::GuiControl& c) {
                    return c.kind == "button" && c.label == kPrint && c.enabled;
                  })
        .has_value();
  };
  bool opened_more = false;
  for (int i = 0; i < 4 && !offered(); ++i) {
    host.gui->activate(host_main->x11_window);
    testing::eventually([&] { return offer_button(host, name) || more_settings(host, false); }, 15s,
                        250ms);
    if (!offer_button(host, name)) {
      if (const auto more = more_settings(host, false)) {
        host.gui->click(*more);
        opened_more = true;
      }
      testing::eventually([&] { return offer_button(host, name).has_value(); }, 15s, 250ms);
    }
    if (const auto button = settled_offer_button(host, name)) {
      host.gui->click(*button);
      testing::eventually(offered, 20s, 250ms);
    }
  }
  ASSERT_TRUE(offered()) << "step 11: the host's offer in the supporter's remote-screen window\n"
                         << host.describe() << "\n"
                         << supporter.describe();
  // The list's header says where the file goes.
  EXPECT_TRUE(host.gui->find_if(kMainTitle,
                                [](const testing::GuiControl& c) {
                                  return c.kind == "label" && c.label == "Yerel yazıcıya gönder";
                                }))
      << "step 11: the print list's header\n"
      << host.describe();
  run.log.done(11, "the host offered a file of its share folder to the supporter's printer");
  // The banner as the person found it (its further settings take the room
  // of the buttons below them).
  for (int i = 0; i < 3 && opened_more && more_settings(host, true); ++i) {
    host.gui->click(*more_settings(host, true));
    testing::eventually([&] { return more_settings(host, false).has_value(); }, 5s, 100ms);
  }
  for (int i = 0; i < 3 && offered(); ++i) {
    if (const auto accept = supporter.gui->wait_enabled(run.remote->title, "button", kPrint, 10s)) {
      supporter.gui->click(*accept);
    }
    testing::eventually([&] { return !offered(); }, 10s, 250ms);
  }
  const auto pdfs = supporter_printer->wait_for_pdfs(1, 120s);
  EXPECT_EQ(pdfs.size(), 1u) << "step 11: the offered file out of the supporter's printer\n"
                             << printers_state(supporter) << "\n"
                             << supporter.describe() << "\n"
                             << host.describe();
  if (const auto host_printer = printer_of(host)) {
    EXPECT_TRUE(host_printer->wait_for_pdfs(1, 0s).empty())
        << "step 11: nothing printed on the host's own printer";
  }
  run.log.done(11, "the file the host offered came out of the supporter's printer as a PDF");
}

// The supporter prints a file of the host's share folder: "Yazdır" on its
// line of the transfer window's listing fetches it and prints it on the
// supporter's printer.
void print_host_file(SessionRun& run) {
  test::DesktopSide& host = run.host();
  test::DesktopSide& supporter = run.supporter();
  const auto supporter_printer = printer_of(supporter);
  if (!supporter_printer) {
    return;
  }
  const std::size_t before = supporter_printer->wait_for_pdfs(0, 0s).size();
  const std::string name = "teklif-2026.txt";
  std::ofstream(host.home() / kShareFolder / name)
      << "Teklif\nBu sayfayı destekçi kendi yazıcısından aldı.\n";
  // A file no printer takes is listed to be fetched, never to be printed.
  const std::string unprintable = "yedek-2026.bin";
  std::ofstream(host.home() / kShareFolder / unprintable) << "0123456789";
  const auto window = open_transfer_window(supporter);
  ASSERT_TRUE(window) << "step 11: the supporter's transfer window\n" << supporter.describe();
  const std::string title = window->title;
  supporter.gui->activate(window->x11_window);
  const auto listed = [&](const testing::GuiControl& c) {
    return c.kind == "label" && c.label == name;
  };
  bool shown = false;
  for (int i = 0; i < 6 && !shown; ++i) {
    if (const auto refresh = in_view(supporter, title, [](const testing::GuiControl& c) {
          return is_button(c) && c.label == "Yenile" && c.enabled;
        })) {
      supporter.gui->click(*refresh);
    }
    shown = supporter.gui->wait_for_if(title, listed, 10s).has_value();
  }
  ASSERT_TRUE(shown) << "step 11: the host's file in the transfer window's listing\n"
                     << supporter.describe();
  if (const auto other = in_view(supporter, title, [&](const testing::GuiControl& c) {
        return c.kind == "label" && c.label == unprintable;
      })) {
    EXPECT_FALSE(supporter.gui->find_if(title,
                                        [&](const testing::GuiControl& c) {
                                          return is_button(c) && c.label == kPrint &&
                                                 std::abs(c.center_y() - other->center_y()) < 24;
                                        }))
        << "step 11: \"Yazdır\" offered for " << unprintable << "\n"
        << supporter.describe();
  } else {
    ADD_FAILURE() << "step 11: " << unprintable << " in the listing\n" << supporter.describe();
  }
  const auto printed = [&] {
    return supporter_printer->wait_for_pdfs(before + 1, 0s).size() > before;
  };
  for (int i = 0; i < 3 && !printed(); ++i) {
    const auto label = in_view(supporter, title, listed);
    ASSERT_TRUE(label) << "step 11: the listed file in view\n" << supporter.describe();
    const auto print = supporter.gui->find_if(title, [&](const testing::GuiControl& c) {
      return is_button(c) && c.label == kPrint && c.enabled &&
             std::abs(c.center_y() - label->center_y()) < 24;
    });
    ASSERT_TRUE(print) << "step 11: the file's \"Yazdır\"\n" << supporter.describe();
    supporter.gui->click(*print);
    testing::eventually(printed, 60s, 250ms);
  }
  EXPECT_TRUE(printed()) << "step 11: the host's file out of the supporter's printer\n"
                         << printers_state(supporter) << "\n"
                         << supporter.describe();
  if (printed()) {
    run.log.done(11,
                 "a file of the host's folder the supporter printed came out of the "
                 "supporter's printer as a PDF");
  }
}

}  // namespace

StepGroup print_steps() {
  StepGroup g;
  g.steps = {11};
  g.run = [](SessionRun& run, int) {
    print_offered_file(run);
    if (!::testing::Test::HasFatalFailure()) {
      print_host_file(run);
    }
    // Printing always happens at the supporter's printer: the host's
    // program has no way to print a file of the supporter's.
  };
  g.prepare = [](SessionRun& run, test::DesktopSide& side, std::vector<std::string>& env) {
    if (run.chosen(11)) {
      prepare_printer(run, side, env);
    }
  };
  return g;
}

}  // namespace ostrel::agent::session
