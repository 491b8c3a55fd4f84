// The state table's variants, its scene and its rows.
#include "layout_table.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "../src/shell/shell_frame.hpp"
#include "ostrel/client_ui/gui_records.hpp"
#include "ostrel/client_ui/windows/tools/session_tools.hpp"
#include "ostrel/controller_client/peer_labels.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace ostrel::client_ui::test::layout_table {

namespace ft = file_transfer;
namespace se = session_extras;

// The %g format drops trailing zeros, so a size of 820 by 520 at scale 1.5 in the dark palette
// reads "820x520 at 1.5, dark". snprintf cuts a longer text to the buffer instead of running past
// it.
std::string Variant::name() const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%gx%g at %g, %s", size.x, size.y, static_cast<double>(scale),
                dark ? "dark" : "light");
  return buf;
}

// Built on the first call and kept, so the returned reference stays valid. Two sizes, two scales
// and two palettes give eight variants. The palette changes fastest and the size slowest: the list
// starts with 820x520 at 1, light, and ends with 1248x736 at 1.5, dark.
const std::vector<Variant>& variants() {
  static const std::vector<Variant> list = [] {
    std::vector<Variant> v;
    for (const ui::Vec2 size : {ui::Vec2{820, 520}, ui::Vec2{1248, 736}}) {
      for (const float scale : {1.0f, 1.5f}) {
        for (const bool dark : {false, true}) {
          v.push_back({size, scale, dark});
        }
      }
    }
    return v;
  }();
  return list;
}

// --- the scene ---------------------------------------------------------------

namespace {

// The fake, handing out the extras records the scene made.
class TableFake : public FakeBackend {};

}  // namespace

// Builds the program over a fake backend and runs it up to its first frames. Without a driver the
// frames go through the headless harness; with one, the driver's own frame function draws them.
// Rows then change the fake's state, and the program picks the change up when later frames run.
Scene::Scene(const Variant& v, std::optional<SceneDriver> driver)
    : variant_(v), driver_(std::move(driver)), h_(v.size) {
  // Set before the program is built. The rows find controls and windows by their Turkish texts,
  // such as "Seçenekler" or a title that starts with "Sohbet", so another language would break the
  // clicks and the window checks.
  i18n::set_ui_language(i18n::Language::Turkish);
  auto owned = std::make_unique<FakeBackend>();
  // The raw pointer is taken before the ownership moves into the ClientApp below. The scene
  // changes the fake through it, so it may be used only as long as client_ lives.
  backend_ = owned.get();
  backend_->app.language = 0;
  // The palette is chosen through the program's own theme setting, 2 for a dark variant and 1 for
  // a light one, so the program applies it as it would a user's choice.
  backend_->app.theme_choice = v.dark ? 2 : 1;
  backend_->app.connection_code = "482915736";
  backend_->app.app_version = "1.4.2";
  // A fixed clock for the rows. Expiry and start times below are written relative to this number,
  // for example + 3600 for an invitation that runs for another hour, so that remaining times do
  // not depend on the day of the run.
  backend_->app.server_time = 1'700'000'000;
  backend_->app.device_status = 2;
  ClientAppSetup setup;
  // An empty function stands in for the theme poller, so no poller runs beside the scene and the
  // palette stays the one the variant asked for.
  setup.platform.start_theme_poller = [](std::function<void()>) {};
  // The smallest useful icon: 2 by 2 pixels of four bytes take the 16 bytes given, all 255.
  setup.icon = std::make_shared<AppIcon>(AppIcon{std::vector<std::uint8_t>(16, 255), 2, 2});
  client_ = std::make_unique<ClientApp>(std::move(owned), std::move(setup));
  // The table judges the reports itself (only in the part each row
  // judges, known faults allowed to fail).
  h_.strict_layout(false);
  // The scale goes in before the first frame below, so that the program never lays out at a
  // different scale and then has to change.
  h_.root_info.native_pixels_per_point = v.scale;
  h_.root_info.focused = true;
  h_.open_windows();
  // The one frame body that both the harness and a driver run. It captures this, so the scene has
  // to stay at its address for as long as the body can be called.
  body_ = [this](ui::Context& ctx) { client_->frame(ctx); };
  // The program's start (its first frame sets the window's state up).
  frames(2);
}

// The account's device labels are the process's own store: a row that
// published some leaves none to the next.
Scene::~Scene() {
  controller_client::peer_labels_clear();
}

// The place where counted frames choose between the driver and the harness. Rows call this and not
// the harness, which lets the same row settle in headless windows and in real ones. Zero or a
// negative count draws nothing.
void Scene::frames(int n) {
  for (int i = 0; i < n; ++i) {
    if (driver_) {
      driver_->frame(body_);
    } else {
      h_.frame(body_);
    }
  }
}

// Lets time pass while frames keep running, for things that appear or change after a delay. The
// two ways of running use different clocks: real windows need real time, while the harness has a
// clock of its own that can be moved on without sleeping.
void Scene::wait(double seconds) {
  if (driver_) {
    // The steady clock is used, so a change of the system's time neither shortens nor stretches
    // the wait. The 50 ms pause between frames keeps the loop from spinning: a wait of 1.2 s draws
    // at most about 24 frames.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      driver_->frame(body_);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return;
  }
  // The end is measured on the harness's clock. Each round moves it by at least 0.1 s, so 1.2 s
  // takes about a dozen frames at most and hardly any real time.
  const double until = h_.time() + seconds;
  while (h_.time() < until) {
    h_.advance(0.1);
    h_.frame(body_);
  }
}

// Clicks a control of the main window by its label. The rows ignore the returned value, so a
// failure is also reported through problem(); otherwise a row whose click missed would go on to
// judge a view that it never reached.
bool Scene::click(std::string_view label, std::optional<ui::WidgetType> type) {
  if (driver_) {
    problem("a click needs the headless harness");
    return false;
  }
  if (!h_.click(label, body_, type)) {
    problem("no control \"" + std::string(label) + "\" to click in the main window");
    return false;
  }
  return true;
}

// Clicks in a window other than the main one, found by the start of its title, because titles can
// go on with a name or other detail. If several windows match, they are tried in turn until one
// has the control, and the problem is reported only when none had it.
bool Scene::click_in_window(std::string_view title_start, std::string_view label) {
  if (driver_) {
    problem("a click needs the headless harness");
    return false;
  }
  for (const auto& title : h_.window_titles()) {
    // rfind with position 0 can match only at the very start, so this is a test for a prefix.
    // "Gelen" matches a title that begins with it, but not one that has it further in.
    if (title.rfind(title_start, 0) == 0 && h_.click_in_window(title, label, body_)) {
      return true;
    }
  }
  problem("no control \"" + std::string(label) + "\" in a window \"" + std::string(title_start) +
          "…\"");
  return false;
}

// Writes the page straight into the program's window state instead of clicking its way there. That
// also works with a driver, where clicks are refused, and the next frame draws the new page.
void Scene::page(std::uint8_t page) {
  client_->window().page = page;
}

// Both values are needed: the tab alone would change nothing on screen while another page is
// showing.
void Scene::settings_tab(std::uint8_t tab) {
  client_->window().page = kPageSettings;
  client_->window().settings_tab = tab;
}

// Takes the focus from the main window in both worlds. The flag is what the harness tells the
// program; for real windows the driver has to move the desktop's focus itself, if it supplied a
// function for that. Rows call this before they set up a prompt that is to open in its own window.
void Scene::unfocus_main() {
  h_.root_info.focused = false;
  if (driver_ && driver_->unfocus_main) {
    driver_->unfocus_main();
  }
}

