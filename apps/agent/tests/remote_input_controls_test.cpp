// The remote-input guard against every control the program draws: the real
// main window (the request card and window, the session banner, the restart
// and key prompts, every rail page and settings tab) over the recording
// fake backend, headless with its windows embedded. The controls are found
// from the frame's accessible descriptions, never named in advance: every
// enabled control a pointer can reach is clicked in a copy of the program
// (a forked child, so each click starts from the same screen); a click that
// leads somewhere new (a page, a tab, an opened section or list) is followed
// a few steps; a click that only changes a choice (a switch of the card, a
// tick) is followed by a click on every button that sent an action there.
// Each action a click sent is then put to the guard with the supporter's
// last input 1 s and 4 s ago:
//   - at 4 s nothing is refused;
//   - a switch that was off turned something on: refused at 1 s; a switch
//     that was on turned something off: taken at 1 s;
//   - the answers that accept (a request, a changed key, the restart, an
//     unblock) are refused at 1 s;
//   - every other action is refused at 1 s exactly when it says it widens
//     what the supporter may do (the table printed at the end lists them).
// A control other engineers add later is clicked the same way. Controls a
// click does not reach where they are drawn are listed at the end.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "../../../libs/client-ui/src/shell/client_app.hpp"
#include "../../../libs/client-ui/tests/fake_backend.hpp"
#include "../../../libs/client-ui/tests/frame_harness.hpp"
#include "desktop/remote_input_guard.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace ostrel::agent::desktop {
namespace {

using namespace std::chrono_literals;
namespace cu = client_ui;
using cu::test::FakeBackend;
using cu::test::FrameHarness;

// One screen of the program to start from: the agent's state, and whether
// the main window has the focus (without it the request window shows).
struct Scene {
  std::string name;
  cu::AppView app;
  bool main_focused = true;
  // How many steps (a page, a tab, a section, a list) are followed.
  int depth = 1;
};

// A control of a frame, found again in another run by its label, kind and
// place among the controls of the same label and kind.
struct ControlRef {
  std::string label;
  ui::WidgetType type = ui::WidgetType::Button;
  int nth = 0;
  friend bool operator<(const ControlRef& a, const ControlRef& b) {
    return std::tie(a.label, a.type, a.nth) < std::tie(b.label, b.type, b.nth);
  }
};

struct Control {
  ControlRef ref;
  ui::Id id;
  ui::Rect rect;
  std::optional<bool> selected;
};

bool clickable(ui::WidgetType t) {
  switch (t) {
    case ui::WidgetType::Button:
    case ui::WidgetType::Checkbox:
    case ui::WidgetType::RadioButton:
    case ui::WidgetType::SelectableLabel:
    case ui::WidgetType::ComboBox:
    case ui::WidgetType::Link:
    case ui::WidgetType::ImageButton:
    case ui::WidgetType::CollapsingHeader:
      return true;
    default:
      return false;
  }
}

const ui::Vec2 kScreen{1248, 1600};

// The enabled controls of the last frame that a pointer can reach.
std::vector<Control> controls_of(const ui::FullOutput& out) {
  std::vector<Control> found;
  std::map<std::pair<std::string, ui::WidgetType>, int> seen;
  const ui::Rect screen = ui::Rect::from_min_size({0, 0}, kScreen);
  for (const auto& n : out.platform_output.accessibility) {
    if (!clickable(n.info.type) || !n.info.enabled) {
      continue;
    }
    const int nth = seen[{n.info.label, n.info.type}]++;
    // Where the pointer goes: the middle of what the window shows of it.
    const ui::Rect shown = n.rect.intersect(screen);
    if (shown.width() < 1.0f || shown.height() < 1.0f) {
      continue;
    }
    found.push_back({{n.info.label, n.info.type, nth}, n.id, shown, n.info.selected});
  }
  return found;
}

// What a frame offers to click, for telling a step somewhere new from a
// changed choice.
std::multiset<std::tuple<std::string, int, bool>> signature(const ui::FullOutput& out) {
  std::multiset<std::tuple<std::string, int, bool>> s;
  for (const auto& n : out.platform_output.accessibility) {
    if (clickable(n.info.type)) {
      s.emplace(n.info.label, static_cast<int>(n.info.type), n.info.enabled);
    }
  }
  return s;
}

// The same with the controls' states (a switch flipped, an item chosen).
std::multiset<std::tuple<std::string, int, bool, int>> states(const ui::FullOutput& out) {
  std::multiset<std::tuple<std::string, int, bool, int>> s;
  for (const auto& n : out.platform_output.accessibility) {
    if (clickable(n.info.type)) {
      s.emplace(n.info.label, static_cast<int>(n.info.type), n.info.enabled,
                n.info.selected ? (*n.info.selected ? 1 : 0) : 2);
    }
  }
  return s;
}

std::string kind_name(ui::WidgetType t) {
  switch (t) {
    case ui::WidgetType::Checkbox:
      return "switch";
    case ui::WidgetType::RadioButton:
      return "radio";
    case ui::WidgetType::SelectableLabel:
      return "item";
    case ui::WidgetType::ComboBox:
      return "list";
    case ui::WidgetType::Link:
      return "link";
    default:
      return "button";
  }
}

// One program at a scene, its frames on a harness of its own.
class ProgramRun {
 public:
  explicit ProgramRun(const Scene& scene) : h_(kScreen) {
    i18n::set_ui_language(i18n::Language::Turkish);
    auto owned = std::make_unique<FakeBackend>();
    backend_ = owned.get();
    backend_->app = scene.app;
    app_ = std::make_unique<cu::ClientApp>(std::move(owned), cu::ClientAppSetup{});
    body_ = [this](ui::Context& ctx) { app_->frame(ctx); };
    h_.ctx().set_embed_viewports(true);
    h_.root_info.focused = scene.main_focused;
    h_.frame(body_);
    h_.frame(body_);
    // Past the prompts' first second, in which their answers do nothing.
    h_.advance(1.2);
    h_.frame(body_);
    h_.frame(body_);
  }

  // Clicks the control; false when this run's frame does not have it, or
  // when the click went to another control (one above it: a window over
  // the main window).
  bool click(const ControlRef& ref, std::optional<bool>* selected = nullptr) {
    for (const Control& c : controls_of(h_.last())) {
      if (c.ref.label != ref.label || c.ref.type != ref.type || c.ref.nth != ref.nth) {
        continue;
      }
      if (selected != nullptr) {
        *selected = c.selected;
      }
      const ui::Pos2 at = c.rect.center();
      // Some controls report no click of their own: the click reached this
      // one unless another control reported it.
      bool mine = false;
      bool other = false;
      auto note = [&](const ui::FullOutput& out) {
        for (const auto& e : out.platform_output.events) {
          if (e.kind == ui::OutputEventKind::Clicked) {
            (e.id == c.id ? mine : other) = true;
          }
        }
      };
      h_.frame(body_, {ui::test::Headless::move(at)});
      h_.frame(body_, {ui::test::Headless::press(at)});
      note(h_.frame(body_, {ui::test::Headless::release(at)}));
      note(h_.frame(body_));
      // Past what a click shows for a moment (a copy's mark, a tooltip).
      h_.advance(2.0);
      h_.frame(body_);
      h_.frame(body_);
      return mine || !other;
    }
    return false;
  }
  bool follow(const std::vector<ControlRef>& path) {
    for (const auto& step : path) {
      if (!click(step)) {
        return false;
      }
    }
    return true;
  }
  // What was sent since the last call: the agent-side actions, those carried
  // by viewer commands included, and whether anything else went.
  std::vector<cu::AppAction> take_actions(bool& commands) {
    std::vector<cu::AppAction> out = backend_->actions;
    commands = false;
    for (const auto& c : backend_->commands) {
      if (const auto* agent = std::get_if<cu::viewer::Agent>(&c)) {
        out.push_back(agent->action);
      } else {
        commands = true;
      }
    }
    backend_->clear_calls();
    return out;
  }
  const ui::FullOutput& last() const { return h_.last(); }

 private:
  FakeBackend* backend_ = nullptr;
  std::unique_ptr<cu::ClientApp> app_;
  FrameHarness h_;
  FrameHarness::Body body_;
};

// What one action of a click was, as the guard judged it.
struct Verdict {
  std::string action;  // the kind's name
  std::string change;  // what it says it changes
  bool widens = false;
  bool refused_early = false;  // 1 s after the supporter's input
  bool refused_late = false;   // 4 s after
};

Verdict judge(const cu::AppAction& action) {
  std::optional<std::chrono::milliseconds> since;
  const RemoteInputGuard guard([&] { return since; });
  Verdict v;
  v.action = std::string(cu::app_action_name(action));
  v.change = std::string(cu::access_change_name(cu::access_change(action)));
  v.widens = cu::widens_remote_access(action);
  since = 1000ms;
  v.refused_early = guard.refuses(action);
  since = 4000ms;
  v.refused_late = guard.refuses(action);
  return v;
}

// One click and what it sent.
struct Sent {
  std::string scene;
  std::vector<ControlRef> path;
  std::optional<ControlRef> choice;  // a changed choice before the control
  ControlRef control;
  std::optional<bool> selected;  // the switch's state before the click
  Verdict verdict;
};

// What a click in a child process found.
struct Outcome {
  enum class Kind { Missing, Sender, Step, Choice, Nothing } kind = Kind::Missing;
  std::optional<bool> selected;
  std::vector<Verdict> verdicts;
  std::string failure;  // the child ended badly
};

// The lines a child writes: "k <kind> <selected>" then one "v" line per
// action (fields separated by tabs).
void write_outcome(int fd, const Outcome& o) {
  std::string text = "k\t" + std::to_string(static_cast<int>(o.kind)) + "\t" +
                     (o.selected ? (*o.selected ? "1" : "0") : "-") + "\n";
  for (const Verdict& v : o.verdicts) {
    text += "v\t" + v.action + "\t" + v.change + "\t" + (v.widens ? "1" : "0") + "\t" +
            (v.refused_early ? "1" : "0") + "\t" + (v.refused_late ? "1" : "0") + "\n";
  }
  std::size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n <= 0) {
      break;
    }
    at += static_cast<std::size_t>(n);
  }
}

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == '\t') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