// Returns the record of one viewer session, creating it on first use. The map's operator[] leaves
// an empty pointer for a new session, and the reference lets the new record be stored in place.
// Later calls with the same number give the same object, so messages pushed by a row's act join
// those of its state.
std::shared_ptr<se::ExtrasShared> Scene::extras(std::uint64_t session) {
  auto& e = backend_->viewer_extras[session];
  if (!e) {
    e = se::ExtrasShared::create();
  }
  return e;
}

// The counterpart of extras() for the session this computer hosts. There is one record and no
// session number, again made on first use and shared with the backend.
std::shared_ptr<se::ExtrasShared> Scene::host_extras() {
  if (!backend_->hosted_extras) {
    backend_->hosted_extras = se::ExtrasShared::create();
  }
  return backend_->hosted_extras;
}

// Brings a row to the view it describes: state first, then frames, then act, then frames again.
// The frames between them matter, because act clicks controls, and a control can be found only
// after it was drawn. A row without an act stops after the first eight frames. The screenshot test
// calls this directly.
void Scene::settle(const Row& row) {
  if (row.state) {
    row.state(*this);
  }
  frames(8);
  if (row.act) {
    row.act(*this);
    frames(8);
  }
}

// Settles the row in the harness and returns the layout reports that fall in the part the row
// judges, one text for each. An empty list means that nothing was reported there. Failed clicks
// and a window that never showed do not appear in the list; they go through problem().
std::vector<std::string> Scene::run(const Row& row) {
  settle(row);
  // The settled frame.
  h_.frame(body_);
  // A help for writing rows: with the variable set to anything, the labels and rectangles of the
  // drawn controls are printed, main window first. The labels are the texts that click() and
  // click_in_window() look for.
  if (std::getenv("OSTREL_LAYOUT_TABLE_CONTROLS") != nullptr) {
    // The controls of the settled frame, to see what the row drew.
    std::printf("%s (%s): main\n", row.name.c_str(), variant_.name().c_str());
    for (const auto& n : h_.last().platform_output.accessibility) {
      std::printf("  %s [%.0f,%.0f %.0f,%.0f]\n", n.info.label.c_str(), n.rect.min.x, n.rect.min.y,
                  n.rect.max.x, n.rect.max.y);
    }
    for (const auto& title : h_.window_titles()) {
      std::printf("%s (%s): %s\n", row.name.c_str(), variant_.name().c_str(), title.c_str());
      for (const auto& n : h_.window_output(title)->platform_output.accessibility) {
        std::printf("  %s [%.0f,%.0f %.0f,%.0f]\n", n.info.label.c_str(), n.rect.min.x,
                    n.rect.min.y, n.rect.max.x, n.rect.max.y);
      }
    }
  }
  // What the row judges.
  const float page_left = 300.0f;
  // The main window is cut into regions by x. The page ends 76 points before the right edge: at
  // 744 in the 820 wide window and at 1172 in the 1248 wide one.
  const float page_right = variant_.size.x - 76.0f;
  std::vector<std::string> out;
  // Starts as true for rows that do not judge a window, so the check below can fail only for those
  // that do.
  bool window_seen = row.judge != Judge::Window;
  for (const auto& title : h_.window_titles()) {
    window_seen = window_seen || title.rfind(row.window, 0) == 0;
  }
  // Without this, a row whose window never opened would find no reports, return an empty list and
  // look like a success.
  if (!window_seen) {
    problem("no window \"" + row.window + "…\" showed");
  }
  for (const auto& [window, report] : h_.layout_report_items()) {
    // An item belongs to the region its middle lies in.
    const float x = (report.rect.min.x + report.rect.max.x) * 0.5f;
    bool judged = false;
    switch (row.judge) {
      case Judge::Page:
        // Page and Column meet at 299, one point before page_left, so an item near that border
        // falls to exactly one of them. Main takes both, and also the strip to the right of the
        // page that neither of them covers.
        judged = window == "main" && x >= page_left - 1.0f && x < page_right;
        break;
      case Judge::Column:
        judged = window == "main" && x < page_left - 1.0f;
        break;
      case Judge::Main:
        judged = window == "main";
        break;
      case Judge::Window:
        // A prefix again, as in the check above. If more than one open window has such a title,
        // the reports of all of them are taken.
        judged = window.rfind(row.window, 0) == 0;
        break;
    }
    if (judged) {
      out.push_back(window + ": " + report.describe());
    }
  }
  return out;
}

// --- the rows ----------------------------------------------------------------

namespace {

// Turns a string_view constant into a std::string, so that rows can join it to other text with +,
// as in text(kLongPerson) + ".pdf".
std::string text(std::string_view s) {
  return std::string(s);
}

// A request from an account holder or, with account false, from a guest, who has a fixed
// controller id, no account and no grant subject. The id is "req-1" each time, so a row with
// several requests has to give the others ids of their own.
IncomingRequest request(std::string name, std::vector<std::uint8_t> caps, bool account) {
  IncomingRequest r;
  r.request_id = "req-1";
  r.caller_name = std::move(name);
  r.capabilities = std::move(caps);
  // 3536 s after the scene's server time, which leaves 58 minutes and 56 seconds.
  r.expires_at = 1'700'000'000 + 3536;
  if (account) {
    r.controller_id = "ctl-gulsen";
    r.account = "gulsen@ornek.com.tr";
    r.grant_subject = "ctl-gulsen";
  } else {
    r.controller_id = "guest_desktop";
  }
  return r;
}

// A running session on this computer with the given rights, held by the same account holder that
// request() makes. The start lies 141 s before the server time, a session of 2 minutes and 21
// seconds. Key prompts in the rows use the same id, "sess-1", to belong to it.
HostSessionInfo hosted(std::vector<std::uint8_t> granted) {
  HostSessionInfo s;
  s.session_id = "sess-1";
  s.peer_id = "ctl-gulsen";
  s.peer_name = text(kLongPerson);
  s.account = "gulsen@ornek.com.tr";
  s.granted = std::move(granted);
  s.started_at = 1'700'000'000 - 141;
  s.key_verdict = 1;
  s.grant_subject = "ctl-gulsen";
  return s;
}

// One of the supporter's own sessions. The long status text is the same whatever the phase, so a
// row that needs a matching text has to set it. The number n is also the key under which pictures,
// extras and transfers of the session are stored.
ViewerSessionInfo viewer_session(std::uint64_t n, std::string name, ViewerPhase phase,
                                 bool files_only = false) {
  ViewerSessionInfo s;
  s.session = n;
  s.peer_name = std::move(name);
  s.peer_code = "123456789";
  s.phase = phase;
  s.files_only = files_only;
  s.status = "Uzak bilgisayara bağlanıldı · Ekran paylaşımı ve klavye denetimi açık · 12 ms";
  return s;
}

ft::TransferRowView transfer(std::string name, ft::TransferPhase phase, ft::Direction d,
                             std::uint64_t size, std::uint64_t done) {
  ft::TransferRowView r;
  // The copy has to come before the move on the next line, which leaves name without a usable
  // value. Rate and remaining time are fixed, whatever the size and the progress.
  r.key = name;
  r.name = std::move(name);
  r.phase = phase;
  r.direction = d;
  r.size = size;
  r.done = done;
  r.rate = 1.8e6;
  r.eta = 32;
  return r;
}

// Four transfers, one in each of four phases and covering both directions, so that a single view
// shows the different kinds of row together. The first has a very long name and stands at 12 of 40
// million bytes, or 30 percent.
ft::TransfersView transfers(bool with_listing) {
  ft::TransfersView v;
  v.connected = true;
  v.peer_send = true;
  v.peer_receive = true;
  v.rows = {
      transfer(text(kLongComputer) + ".pdf", ft::TransferPhase::Transferring,
               ft::Direction::Outgoing, 40'000'000, 12'000'000),
      transfer("rapor.xlsx", ft::TransferPhase::Waiting, ft::Direction::Incoming, 80'000, 0),
      transfer("yedek.zip", ft::TransferPhase::Completed, ft::Direction::Incoming, 9'000'000,
               9'000'000),
      transfer("ekran görüntüsü.png", ft::TransferPhase::Failed, ft::Direction::Outgoing, 300'000,
               100'000),
  };
  // The other computer's folder is added only on request: a long file name, a folder and an
  // ordinary file. Without it the path and the entries keep their defaults.
  if (with_listing) {
    v.listing_path = "ostrel Paylaşım";
    v.listing_entries = {{text(kLongComputer) + ".docx", false, 1'200'000},
                         {"Fotoğraflar", true, 0},
                         {"muhasebe-2024.xlsx", false, 84'000}};
  }
  return v;
}

// Three messages that strain the chat differently: a plain sentence, one with a very long name,
// and a web address whose long middle has no space to break at. They go to the record of the given
// session, so the number has to match one in the list of sessions.
void chat_messages(Scene& s, std::uint64_t session) {
  auto e = s.extras(session);
  e->set_viewer_features({true, false, false});
  e->push_received_chat("Merhaba, ekranı görebiliyor musunuz?");
  e->push_received_chat(text(kLongPerson) + " burada; yazıcı ayarlarını birlikte açalım mı?");
  e->push_received_chat("https://ornek.com.tr/destek/belge?id=12345 adresindeki belgeye bakın");
}

// The usual starting point for the session rows: session 7, connected, displayed, with transfers,
// a folder and three messages. The remote-screen rows pass false for files_only, while the page,
// chat, transfer and tools rows pass true.
void connected_viewer(Scene& s, bool files_only) {
  auto v = viewer_session(7, text(kLongComputer), ViewerPhase::Connected, files_only);
  v.chat_offered = true;
  // Matches the three messages that chat_messages() pushes below; change the two together.
  v.chat_messages = 3;
  s.viewer().sessions.push_back(v);
  // A second copy of the same data. A row that changes sessions.back() later on leaves this copy
  // as it is.
  s.viewer().displayed = v;
  s.viewer().session_transfers.emplace_back(7, transfers(true));
  chat_messages(s, 7);
}

// The same session with the other computer's folder and no transfer (the
// folder's list at the top of the pane).
void folder_only_viewer(Scene& s) {
  connected_viewer(s, true);
  // Relies on connected_viewer() having appended the entry of session 7 last. Only the transfers
  // go; the folder's listing stays.
  s.viewer().session_transfers.back().second.rows.clear();
}

// Two viewer sessions with long names beside the displayed one: the
// second's chat has unread messages, both have transfers under way.
void two_viewers(Scene& s) {
  // Session 7 comes first and stays the displayed one, since nothing below changes displayed.
  // Session 8 is added beside it, with transfers but no folder listing.
  connected_viewer(s, true);
  auto other = viewer_session(8, text(kLongPerson), ViewerPhase::Connected, true);
  s.viewer().sessions.push_back(other);
  s.viewer().session_transfers.emplace_back(8, transfers(false));
  chat_messages(s, 8);
  // Added to the three from chat_messages(), so session 8 ends up with 14 messages.
  for (int i = 0; i < 11; ++i) {
    s.extras(8)->push_received_chat("Yeni mesaj " + std::to_string(i + 1));
  }
}

// The account's data as the supporter's pages read it: a long account name, two devices with
// opposite flags, and two contacts, the first with a long name. Nothing signs in; the fields are
// simply filled.
void signed_in(Scene& s) {
  s.viewer().account_name = text(kLongPerson);
  s.viewer().account_devices = {{"dev-1", text(kLongComputer), true, true},
                                {"dev-2", "Depo Bilgisayarı", false, false}};
  s.viewer().book_entries = {{"222333444", text(kLongPerson)}, {"555666777", "Kasa"}};
}

// Favourites and recent computers, each list with one long name. The last recent entry has an
// empty name and only its code, so the list has to cope with a missing name as well.
void saved_computers(Scene& s) {
  s.viewer().favourites = {{"111222333", text(kLongComputer), 1}, {"444555666", "Ofis", 2}};
  s.viewer().recent_peers = {{"777888999", text(kLongPerson), 1'699'990'000},
                             {"123123123", "", 1'699'980'000}};
}

// Lists the views to be laid out. Members that a row leaves out keep the defaults of Row, and the
// ones it gives have to follow the order of declaration, as designated initialisers require. Names
// should stay unique: the screenshot test looks rows up by name and takes the first match.
std::vector<Row> make_rows() {
  std::vector<Row> r;
  // Makes the state function for rows that need nothing but a page. The inner function holds its
  // own copy of the number, because it is called long after make_rows() has returned.
  const auto main_page = [](std::uint8_t page) { return [page](Scene& s) { s.page(page); }; };
  // --- the connect page
  r.push_back(
      {.name = "connect page, empty lists", .owner = "supporter-pages", .state = [](Scene&) {}});
  r.push_back({.name = "connect page, saved computers with long names",
               .owner = "supporter-pages",
               .state = [](Scene& s) { saved_computers(s); }});
  r.push_back({.name = "connect page signed in, devices and contacts",
               .owner = "supporter-pages",
               .state = [](Scene& s) {
                 signed_in(s);
                 saved_computers(s);
               }});
  r.push_back({.name = "connect page with open sessions",
               .owner = "supporter-pages",
               .state = [](Scene& s) {
                 s.viewer().sessions = {
                     viewer_session(5, text(kLongComputer), ViewerPhase::Connected, true),
                     viewer_session(6, "Ofis", ViewerPhase::Authenticating, true)};
               }});
  r.push_back({.name = "an open session's menu with the pointer resting on its tile",
               .owner = "supporter-pages",
               .state =
                   [](Scene& s) {
                     s.viewer().sessions = {
                         viewer_session(5, text(kLongComputer), ViewerPhase::Connected, true)};
                   },
               .act =
                   [](Scene& s) {
                     // The click leaves the pointer where the control is. The wait then gives
                     // anything that needs a resting pointer the time to show while the menu is
                     // open.
                     s.click("Seçenekler");
                     s.wait(1.5);
                   }});
  r.push_back({.name = "the company dialog with the account's companies",
               .owner = "supporter-pages",
               .state =
                   [](Scene& s) {
                     signed_in(s);
                     saved_computers(s);
                     controller_client::PeerLabels labels;
                     labels.groups = {"Kelvor", "Alfa Lojistik", text(kLongComputer), "Beta"};
                     // The labelled device has the code of the first favourite in
                     // saved_computers(), so one of the saved computers already belongs to a
                     // group.
                     labels.devices = {{"d1", "111222333", "", "Kelvor"}};
                     labels.loaded = true;
                     // Goes into a store of the whole process, not of this scene. The scene's
                     // destructor empties it, so the labels do not reach the rows that run later.
                     controller_client::peer_labels_publish(labels);
                   },
               .act =
                   [](Scene& s) {
                     // The order matters: the second label is an entry of the menu that the first
                     // click opens.
                     s.click("Seçenekler");
                     s.click("Şirkete ekle");
                   },
               .judge = Judge::Main});
  r.push_back({.name = "the alias dialog signed out",
               .owner = "supporter-pages",
               .state = [](Scene& s) { saved_computers(s); },
               .act =
                   [](Scene& s) {
                     s.click("Seçenekler");
                     s.click("Takma ad ver");
                   },
               .judge = Judge::Main});
  r.push_back({.name = "the permission banner on the settings page",
               .owner = "host-pages",
               .state = [](Scene& s) {
                 s.app().os_permissions = {{0, 0}, {1, 1}};
                 s.settings_tab(0);
               }});
  // --- the account page
  r.push_back(
      {.name = "sign-in form", .owner = "supporter-pages", .state = main_page(kPageAccount)});
  r.push_back(
      {.name = "sign-in after a wrong password", .owner = "supporter-pages", .state = [](Scene& s) {
         s.page(kPageAccount);
         // The refusal is written in as the finished notice; no sign-in is tried.
         s.viewer().page_notice = "E-posta ya da parola hatalı.";
       }});
  r.push_back({.name = "sign-in asking for the second factor",
               .owner = "supporter-pages",
               .state = [](Scene& s) {
                 s.page(kPageAccount);
                 s.viewer().sign_in_code_needed = true;
                 s.viewer().page_notice = "Hesabınız iki adımlı doğrulama istiyor; kodu girin.";
               }});
  r.push_back({.name = "sign-in asking for the organisation",
               .owner = "supporter-pages",
               .state = [](Scene& s) {
                 s.page(kPageAccount);
                 s.viewer().sign_in_organization_needed = true;
               }});
  r.push_back({.name = "sign-in with the service out of reach",
               .owner = "supporter-pages",
               .state = [](Scene& s) {
                 s.page(kPageAccount);
                 // Two texts at once: the page's own notice and the program's general one, so
                 // their places on the screen are tested together.
                 s.viewer().page_notice = "Sunucuya ulaşılamıyor; bağlantınızı denetleyin.";
                 s.viewer().notice = "Sunucuya ulaşılamıyor.";
                 s.viewer().notice_kind = 2;
               }});
  r.push_back({.name = "sign-up form with a refused registration",
               .owner = "supporter-pages",
               .state = main_page(kPageAccount),
               .act = [](Scene& s) {
                 // The notice is set after the click, so that it arrives with the sign-up form
                 // open, as an answer to a registration would.
                 s.click("Hesap oluştur");
                 s.viewer().page_notice = "Bu e-posta adresiyle bir hesap zaten var.";
               }});
  r.push_back({.name = "account page signed in", .owner = "supporter-pages", .state = [](Scene& s) {
                 signed_in(s);
                 s.page(kPageAccount);
               }});
  // --- invitations, journal, permissions
  r.push_back({.name = "invitations page signed out",
               .owner = "supporter-pages",
               .state = main_page(kPageInvite)});
  r.push_back({.name = "invitations page with an invitation",
               .owner = "supporter-pages",
               .state = [](Scene& s) {
                 signed_in(s);
                 s.viewer().invitation.phase = InvitationPhase::Active;
                 // 47 characters without a space, so the text has no natural place to break a
                 // line.
                 s.viewer().invitation.token = "OST1" + std::string(43, 'a');
                 s.viewer().invitation.expires_at = 1'700'000'000 + 3600;
                 s.page(kPageInvite);
               }});
  r.push_back({.name = "journal page, empty", .owner = "supporter-pages", .state = main_page(5)});
  r.push_back(
      {.name = "journal page with entries", .owner = "supporter-pages", .state = [](Scene& s) {
         signed_in(s);
         // One outgoing and one incoming connection, the second with its last two fields empty.
         // The transfer below comes from the backend's own journal entries, so the page has to
         // show both sources.
         s.viewer().account_connections = {
             {"12.03.2024 14:02", 1'700'000'000, "Uzak masaüstü", "Giden", text(kLongComputer),
              "closing", "Ofis", "111222333"},
             {"11.03.2024 09:15", 1'699'900'000, "Dosya aktarımı", "Gelen", text(kLongPerson),
              "ended", "", ""}};
         JournalEntry e;
         e.kind = JournalKind::Transfer;
         e.at = 1'699'999'000;
         e.peer = {JournalPeer::Form::Name, text(kLongPerson)};
         e.file_name = text(kLongComputer) + ".pdf";
         e.size = 40'000'000;
         s.backend().journal_entries = {e};
         s.page(5);
       }});
  // Signed in without connections: the header's "Yenile" and the empty line.
  r.push_back({.name = "journal page signed in, no connections",
               .owner = "supporter-pages",
               .state = [](Scene& s) {
                 signed_in(s);
                 s.page(5);
               }});
  r.push_back({.name = "permissions page", .owner = "host-pages", .state = [](Scene& s) {
                 s.app().os_permissions = {{0, 0}, {1, 2}};
                 s.page(4);
               }});
  // --- settings
  r.push_back({.name = "settings, general tab", .owner = "supporter-pages", .state = [](Scene& s) {
                 s.settings_tab(0);
               }});
  r.push_back({.name = "settings, access tab", .owner = "supporter-pages", .state = [](Scene& s) {
                 s.settings_tab(1);
               }});
  r.push_back({.name = "settings, diagnostics tab",
               .owner = "supporter-pages",
               .state = [](Scene& s) { s.settings_tab(4); }});
  r.push_back({.name = "settings, unattended users with long names",
               .owner = "host-pages",
               .state = [](Scene& s) {
                 // One user with nine rights and a long name, and one with two rights and no name.
                 // The count below is a field of its own and has to match the number of rows.
                 s.app().grant_rows = {
                     {"ctl-gulsen", {0, 1, 2, 3, 4, 5, 6, 7, 8}, text(kLongPerson)},
                     {"ctl-mert", {0, 1}, std::nullopt}};
                 s.app().grant_count = 2;
                 s.settings_tab(static_cast<std::uint8_t>(SettingsTab::Unattended));
               }});
  r.push_back(
      {.name = "settings, known and blocked devices", .owner = "host-pages", .state = [](Scene& s) {
         // One known device with a long name and two blocked ones, blocked in different ways, by
         // device and by code, so both lists have content on the same tab.
         s.app().known_devices = {{"dev-9", text(kLongComputer), "AB:CD:EF:01", "bk-9", "111222333",
                                   1'699'000'000, 1'699'990'000, true}};
         s.app().blocked_devices = {{"bk-1", text(kLongPerson), "device", 1'699'500'000},
                                    {"bk-2", "Kasa", "code", 1'699'600'000}};
         s.settings_tab(static_cast<std::uint8_t>(SettingsTab::Devices));
       }});
  // --- chat and transfer pages
  r.push_back({.name = "chat page without a session",
               .owner = "session-windows",
               .state = main_page(kPageChat)});
  r.push_back(
      {.name = "chat page with messages", .owner = "session-windows", .state = [](Scene& s) {
         connected_viewer(s, true);
         s.page(kPageChat);
       }});
  r.push_back({.name = "transfer page without a session",
               .owner = "session-windows",
               .state = main_page(kPageTransfer)});
  r.push_back({.name = "transfer page with only the other computer's folder",
               .owner = "session-windows",
               .state = [](Scene& s) {
                 folder_only_viewer(s);
                 s.page(kPageTransfer);
               }});
  r.push_back({.name = "transfer page with transfers and the other computer's folder",
               .owner = "session-windows",
               .state = [](Scene& s) {
                 connected_viewer(s, true);
                 s.page(kPageTransfer);
               }});
  r.push_back({.name = "chat page, two sessions with unread messages",
               .owner = "session-windows",
               .state = [](Scene& s) {
                 two_viewers(s);
                 s.page(kPageChat);
               }});
  r.push_back({.name = "transfer page, two sessions with transfers under way",
               .owner = "session-windows",
               .state = [](Scene& s) {
                 two_viewers(s);
                 s.page(kPageTransfer);
               }});
  r.push_back({.name = "chat page, a session without messages",
               .owner = "session-windows",
               .state = [](Scene& s) {
                 // Built by hand, because connected_viewer() would add three messages. The chat is
                 // still offered and its features are set, so the page shows an empty conversation
                 // and not a missing one.
                 auto v = viewer_session(7, text(kLongComputer), ViewerPhase::Connected, true);
                 v.chat_offered = true;
                 s.viewer().sessions.push_back(v);
                 s.viewer().displayed = v;
                 s.extras(7)->set_viewer_features({true, false, false});
                 s.page(kPageChat);
               }});
  r.push_back({.name = "chat page, a guest's computer with emoji both ways",
               .owner = "session-windows",
               .state =
                   [](Scene& s) {
                     auto v =
                         viewer_session(7, "Misafir · 188534786", ViewerPhase::Connected, true);
                     v.chat_offered = true;
                     s.viewer().sessions.push_back(v);
                     s.viewer().displayed = v;
                     // Messages of an emoji alone and of an emoji inside text. The last one comes
                     // from the act, after eight frames, so it arrives while the page is already
                     // showing the others.
                     auto e = s.extras(7);
                     e->set_viewer_features({true, false, false});
                     e->push_received_chat("👍");
                     e->push_received_chat("Tamam 👍 teşekkürler");
                     s.page(kPageChat);
                   },
               .act = [](Scene& s) { s.extras(7)->push_received_chat("😀 🎉"); }});
  r.push_back({.name = "transfer page while the transfer window is open: the batch's strip",
               .owner = "session-windows",
               .state = [](Scene& s) {
                 connected_viewer(s, true);
                 s.page(kPageTransfer);
                 // The 7 is the session's number. The request is queued here and carried out when
                 // frames run, so the session has to exist in the fake by then; it was added
                 // above.
                 queue_session_window_request(
                     s.harness().ctx(),
                     {SessionWindowAction::PopOut, SessionWindowKind::Transfer, {1, 7}});
               }});
  r.push_back({.name = "transfer page of the hosted session",
               .owner = "session-windows",
               .state =
                   [](Scene& s) {
                     s.app().host_session = hosted({0, 1, 4, 5});
                     // The transfers belong to the hosted session and not to a viewer session, so
                     // they go into app() and not into session_transfers.
                     s.app().host_transfers = transfers(false);
                     s.page(kPageTransfer);
                   },
               .judge = Judge::Page});
  // --- the column: the host's cards and the sidebar's session cards
  r.push_back({.name = "the column with its scroll bar",
               .owner = "supporter-pages",
               .state =
                   [](Scene& s) {
                     // Three open sessions whose cards, together with the rest of the column, take
                     // more height than a small window has.
                     s.viewer().sessions = {
                         viewer_session(5, "Ofis", ViewerPhase::Connected, true),
                         viewer_session(6, "Kasa", ViewerPhase::Connected, true),
                         viewer_session(8, "Depo", ViewerPhase::Connected, true)};
                   },
               .judge = Judge::Column});
  r.push_back({.name = "own code card, the service out of reach",
               .owner = "supporter-pages",
               .state =
                   [](Scene& s) {
                     // Undoes what the constructor set: it gave the scene a connection code and a
                     // device status of 2.
                     s.app().connection_code.clear();
                     s.app().device_status = 3;
                     s.app().device_problem = "Sunucuya ulaşılamıyor.";
                   },
               .judge = Judge::Column});
  r.push_back({.name = "request card of a guest with a long name",
               .owner = "host-pages",
               .state =
                   [](Scene& s) {
                     s.app().pending_requests = {
                         request(text(kLongPerson), {0, 1, 2, 3, 4, 5, 6, 7, 8}, false)};
                   },
               .judge = Judge::Column});
  r.push_back({.name = "request card of a guest without a name",
               .owner = "host-pages",
               .state =
                   [](Scene& s) {
                     s.app().pending_requests = {request("", {0, 1, 4, 5}, false)};
                   },
               .judge = Judge::Column});
  r.push_back({.name = "session banner of a guest, its section open",
               .owner = "host-pages",
               .state =
                   [](Scene& s) {
                     auto h = hosted({0, 1, 2, 3, 4, 5});
                     // hosted() describes an account holder, so the row replaces the id and the
                     // name and removes the grant subject. The id has to stay the same as the
                     // string in the data_insert call below, which is part of the key of the open
                     // section.
                     h.peer_id = "guest_desktop";
                     h.peer_name = "Misafir · 188534786";
                     h.grant_subject.reset();
                     s.app().host_session = h;
                     s.app().session_recorded = true;
                     s.app().sound_offered = true;
                     // The section open, as a click leaves it (the real
                     // windows of the screenshots take no clicks).
                     s.ctx().data_insert(
                         ui::Id::new_("session_more_settings").with(std::string("guest_desktop")),
                         true);
                   },
               .judge = Judge::Column});
  r.push_back({.name = "request card of an account supporter",
               .owner = "host-pages",
               .state =
                   [](Scene& s) {
                     s.app().pending_requests = {request(text(kLongPerson), {0, 1, 4, 5}, true)};
                     // "req-1" is the id that request() gives, and ties this entry to the request
                     // above.
                     s.app().blockable_requests = {{"req-1", "bk-3", text(kLongPerson)}};
                   },
               .judge = Judge::Column});
  r.push_back({.name = "session banner with every right, recording and printing",
               .owner = "host-pages",
               .state =
                   [](Scene& s) {
                     // Nine rights, recording, sound, voice and files to print together make the
                     // tallest banner; the act then opens its further settings as well.
                     s.app().host_session = hosted({0, 1, 2, 3, 4, 5, 6, 7, 8});
                     s.app().session_recorded = true;
                     s.app().sound_offered = true;
                     s.app().voice_active = true;
                     s.app().print_listing_available = true;
                     s.app().printable_files = {"belge-11.pdf", text(kLongComputer) + ".pdf"};
                   },
               .act = [](Scene& s) { s.click("Daha fazla ayar"); },
               .judge = Judge::Column});
  r.push_back({.name = "changed supporter key in the column",
               .owner = "prompts",
               .state =
                   [](Scene& s) {
                     s.app().host_session = hosted({0, 1});
                     // Carries the id of the session from hosted() and runs out 60 s after the
                     // server time. The main window has the focus here, so the column is judged;
                     // the row "key prompt" gives the same prompt to a main window without focus
                     // and judges a separate window.
                     s.app().key_prompt = local_stores::KeyChangePrompt{
                         "sess-1",      text(kLongPerson),  "AB:CD", "EF:01",
                         1'700'000'000, 1'700'000'000 + 60, 2};
                   },
               .judge = Judge::Column});
  r.push_back({.name = "sidebar session cards",
               .owner = "supporter-pages",
               .state =
                   [](Scene& s) {
                     s.viewer().sessions = {
                         viewer_session(5, text(kLongComputer), ViewerPhase::Connected, true),
                         viewer_session(6, "Ofis", ViewerPhase::Authenticating, true),
                         viewer_session(8, "Kasa", ViewerPhase::RequestSent, true)};
                   },
               .judge = Judge::Column});
  r.push_back({.name = "the host's forward requests card",
               .owner = "session-windows",
               .state =
                   [](Scene& s) {
                     s.app().host_session = hosted({0, 1, 7});
                     // The features go in before the request for a forward. The server's name is
                     // long and has no spaces, so it cannot be broken between words.
                     auto e = s.host_extras();
                     e->set_host_features({true, true, true}, true, true);
                     e->push_pending_request("muhasebe-sunucusu.ornek-sirket.local", 3, 5432);
                   },
               .judge = Judge::Column});
  // --- notices (over the settings page, sound at every size)
  r.push_back({.name = "agent notice", .owner = "supporter-pages", .state = [](Scene& s) {
                 s.settings_tab(0);
                 s.app().agent_notice =
                     "Sunucuya ulaşılamadı; yeniden deneniyor. " + text(kLongPerson);
               }});
  r.push_back(
      {.name = "viewer notice in progress", .owner = "supporter-pages", .state = [](Scene& s) {
         s.settings_tab(0);
         s.viewer().notice = "Bağlanılıyor: " + text(kLongComputer);
         s.viewer().notice_kind = 1;
       }});
  // --- the session windows
  r.push_back({.name = "viewer notices of each kind",
               .owner = "supporter-pages",
               .state =
                   [](Scene& s) {
                     s.settings_tab(0);
                     // The first notice is drawn for eight frames and then replaced by the act
                     // with a longer one of another kind, so the view also goes through the change
                     // between them.
                     s.viewer().notice = "Bağlantı kuruldu: " + text(kLongComputer);
                     s.viewer().notice_kind = 0;
                   },
               .act =
                   [](Scene& s) {
                     s.viewer().notice = "Bağlanılamadı: " + text(kLongComputer) +
                                         " yanıt vermiyor; kodu denetleyip yeniden deneyin.";
                     s.viewer().notice_kind = 2;
                   }});
  r.push_back({.name = "the account's notice on the connect page",
               .owner = "supporter-pages",
               .state = [](Scene& s) {
                 s.viewer().page_notice =
                     "Oturumunuzun süresi doldu; yeniden giriş yapın. " + text(kLongPerson);
               }});
  r.push_back({.name = "sidebar session cards in every phase",
               .owner = "supporter-pages",
               .state =
                   [](Scene& s) {
                     s.viewer().sessions = {
                         viewer_session(5, text(kLongComputer), ViewerPhase::RequestSent, true),
                         viewer_session(6, text(kLongPerson), ViewerPhase::AwaitingConsent, true),
                         viewer_session(8, "Kasa", ViewerPhase::Ended, true)};
                   },
               .judge = Judge::Column});
  r.push_back({.name = "the column's footer while an update is checked, then with its result",
               .owner = "supporter-pages",
               .state = [](Scene& s) { s.app().update_checking = true; },
               .act =
                   [](Scene& s) {
                     // The act has to clear the flag that the state set, or the check would still
                     // seem to run beside its result.
                     s.app().update_checking = false;
                     s.app().update_ready = true;
                     s.app().update_notice = "Yeni sürüm hazır: 1.5.0; kapatınca kurulacak.";
                   },
               .judge = Judge::Column});
  r.push_back({.name = "session banner with the sound's notice",
               .owner = "host-pages",
               .state =
                   [](Scene& s) {
                     s.app().host_session = hosted({0, 1});
                     s.app().sound_offered = true;
                     s.app().audio_notice =
                         "Bilgisayarın sesi alınamıyor: ses sunucusuna ulaşılamadı.";
                   },
               .judge = Judge::Column});
  r.push_back({.name = "session banner with the session's notice",
               .owner = "host-pages",
               .state =
                   [](Scene& s) {
                     s.app().host_session = hosted({0, 1, 2, 3, 4, 5});
                     // The same field as in the row "agent notice", here with a hosted session
                     // running and the column being judged.
                     s.app().agent_notice =
                         "“" + text(kLongComputer) + ".bin” alındı ve doğrulandı.";
                   },
               .judge = Judge::Column});
  r.push_back({.name = "session banner, the microphone on but not opened",
               .owner = "host-pages",
               .state =
                   [](Scene& s) {
                     s.app().host_session = hosted({0, 1});
                     // Voice is switched on while the microphone counts as unavailable, so the
                     // banner has to show the switches and the reason together.
                     s.app().voice_active = true;
                     s.app().audio_switches = {false, true, true};
                     s.app().microphone_unavailable = true;
                     s.app().audio_notice = "Mikrofon açılamadı (izin veya cihaz yok).";
                   },
               .act = [](Scene& s) { s.click("Daha fazla ayar"); },
               .judge = Judge::Column});
  r.push_back({.name = "invitations page, adding this computer refused",
               .owner = "supporter-pages",
               .state = [](Scene& s) {
                 signed_in(s);
                 // Two refusals at once: one from adding this computer to the account, one from
                 // its enrolment. Both texts have to find room on the page.
                 s.viewer().add_this_computer.phase = AddComputerPhase::Failed;
                 s.viewer().add_this_computer.error =
                     "Bu bilgisayar hesaba eklenemedi: davet kodunun süresi dolmuş.";
                 s.app().enrollment_notice = "Kayıt reddedildi: " + text(kLongComputer);
                 s.page(kPageInvite);
               }});
  r.push_back({.name = "settings, access tab with the host service stopped",
               .owner = "supporter-pages",
               .state = [](Scene& s) {
                 s.app().host_service = HostServiceInfo{true, false, true};
                 s.settings_tab(1);
               }});
  r.push_back({.name = "chat window",
               .owner = "session-windows",
               .state =
                   [](Scene& s) {
                     connected_viewer(s, true);
                     // Rows that the screenshot test draws too take the context from s.ctx(),
                     // since a driver brings a context of its own. Several headless rows use the
                     // harness's context directly.
                     queue_session_window_request(
                         s.ctx(), {SessionWindowAction::PopOut, SessionWindowKind::Chat, {1, 7}});
                   },
               .judge = Judge::Window,
               .window = "Sohbet"});
  r.push_back({.name = "transfer window with only the other computer's folder",
               .owner = "session-windows",
               .state =
                   [](Scene& s) {
                     folder_only_viewer(s);
                     queue_session_window_request(
                         s.ctx(),
                         {SessionWindowAction::PopOut, SessionWindowKind::Transfer, {1, 7}});
                   },
               .judge = Judge::Window,
               .window = "Dosya"});
  r.push_back({.name = "transfer window with the other computer's folder",
               .owner = "session-windows",
               .state =
                   [](Scene& s) {
                     connected_viewer(s, true);
                     queue_session_window_request(
                         s.ctx(),
                         {SessionWindowAction::PopOut, SessionWindowKind::Transfer, {1, 7}});
                   },
               .judge = Judge::Window,
               .window = "Dosya"});
  r.push_back({.name = "tools window, port forwarding",
               .owner = "session-windows",
               .state =
                   [](Scene& s) {
                     connected_viewer(s, true);
                     auto e = s.extras(7);
                     // Features and grants are set before the window is asked for, so its first
                     // frame already finds port forwarding allowed.
                     e->set_viewer_features({true, true, true});
                     e->set_session_grants(text(kLongComputer), true, true);
                     tools::request_tools_window(s.ctx(), 7, tools::ToolsTab::Forwards);
                   },
               .judge = Judge::Window,
               .window = "Oturum araçları"});
  r.push_back(
      {.name = "chat window, the log away from its end: the new-messages pill",
       .owner = "session-windows",
       .state =
           [](Scene& s) {
             connected_viewer(s, true);
             // With the three from connected_viewer() this makes 33 messages, enough for the log
             // to scroll.
             for (int i = 0; i < 30; ++i) {
               s.extras(7)->push_received_chat("Mesaj " + std::to_string(i + 1));
             }
             queue_session_window_request(
                 s.harness().ctx(), {SessionWindowAction::PopOut, SessionWindowKind::Chat, {1, 7}});
           },
       .act =
           [](Scene& s) {
             for (const auto& title : s.harness().window_titles()) {
               if (title.rfind("Sohbet", 0) == 0) {
                 // The pointer is moved first and a frame is run, so that the window knows what
                 // lies under it when the wheel event comes. The wheel then scrolls the log 800
                 // points back from its end.
                 s.harness().send_to_window(title, {ui::test::Headless::move({200.0f, 250.0f})});
                 s.frames(1);
                 s.harness().send_to_window(
                     title, {ui::event::MouseWheel{ui::WheelUnit::Point, {0.0f, 800.0f}, {}, {}}});
               }
             }
             s.frames(2);
             // Sent only after two frames with the log scrolled back. A message that arrived while
             // the log was still at its end would not call for the pill.
             s.extras(7)->push_received_chat("Yeni bir mesaj");
           },
       .judge = Judge::Window,
       .window = "Sohbet"});
  r.push_back({.name = "transfer window, the peer away and not taking files",
               .owner = "session-windows",
               .state =
                   [](Scene& s) {
                     connected_viewer(s, true);
                     // Refers to the entry that connected_viewer() has just appended. The
                     // transfers themselves stay listed, so the window shows them next to the
                     // notes about the peer.
                     auto& view = s.viewer().session_transfers.back().second;
                     view.connected = false;
                     view.peer_receive = false;
                     queue_session_window_request(
                         s.harness().ctx(),
                         {SessionWindowAction::PopOut, SessionWindowKind::Transfer, {1, 7}});
                   },
               .judge = Judge::Window,
               .window = "Dosya"});
  r.push_back({.name = "tools window, terminal",
               .owner = "session-windows",
               .state =
                   [](Scene& s) {
                     connected_viewer(s, true);
                     auto e = s.extras(7);
                     e->set_viewer_features({true, true, true});
                     e->set_session_grants(text(kLongComputer), true, true);
                     tools::request_tools_window(s.ctx(), 7, tools::ToolsTab::Terminal);
                   },
               .judge = Judge::Window,
               .window = "Oturum araçları"});
  r.push_back({.name = "remote screen waiting for the picture",
               .owner = "remote-screen",
               .state = [](Scene& s) { connected_viewer(s, false); },
               .judge = Judge::Window,
               .window = text(kLongComputer)});
  r.push_back({.name = "remote screen with the picture",
               .owner = "remote-screen",
               .state =
                   [](Scene& s) {
                     connected_viewer(s, false);
                     // One uniform picture of 1280 by 720 with four bytes a pixel, 3,686,400 bytes
                     // in all. size_t as the first factor keeps the multiplication in that type.
                     auto pixels = std::make_shared<std::vector<std::uint8_t>>(
                         std::size_t{1280} * 720 * 4, 90);
                     s.backend().pictures[7] = RemotePicture{pixels, 1, 1280, 720};
                   },
               .judge = Judge::Window,
               .window = text(kLongComputer)});
  r.push_back({.name = "remote screen with its actions menu open",
               .owner = "remote-screen",
               .state =
                   [](Scene& s) {
                     connected_viewer(s, false);
                     auto pixels = std::make_shared<std::vector<std::uint8_t>>(
                         std::size_t{1280} * 720 * 4, 90);
                     s.backend().pictures[7] = RemotePicture{pixels, 1, 1280, 720};
                   },
               .act = [](Scene& s) { s.click_in_window(text(kLongComputer), "İşlemler"); },
               .judge = Judge::Window,
               .window = text(kLongComputer)});
  // The remote screen's other states: a full actions menu, the side panel,
  // the host's notices and popups, view only, actual size and a narrow
  // window with its bar on two rows.
  const auto with_picture = [](Scene& s) {
    connected_viewer(s, false);
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t{1280} * 720 * 4, 90);
    s.backend().pictures[7] = RemotePicture{pixels, 1, 1280, 720};
  };
  // Turns on what can add entries to the actions menu: the backend's switches, power, sound in
  // both directions, and the session's features and grants. The blocks are stored under 7, the
  // number that connected_viewer() uses.
  const auto everything_offered = [with_picture](Scene& s) {
    with_picture(s);
    s.backend().sas = true;
    s.backend().data_saver_value = true;
    PowerPrintView power;
    power.power_available = true;
    s.backend().power_prints[7] = power;
    audio::AudioBlock a;
    a.remote_audio = a.remote_sound_on = a.remote_voice = a.remote_rec = true;
    a.mic_on = true;
    s.backend().audio_blocks[7] = a;
    auto e = s.extras(7);
    e->set_viewer_features({true, true, true});
    e->set_session_grants(text(kLongComputer), true, true);
  };
  r.push_back({.name = "remote screen with every entry of its actions menu",
               .owner = "remote-screen",
               .state = everything_offered,
               .act = [](Scene& s) { s.click_in_window(text(kLongComputer), "İşlemler"); },
               .judge = Judge::Window,
               .window = text(kLongComputer)});
  r.push_back({.name = "remote screen with its restart menu and the host's print offer",
               .owner = "remote-screen",
               .state =
                   [everything_offered](Scene& s) {
                     everything_offered(s);
                     // Has to follow everything_offered(), which assigns the whole block of
                     // session 7 and would wipe out an offer made earlier.
                     s.backend().power_prints[7].print_offer = text(kLongPerson) + ".pdf";
                     s.backend().power_prints[7].status_text = "Yazdırılıyor: " + text(kLongPerson);
                   },
               .act =
                   [](Scene& s) {
                     // The restart entry lies in the menu that the first click opens, so the two
                     // clicks cannot change places.
                     s.click_in_window(text(kLongComputer), "İşlemler");
                     s.click_in_window(text(kLongComputer), "Yeniden Başlat");
                   },
               .judge = Judge::Window,
               .window = text(kLongComputer)});
  // The side panel's transfer panel is the transfer views' own (its columns
  // in the panel's 340 points).
  r.push_back({.name = "remote screen with its files side panel",
               .owner = "session-windows",
               .state =
                   [with_picture](Scene& s) {
                     with_picture(s);
                     // connected_viewer() has already added a filled view for session 7. It is
                     // removed first, so that the empty one is the session's only entry.
                     s.viewer().session_transfers.clear();
                     s.viewer().session_transfers.emplace_back(7, ft::TransfersView{});
                   },
               .act =
                   [](Scene& s) {
                     s.click_in_window(text(kLongComputer), "İşlemler");
                     s.click_in_window(text(kLongComputer), "Dosyalar");
                   },
               .judge = Judge::Window,
               .window = text(kLongComputer)});
  // The version 1 peer's share-folder pane in the side panel (the session
  // windows' pane).
  r.push_back({.name = "remote screen with the share-folder pane of a version 1 peer",
               .owner = "session-windows",
               .state =
                   [with_picture](Scene& s) {
                     with_picture(s);
                     s.viewer().session_transfers.clear();
                     ShareFolderInfo info;
                     info.can_read = true;
                     info.can_write = true;
                     // Here the transfers are cleared and none are put back; the session gets a
                     // share folder instead. It is set on the entry in the list of sessions, which
                     // is where this data is expected.
                     s.viewer().sessions.back().share_folder = info;
                     s.viewer().shared_files = {text(kLongPerson) + ".pdf", "fatura.png"};
                   },
               .act =
                   [](Scene& s) {
                     s.click_in_window(text(kLongComputer), "İşlemler");
                     s.click_in_window(text(kLongComputer), "Dosyalar");
                   },
               .judge = Judge::Window,
               .window = text(kLongComputer)});
  r.push_back({.name = "remote screen with the host's notice and a restart under way",
               .owner = "remote-screen",
               .state =
                   [with_picture](Scene& s) {
                     with_picture(s);
                     RemoteNotices n;
                     // Two notices of the same age are shown together with a restart under way, so
                     // that their places on the picture are tested against one another.
                     n.sas_refused_age = 1.0;
                     n.input_blocked_age = 1.0;
                     s.backend().notices[7] = n;
                     PowerPrintView power;
                     power.power_available = true;
                     power.power_state = 2;
                     s.backend().power_prints[7] = power;
                   },
               .judge = Judge::Window,
               .window = text(kLongComputer)});
  r.push_back({.name = "remote screen on the host's lock screen",
               .owner = "remote-screen",
               .state =
                   [with_picture](Scene& s) {
                     with_picture(s);
                     RemoteNotices n;
                     n.secure_screen = true;
                     s.backend().notices[7] = n;
                   },
               .judge = Judge::Window,
               .window = text(kLongComputer)});
  r.push_back({.name = "remote screen view only",
               .owner = "remote-screen",
               .state =
                   [with_picture](Scene& s) {
                     with_picture(s);
                     // Changes the entry in the list; the displayed copy made by
                     // connected_viewer() keeps its old value.
                     s.viewer().sessions.back().view_only = true;
                   },
               .judge = Judge::Window,
               .window = text(kLongComputer)});
  r.push_back({.name = "remote screen at actual size",
               .owner = "remote-screen",
               .state = with_picture,
               .act = [](Scene& s) { s.click_in_window(text(kLongComputer), "Gerçek boyut"); },
               .judge = Judge::Window,
               .window = text(kLongComputer)});
  r.push_back({.name = "remote screen in a narrow window",
               .owner = "remote-screen",
               .state =
                   [everything_offered](Scene& s) {
                     // A small monitor: the window opens narrower than 820
                     // points, its bar on two rows.
                     s.harness().root_info.monitor_size = ui::Vec2{560.0f, 400.0f};
                     everything_offered(s);
                   },
               .act = [](Scene& s) { s.click_in_window(text(kLongComputer), "İşlemler"); },
               .judge = Judge::Window,
               .window = text(kLongComputer)});
  r.push_back({.name = "request window",
               .owner = "prompts",
               .state =
                   [](Scene& s) {
                     // Comes before the request, so that no frame shows it while the main window
                     // has the focus. The request rows that leave the focus alone judge the card
                     // in the column instead.
                     s.unfocus_main();
                     s.app().pending_requests = {
                         request(text(kLongPerson), {0, 1, 2, 3, 4, 5, 6, 7, 8}, true)};
                   },
               .act = [](Scene& s) { s.wait(1.2); },
               .judge = Judge::Window,
               .window = "Gelen"});
  r.push_back({.name = "restart prompt",
               .owner = "prompts",
               .state =
                   [](Scene& s) {
                     s.app().host_session = hosted({0, 1, 8});
                     // Runs out 60 s after the server time. The row "restart prompt without the
                     // re-entry offer" differs in the last two values.
                     s.app().power_request =
                         PowerRequestInfo{text(kLongPerson), 1'700'000'000 + 60, true, 1};
                   },
               .judge = Judge::Window,
               .window = "Yeniden"});
  r.push_back({.name = "key prompt",
               .owner = "prompts",
               .state =
                   [](Scene& s) {
                     s.unfocus_main();
                     s.app().host_session = hosted({0, 1});
                     s.app().key_prompt = local_stores::KeyChangePrompt{
                         "sess-1",      text(kLongPerson),  "AB:CD", "EF:01",
                         1'700'000'000, 1'700'000'000 + 60, 2};
                   },
               .judge = Judge::Window,
               .window = "Güvenlik"});
  r.push_back({.name = "request window with others waiting, asking for a second click",
               .owner = "prompts",
               .state =
                   [](Scene& s) {
                     s.unfocus_main();
                     s.app().device_id = "dev-1";
                     // Two more requests wait behind the one shown.
                     s.app().pending_requests = {
                         request(text(kLongPerson), {0, 1, 2, 3, 4, 5, 6, 7, 8}, false),
                         request("Ayşe", {0}, false), request("Can", {4, 5}, true)};
                     // request() gives the same id to all three, so the two that wait get their
                     // own; otherwise they could not be told apart from the first.
                     s.app().pending_requests[1].request_id = "req-2";
                     s.app().pending_requests[2].request_id = "req-3";
                     // A remote screen of this program is open.
                     connected_viewer(s, false);
                   },
               .act =
                   [](Scene& s) {
                     // The window gets 1.2 s before the click, the same time as in the row
                     // "request window". The click is the first of two: the row judges the window
                     // while it asks for the second.
                     s.wait(1.2);
                     s.click_in_window("Gelen", "Kabul Et");
                   },
               .judge = Judge::Window,
               .window = "Gelen"});
  r.push_back({.name = "restart prompt without the re-entry offer",
               .owner = "prompts",
               .state =
                   [](Scene& s) {
                     s.app().host_session = hosted({0, 1, 8});
                     s.app().power_request =
                         PowerRequestInfo{text(kLongPerson), 1'700'000'000 + 60, false, 0};
                   },
               .act = [](Scene& s) { s.wait(1.2); },
               .judge = Judge::Window,
               .window = "Yeniden"});
  r.push_back({.name = "session notice window",
               .owner = "prompts",
               .state =
                   [](Scene& s) {
                     s.app().host_session = hosted({0, 1});
                     s.app().session_recorded = true;
                     s.app().voice_active = true;
                     s.app().audio_switches = {true, true, true};
                     // The notice appears in a window of its own while the main one is minimised.
                     // The prefix "Oturum" would also fit the tools window's title, so no tools
                     // window may be open in this row.
                     s.harness().root_info.minimized = true;
                   },
               .judge = Judge::Window,
               .window = "Oturum"});
  r.push_back({.name = "session notice window with the recording alone",
               .owner = "prompts",
               .state =
                   [](Scene& s) {
                     s.app().host_session = hosted({0, 1});
                     s.app().session_recorded = true;
                     // Only the recording is on here, without voice or switches, which gives the
                     // notice its shortest content.
                     s.harness().root_info.minimized = true;
                   },
               .judge = Judge::Window,
               .window = "Oturum"});
  return r;
}

}  // namespace

// Built on the first call and kept for the rest of the run, so references and pointers to a row
// stay valid. The functions in a row get their scene as an argument, and so one list serves any
// number of scenes and variants.
const std::vector<Row>& rows() {
  static const std::vector<Row> list = make_rows();
  return list;
}

}  // namespace ostrel::client_ui::test::layout_table