// Runs `act` on a copy of the program in a child process (fork: the run's
// whole state as it is now) and reads what it found.
Outcome in_child(ProgramRun& run, const std::function<Outcome(ProgramRun&)>& act) {
  int fds[2];
  if (::pipe(fds) != 0) {
    return Outcome{Outcome::Kind::Missing, std::nullopt, {}, "no pipe"};
  }
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    write_outcome(fds[1], act(run));
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  Outcome o;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    o.failure = "the child ended with status " + std::to_string(status);
  }
  std::string line;
  for (char c : text) {
    if (c != '\n') {
      line += c;
      continue;
    }
    const auto f = split(line);
    line.clear();
    if (f[0] == "k" && f.size() == 3) {
      o.kind = static_cast<Outcome::Kind>(std::stoi(f[1]));
      if (f[2] != "-") {
        o.selected = f[2] == "1";
      }
    } else if (f[0] == "v" && f.size() == 6) {
      o.verdicts.push_back({f[1], f[2], f[3] == "1", f[4] == "1", f[5] == "1"});
    }
  }
  return o;
}

struct Exploration {
  std::vector<Sent> sent;
  // Switches a click did not flip (nothing reaches them where they are).
  std::set<std::string> dead_switches;
  // Every label the screens showed.
  std::set<std::string> labels;
  std::vector<std::string> failures;
  std::size_t clicks = 0;
  std::size_t screens = 0;
};

void explore(const Scene& scene, Exploration& out) {
  std::set<std::multiset<std::tuple<std::string, int, bool>>> visited;
  // A control already clicked in this scene at the same place (the main
  // window's column shows the same controls beside every page) is not
  // clicked again, nor a choice followed by the same answer.
  using Key = std::tuple<std::string, int, int, int, int>;
  auto key_of = [](const Control& c) {
    return Key{c.ref.label, static_cast<int>(c.ref.type), c.ref.nth,
               static_cast<int>(c.rect.center().x), static_cast<int>(c.rect.center().y)};
  };
  std::set<Key> clicked;
  std::set<std::pair<Key, Key>> paired;
  std::vector<std::pair<std::vector<ControlRef>, int>> queue{{{}, 0}};
  for (std::size_t next = 0; next < queue.size(); ++next) {
    const auto path = queue[next].first;
    const int depth = queue[next].second;
    ProgramRun base(scene);
    if (!base.follow(path)) {
      continue;
    }
    bool commands = false;
    (void)base.take_actions(commands);
    const auto here = signature(base.last());
    if (!visited.insert(here).second) {
      continue;
    }
    const auto here_states = states(base.last());
    ++out.screens;
    for (const Control& c : controls_of(base.last())) {
      out.labels.insert(c.ref.label);
    }
    if (std::getenv("OSTREL_CONTROLS_PROGRESS") != nullptr) {
      std::string where;
      for (const auto& step : path) {
        where += "\"" + step.label + "\" > ";
      }
      std::fprintf(stderr, "[%s] %s%zu controls, %zu queued\n", scene.name.c_str(), where.c_str(),
                   controls_of(base.last()).size(), queue.size() - next - 1);
    }
    std::vector<Control> senders;
    std::vector<Control> choices;
    for (const Control& c : controls_of(base.last())) {
      if (!clicked.insert(key_of(c)).second) {
        continue;
      }
      ++out.clicks;
      const Outcome o = in_child(base, [&](ProgramRun& run) {
        Outcome r;
        if (!run.click(c.ref, &r.selected)) {
          return r;
        }
        bool sent_commands = false;
        for (const auto& a : run.take_actions(sent_commands)) {
          r.verdicts.push_back(judge(a));
        }
        r.kind = !r.verdicts.empty() || sent_commands ? Outcome::Kind::Sender
                 : signature(run.last()) != here      ? Outcome::Kind::Step
                 : states(run.last()) != here_states  ? Outcome::Kind::Choice
                                                      : Outcome::Kind::Nothing;
        return r;
      });
      if (!o.failure.empty()) {
        out.failures.push_back(scene.name + " \"" + c.ref.label + "\": " + o.failure);
      }
      if (o.kind == Outcome::Kind::Nothing && c.ref.type == ui::WidgetType::Checkbox) {
        out.dead_switches.insert(scene.name + ": switch \"" + c.ref.label + "\"");
      }
      for (const Verdict& v : o.verdicts) {
        out.sent.push_back({scene.name, path, std::nullopt, c.ref, o.selected, v});
      }
      // The answers whose content a choice can change: buttons (a switch
      // sends its own state).
      if (o.kind == Outcome::Kind::Sender && !o.verdicts.empty() &&
          c.ref.type != ui::WidgetType::Checkbox) {
        senders.push_back(c);
      } else if (o.kind == Outcome::Kind::Step && depth < scene.depth) {
        auto further = path;
        further.push_back(c.ref);
        queue.emplace_back(std::move(further), depth + 1);
      } else if (o.kind == Outcome::Kind::Choice) {
        choices.push_back(c);
      }
    }
    // A changed choice (a right switched off on the card, the re-entry
    // tick) changes what the answers send: each is followed by a click on
    // every control that sent an action here.
    for (const Control& chosen : choices) {
      for (const Control& answer : senders) {
        if (!paired.emplace(key_of(chosen), key_of(answer)).second) {
          continue;
        }
        const ControlRef& choice = chosen.ref;
        const ControlRef& sender = answer.ref;
        ++out.clicks;
        const Outcome o = in_child(base, [&](ProgramRun& run) {
          Outcome r;
          bool sent_commands = false;
          if (!run.click(choice)) {
            return r;
          }
          (void)run.take_actions(sent_commands);
          if (!run.click(sender, &r.selected)) {
            return r;
          }
          for (const auto& a : run.take_actions(sent_commands)) {
            r.verdicts.push_back(judge(a));
          }
          r.kind = Outcome::Kind::Sender;
          return r;
        });
        if (!o.failure.empty()) {
          out.failures.push_back(scene.name + " \"" + choice.label + "\" then \"" + sender.label +
                                 "\": " + o.failure);
        }
        for (const Verdict& v : o.verdicts) {
          out.sent.push_back({scene.name, path, choice, sender, o.selected, v});
        }
      }
    }
  }
}

// --- the scenes ---

cu::AppView base_view() {
  cu::AppView app;
  app.server_time = 1000;
  app.device_id = "dev-1";
  app.device_status = 2;
  app.connection_code = "482915736";
  app.app_version = "1.4.2";
  app.language = 0;
  app.displays = {{1, 1, 1920, 1080}, {2, 2, 1280, 1024}};
  app.host_service = cu::HostServiceInfo{};
  return app;
}

// A supporter asks for every right: the card in the column, or, with the
// main window out of focus, the request window over it.
Scene request_scene(bool window) {
  Scene s{window ? "request window" : "request card", base_view(), !window, 1};
  cu::IncomingRequest r;
  r.request_id = "s-1";
  r.caller_name = "Ayşe";
  r.controller_id = "acc-7";
  r.capabilities = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  r.expires_at = 1100;
  r.grant_subject = "acc-7";
  s.app.pending_requests = {r};
  s.app.blockable_requests = {{"s-1", "account:acc-7", "Ayşe"}};
  return s;
}

// A session runs with some rights paused, its sound and its voice call.
Scene session_scene() {
  Scene s{"session", base_view(), true, 1};
  cu::HostSessionInfo h;
  h.session_id = "s-2";
  h.peer_id = "dev-9";
  h.peer_name = "Ayşe";
  h.account = "acc-7";
  h.granted = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  h.paused = {2, 3, 7};
  h.started_at = 900;
  h.key_verdict = 1;
  h.grant_subject = "acc-7";
  s.app.host_session = h;
  s.app.sound_offered = true;
  s.app.voice_active = true;
  s.app.audio_switches = {false, false, false};
  s.app.printable_files = {"rapor.pdf"};
  return s;
}

// The same session with the supporter's restart request waiting, or a
// changed key of the supporter's (each prompt in its window).
Scene restart_scene() {
  Scene s = session_scene();
  s.name = "restart prompt";
  s.depth = 0;
  s.app.power_request = cu::PowerRequestInfo{"Ayşe", 1060, true, 1};
  return s;
}
Scene key_scene() {
  Scene s = session_scene();
  s.name = "key prompt";
  s.depth = 0;
  s.app.key_prompt =
      local_stores::KeyChangePrompt{"s-2", "Ayşe", "AB12 CD34", "EF56 7890", 500, 1075, 2};
  return s;
}

// The settings with every switch off, a grant of one right, a blocked and a
// known device.
Scene settings_off_scene() {
  Scene s{"settings off", base_view(), true, 2};
  s.app.accept_incoming = false;
  s.app.grant_rows = {{"acc-7", {0}, std::nullopt}};
  s.app.grant_count = 1;
  s.app.known_devices = {
      {"host org-1 dev-3", "Depo", "AB12 CD34", "key:AAAA", std::nullopt, 100, 200, true}};
  s.app.blocked_devices = {{"account:acc-8", "Mehmet", "Hesap", 300}};
  return s;
}

// The same switches on, the service installed, a grant of every right.
Scene settings_on_scene() {
  Scene s = settings_off_scene();
  s.name = "settings on";
  s.app.run_in_background = true;
  s.app.autostart = true;
  s.app.file_sharing = true;
  s.app.own_account_without_consent = true;
  s.app.accept_incoming = true;
  s.app.enrolled = true;
  s.app.workspace = "org-1";
  s.app.host_service = cu::HostServiceInfo{true, false, false};
  s.app.grant_rows = {{"acc-7", {0, 1, 2, 3, 4, 5, 6, 7, 8}, std::nullopt}};
  return s;
}

// The answers that accept something the supporter asked for.
const std::set<std::string> kAccepting = {"Kabul Et", "Yine de bağlan", "Yeniden Başlat",
                                          "Engeli kaldır"};

std::string describe(const Sent& s) {
  std::string out = s.scene + ": ";
  for (const auto& step : s.path) {
    out += "\"" + step.label + "\" > ";
  }
  if (s.choice) {
    out += "(choice \"" + s.choice->label + "\") ";
  }
  out += kind_name(s.control.type) + " \"" + s.control.label + "\"";
  if (s.selected) {
    out += *s.selected ? " (on)" : " (off)";
  }
  out += " -> " + s.verdict.action + " [" + s.verdict.change +
         (s.verdict.refused_early ? ", refused at 1 s]" : "]");
  return out;
}

TEST(RemoteInputControls, EveryControlThatWidensIsRefusedWithinThreeSecondsOfRemoteInput) {
  Exploration found;
  for (const Scene& scene :
       {request_scene(false), request_scene(true), session_scene(), restart_scene(), key_scene(),
        settings_off_scene(), settings_on_scene()}) {
    explore(scene, found);
  }
  std::printf("%zu screens, %zu clicks, %zu actions sent\n", found.screens, found.clicks,
              found.sent.size());
  EXPECT_TRUE(found.failures.empty()) << ::testing::PrintToString(found.failures);
  std::set<std::string> accepting_seen;
  std::set<std::string> table;
  for (const Sent& s : found.sent) {
    SCOPED_TRACE(describe(s));
    const Verdict& v = s.verdict;
    EXPECT_FALSE(v.refused_late) << "refused 4 s after the supporter's input";
    if (s.control.type == ui::WidgetType::Checkbox && s.selected) {
      EXPECT_EQ(v.refused_early, !*s.selected)
          << (*s.selected ? "a switch turned off is refused" : "a switch turned on is taken")
          << " 1 s after the supporter's input";
    }
    if (kAccepting.contains(s.control.label)) {
      accepting_seen.insert(s.control.label);
      EXPECT_TRUE(v.refused_early)
          << "an accepting answer is taken 1 s after the supporter's input";
    }
    EXPECT_EQ(v.refused_early, v.widens);
    table.insert(describe(s));
  }
  for (const auto& line : table) {
    std::printf("  %s\n", line.c_str());
  }
  for (const auto& line : found.dead_switches) {
    std::printf("  not reached by a click: %s\n", line.c_str());
  }
  // The scenes hold every accepting answer; each one a click reaches has
  // been put to the guard above.
  for (const auto& label : kAccepting) {
    EXPECT_TRUE(found.labels.contains(label)) << label;
    if (!accepting_seen.contains(label)) {
      std::printf("  not reached by a click: \"%s\"\n", label.c_str());
    }
  }
  EXPECT_FALSE(accepting_seen.empty());
}

}  // namespace
}  // namespace ostrel::agent::desktop
