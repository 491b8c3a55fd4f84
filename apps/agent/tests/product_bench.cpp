// The product's own speed, measured the way a person meets it: the host's
// and the supporter's desktop programs (the real `ostrel`) on two private
// desktops of 1920 × 1080, meeting through the local support service, driven
// only through their windows (the DesktopPair fixture and its GuiDriver).
// The benchmarks share one pair and run in this order:
//
// - IdleWithoutSession: both programs started, their main windows shown, no
//   session; each program's CPU (its process and every process below it,
//   each thread's time on a processor from /proc/<pid>/task/*/schedstat)
//   over 10 s (OSTREL_IDLE_SECONDS) in percent of one core, and its
//   wake-ups a second (voluntary context switches of all its threads). The
//   busiest threads by name are printed (OSTREL_IDLE_ALL_THREADS: all), the
//   renderer's drawing threads also together as "llvmpipe-*".
// - CodeToPicture: from Enter on the supporter's code field until the
//   host's screen is drawn in the supporter's window (read from the
//   supporter's display), with the host answering through an unattended
//   grant (no person in the loop). Before the rounds the supporter signs in
//   to an account of the service on its account page, connects once by the
//   code, the host's person accepts in the request window and switches "Hep
//   İzin Ver" on in the session banner, and the session ends; a round in
//   which the host's request window comes is an error. Both programs note
//   their session's steps in a marks file; the first of each after Enter is
//   a counter of its own (host_approved, viewer_consent_seen,
//   host_offer_seen, viewer_answer_seen, host_unit, viewer_picture ...), in
//   milliseconds after Enter. Each round ends the session from the host's
//   banner.
// - IdleWithSession: a session open on the host's unchanging screen (the
//   remote-screen window shown on the supporter's side), as above.
// - GlassToGlass: a window of this program on the host's display changes
//   colour, and the time runs until the supporter's display shows the new
//   colour at the place where the remote-screen window draws that window
//   (1 ms polling of one pixel); median and 90th percentile over 120 changes.
//
// The figures include the sanitizers when the build has them. Run by hand:
// bench_agent_product --benchmark_counters_tabular=true
#include "product_bench.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_pair.hpp"
#include "product_session/unattended_grant.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::kMainTitle;

const std::string kCodeField = "000 000 000";
const std::string kRequestTitle = "Gelen Bağlantı İsteği · ostrel";
const std::string kAccept = "Kabul Et";
const std::string kEndSession = "Oturumu bitir";

// The fixture's quadrants on the host's screen (the top left one is where
// the host's own windows stand).
const testing::Rgb kTopRight{0x20, 0xC0, 0x40};
const testing::Rgb kBottomLeft{0x20, 0x40, 0xE0};
const testing::Rgb kBottomRight{0xF0, 0xD0, 0x20};

// The glass-to-glass window's two colours, far from the quadrants'.
constexpr unsigned long kFlipA = 0xE040E0;
constexpr unsigned long kFlipB = 0x40E0E0;
testing::Rgb rgb_of(unsigned long v) {
  return {static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF),
          static_cast<int>(v & 0xFF)};
}

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> v) {
  if (v.empty()) {
    return 0.0;
  }
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double percentile(std::vector<double> v, double p) {
  if (v.empty()) {
    return 0.0;
  }
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// ---- CPU and wake-ups of a process tree, per thread -----------------------

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The fields after the command's closing parenthesis (the third field of
// the stat line is the first of them).
std::vector<std::string> stat_fields(const std::string& line) {
  std::vector<std::string> out;
  const auto close = line.rfind(')');
  if (close == std::string::npos) {
    return out;
  }
  std::istringstream in(line.substr(close + 1));
  std::string f;
  while (in >> f) {
    out.push_back(f);
  }
  return out;
}

long status_value(const std::string& status, const std::string& key) {
  const auto at = status.find(key + ":");
  if (at == std::string::npos) {
    return 0;
  }
  return std::strtol(status.c_str() + at + key.size() + 1, nullptr, 10);
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) {
    s.pop_back();
  }
  return s;
}

struct ThreadSample {
  std::string name;      // "<process>/<thread>"
  long ticks = 0;        // user + system
  long long run_ns = 0;  // time on a processor (schedstat), -1 when not given
  long voluntary = 0;
};
using TreeSample = std::map<std::pair<int, int>, ThreadSample>;

// The process and every process below it (by parent, or in its group).
std::set<int> tree_of(int root) {
  std::map<int, int> parent;
  std::set<int> out = {root};
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string n = e.path().filename().string();
    if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const int pid = std::stoi(n);
    const auto f = stat_fields(slurp("/proc/" + n + "/stat"));
    if (f.size() < 3) {
      continue;
    }
    parent[pid] = std::stoi(f[1]);
    if (std::stoi(f[2]) == root) {
      out.insert(pid);
    }
  }
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, pp] : parent) {
      if (out.count(pp) != 0 && out.insert(pid).second) {
        grew = true;
      }
    }
  }
  return out;
}

TreeSample sample_tree(int root) {
  TreeSample out;
  for (const int pid : tree_of(root)) {
    const std::string base = "/proc/" + std::to_string(pid);
    // The program's name and its first argument (a helper's role).
    std::string process = trimmed(slurp(base + "/comm"));
    const std::string cmdline = slurp(base + "/cmdline");
    const auto first_end = cmdline.find('\0');
    if (first_end != std::string::npos && first_end + 1 < cmdline.size()) {
      process += " " + std::string(cmdline.c_str() + first_end + 1);
    }
    std::error_code ec;
    for (const auto& t : std::filesystem::directory_iterator(base + "/task", ec)) {
      const std::string tb = t.path().string();
      const auto f = stat_fields(slurp(tb + "/stat"));
      if (f.size() < 13) {
        continue;
      }
      ThreadSample s;
      s.name = process + "/" + trimmed(slurp(tb + "/comm"));
      s.ticks = std::stol(f[11]) + std::stol(f[12]);
      // The scheduler's own count is in nanoseconds, where the ticks come in
      // steps of 0.1 % over 10 s.
      const std::string sched = slurp(tb + "/schedstat");
      s.run_ns = sched.empty() ? -1 : std::strtoll(sched.c_str(), nullptr, 10);
      s.voluntary = status_value(slurp(tb + "/status"), "voluntary_ctxt_switches");
      out[{pid, std::stoi(t.path().filename().string())}] = s;
    }
  }
  return out;
}

struct IdleFigure {
  double cpu_percent = 0.0;
  double wakeups_per_s = 0.0;
  // The busiest threads: name, CPU percent, wake-ups a second.
  std::vector<std::tuple<std::string, double, double>> threads;
  // Each process of the tree: its pid and name, CPU percent, wake-ups.
  std::vector<std::tuple<std::string, double, double>> processes;
};

IdleFigure measure_idle(int root, std::chrono::seconds span) {
  const double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const auto before = sample_tree(root);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(span);
  const auto after = sample_tree(root);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  IdleFigure fig;
  // Threads of the same name in a process are summed (a pool's workers).
  std::map<std::string, std::pair<double, double>> by_name, by_process;
  for (const auto& [key, a] : after) {
    const auto b = before.find(key);
    const long ticks = a.ticks - (b == before.end() ? 0 : b->second.ticks);
    const long vol = a.voluntary - (b == before.end() ? 0 : b->second.voluntary);
    const bool have_ns = a.run_ns >= 0 && (b == before.end() || b->second.run_ns >= 0);
    const long long ns = a.run_ns - (b == before.end() ? 0 : b->second.run_ns);
    const double cpu = have_ns ? 100.0 * static_cast<double>(ns) / 1e9 / seconds
                               : 100.0 * static_cast<double>(ticks) / hz / seconds;
    const double wake = static_cast<double>(vol) / seconds;
    fig.cpu_percent += cpu;
    fig.wakeups_per_s += wake;
    const std::string thread = std::to_string(key.first) + " " + a.name;
    by_name[thread].first += cpu;
    by_name[thread].second += wake;
    const std::string process =
        std::to_string(key.first) + " " + a.name.substr(0, a.name.find('/'));
    by_process[process].first += cpu;
    by_process[process].second += wake;
    // The renderer's pool of drawing threads, together.
    const auto pool = a.name.find("/llvmpipe-");
    if (pool != std::string::npos) {
      auto& all = by_name[std::to_string(key.first) + " " + a.name.substr(0, pool) + "/llvmpipe-*"];
      all.first += cpu;
      all.second += wake;
    }
  }
  for (const auto& [name, v] : by_process) {
    fig.processes.emplace_back(name, v.first, v.second);
  }
  for (const auto& [name, v] : by_name) {
    fig.threads.emplace_back(name, v.first, v.second);
  }
  std::sort(fig.threads.begin(), fig.threads.end(), [](const auto& x, const auto& y) {
    return std::get<1>(x) + std::get<2>(x) / 1000.0 > std::get<1>(y) + std::get<2>(y) / 1000.0;
  });
  const std::size_t listed = std::getenv("OSTREL_IDLE_ALL_THREADS") != nullptr ? 1000 : 14;
  if (fig.threads.size() > listed) {
    fig.threads.resize(listed);
  }
  return fig;
}

// The span each idle figure is taken over: 10 s, or OSTREL_IDLE_SECONDS
// (a longer one leaves time to look at the programs from outside).
std::chrono::seconds idle_span() {
  const char* v = std::getenv("OSTREL_IDLE_SECONDS");
  const long n = v == nullptr ? 0 : std::strtol(v, nullptr, 10);
  return std::chrono::seconds(n > 0 ? n : 10);
}

void print_idle(const char* what, const char* side, const IdleFigure& f) {
  std::printf("%s, %s: %.2f %% of a core, %.0f wake-ups/s\n", what, side, f.cpu_percent,
              f.wakeups_per_s);
  for (const auto& [name, cpu, wake] : f.processes) {
    std::printf("  process %-32s %6.2f %%  %7.1f wake-ups/s\n", name.c_str(), cpu, wake);
  }
  for (const auto& [name, cpu, wake] : f.threads) {
    std::printf("    %-40s %6.2f %%  %7.1f wake-ups/s\n", name.c_str(), cpu, wake);
  }
  std::fflush(stdout);
}

// ---- The shared pair -------------------------------------------------------

// A window of this program on the host's display that flips between two
// colours (defined below, with the X headers).
class ColourWindow {
 public:
  static std::unique_ptr<ColourWindow> open(const std::string& display, int x, int y, int w, int h,
                                            unsigned long rgb);
  ~ColourWindow();
  ColourWindow(const ColourWindow&) = delete;
  ColourWindow& operator=(const ColourWindow&) = delete;
  // Paints the whole window in the colour; returns once the X server has it.
  void fill(unsigned long rgb);

 private:
  ColourWindow() = default;
  void* display_ = nullptr;
  unsigned long window_ = 0;
  void* gc_ = nullptr;
  int w_ = 0, h_ = 0;
};

struct Where {
  double x = 0, y = 0;
};

// Rows of pixels of a display's screen, as the X server has them (one row
// is read far faster than the whole screen).
class ScreenRows {
 public:
  static std::unique_ptr<ScreenRows> open(const std::string& display);
  ~ScreenRows();
  ScreenRows(const ScreenRows&) = delete;
  ScreenRows& operator=(const ScreenRows&) = delete;
  int width() const { return width_; }
  int height() const { return height_; }
  std::vector<testing::Rgb> row(int y);

 private:
  ScreenRows() = default;
  void* display_ = nullptr;
  int width_ = 0, height_ = 0;
};

// The share of a row near a colour and the centre of those pixels.
std::pair<double, double> row_share(const std::vector<testing::Rgb>& row, testing::Rgb colour) {
  double n = 0, sum = 0;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (testing::colour_distance(row[i], colour) < 48) {
      n += 1;
      sum += static_cast<double>(i);
    }
  }
  return {row.empty() ? 0.0 : n / static_cast<double>(row.size()), n > 0 ? sum / n : 0.0};
}

// The instants both programs note of a session's steps when
// OSTREL_SESSION_MARKS names a file: "<name> <value> <steady nanoseconds>".
// Each mark's name and instant, in the file's order.
template <typename F>
void for_each_mark(const std::filesystem::path& file, F&& f) {
  std::ifstream in(file);
  std::string name;
  std::uint64_t value = 0;
  long long at = 0;
  while (in >> name >> value >> at) {
    f(name, at);
  }
}

long long steady_ns(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The first of each name after `from`, in milliseconds after it.
std::map<std::string, double> marks_after(const std::filesystem::path& file,
                                          Clock::time_point from) {
  const auto from_ns = steady_ns(from);
  std::map<std::string, double> out;
  for_each_mark(file, [&](const std::string& name, long long at) {
    if (at >= from_ns && out.count(name) == 0) {
      out[name] = static_cast<double>(at - from_ns) / 1e6;
    }
  });
  return out;
}

// How often each mark came between `from` and `to`, a second.
std::map<std::string, double> mark_rates(const std::filesystem::path& file, Clock::time_point from,
                                         Clock::time_point to) {
  const double seconds = std::chrono::duration<double>(to - from).count();
  const auto from_ns = steady_ns(from);
  const auto to_ns = steady_ns(to);
  std::map<std::string, double> out;
  for_each_mark(file, [&](const std::string& name, long long at) {
    if (at >= from_ns && at < to_ns && seconds > 0) {
      out[name] += 1.0 / seconds;
    }
  });
  return out;
}

// The program's own environment (from /proc) with the marks file added.
std::vector<std::string> environment_with_marks(int pid, const std::filesystem::path& marks) {
  std::vector<std::string> env;
  const std::string all = slurp("/proc/" + std::to_string(pid) + "/environ");
  std::size_t at = 0;
  while (at < all.size()) {
    const auto end = all.find('\0', at);
    const std::string e = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!e.empty() && e.rfind("OSTREL_SESSION_MARKS=", 0) != 0) {
      env.push_back(e);
    }
    if (end == std::string::npos) {
      break;
    }
    at = end + 1;
  }
  env.push_back("OSTREL_SESSION_MARKS=" + marks.string());
  return env;
}

class Pair {
 public:
  static Pair& get() {
    static Pair pair;
    return pair;
  }
  const std::string& error() const { return error_; }
  test::DesktopPair& pair() { return pair_; }
  test::DesktopSide& host() { return pair_.host(); }
  test::DesktopSide& supporter() { return pair_.supporter(); }
  const std::string& code() const { return code_; }
  bool in_session() const { return remote_.has_value(); }
  unsigned long host_main() const { return host_main_; }

  // The host's screen in the supporter's screen: across a row at 30 % of
  // its height the top right quadrant, across one at 75 % the bottom left
  // and right ones, each a fair share of the row and in their order; the
  // bottom right's centre on its row.
  std::optional<Where> host_screen_shown() {
    if (!rows_) {
      return std::nullopt;
    }
    const int y_top = rows_->height() * 3 / 10, y_bottom = rows_->height() * 3 / 4;
    const auto top = rows_->row(y_top);
    const auto bottom = rows_->row(y_bottom);
    const auto tr = row_share(top, kTopRight);
    const auto bl = row_share(bottom, kBottomLeft);
    const auto br = row_share(bottom, kBottomRight);
    if (tr.first < 0.1 || bl.first < 0.1 || br.first < 0.1 || !(br.second > bl.second)) {
      return std::nullopt;
    }
    return Where{br.second, static_cast<double>(y_bottom)};
  }

  struct Round {
    // Whether the host's request window came (else a stored grant let the
    // supporter in without a person).
    bool prompted = false;
    double enter_to_request_ms = 0, request_to_accept_ms = 0, accept_to_picture_ms = 0,
           whole_ms = 0;
    // The mean time of one look at the supporter's screen, and of one pass
    // of the wait (look, request check, rest): the figures' resolution.
    double look_ms = 0, pass_ms = 0;
    // The mean time of one look for the host's request window (a read of
    // its whole export).
    double check_ms = 0;
    Where bottom_right;
    // The session's steps in milliseconds after Enter.
    std::map<std::string, double> marks;
  };
  // Types the code and Enter; accepts on the host when its request window
  // comes; waits for the picture. The session stays open.
  std::optional<Round> connect(std::string& why) {
    auto& h = host();
    auto& s = supporter();
    // The host's person works elsewhere: a request comes in a window.
    h.gui->minimize(host_main_);
    std::this_thread::sleep_for(500ms);
    // The connect page (the account page has a code field of its own).
    const auto tab = s.gui->wait_for_if(kMainTitle, [](const testing::GuiControl& c) {
      return c.kind == "button" && c.label == "Bağlan" && c.selected.has_value();
    });
    if (!tab) {
      why = "no connect tab\n" + s.describe();
      return std::nullopt;
    }
    if (!tab->selected.value_or(false)) {
      s.gui->click(*tab);
    }
    const auto field = s.gui->wait_for(kMainTitle, "text_edit", kCodeField);
    if (!field) {
      why = "no code field\n" + s.describe();
      return std::nullopt;
    }
    s.gui->click(*field);
    s.gui->key("a", {"ctrl"});
    for (int i = 0; i < 12; ++i) {
      s.gui->key("BackSpace");
    }
    s.gui->type_text(code_);
    // The field shows what was typed before Enter goes.
    testing::eventually(
        [&] {
          const auto f = s.gui->find(kMainTitle, "text_edit", kCodeField);
          if (!f || !f->text) {
            return false;
          }
          std::string digits;
          for (char c : *f->text) {
            if (c != ' ') {
              digits += c;
            }
          }
          return digits == code_;
        },
        10s, 50ms);
    Round r;
    const auto enter = Clock::now();
    s.gui->key("Return");
    std::optional<Where> shown;
    std::optional<Clock::time_point> request_at, accept_at;
    int looks = 0, checks = 0;
    Clock::duration looking{}, checking{};
    const auto look = [&] {
      const auto t = Clock::now();
      shown = host_screen_shown();
      looking += Clock::now() - t;
      ++looks;
      return shown.has_value();
    };
    // The host's export is read and parsed whole, far slower than a look at
    // two rows, so it is read every 50 ms and the picture is looked for on
    // every pass.
    auto until = Clock::now() + 90s;
    auto next_request_check = Clock::now();
    while (Clock::now() < until && !look()) {
      if (Clock::now() >= next_request_check) {
        const auto t = Clock::now();
        const bool asked = h.gui->window(kRequestTitle).has_value();
        checking += Clock::now() - t;
        ++checks;
        if (asked) {
          request_at = Clock::now();
          break;
        }
        next_request_check = Clock::now() + 50ms;
      }
      std::this_thread::sleep_for(2ms);
    }
    if (request_at) {
      r.prompted = true;
      bool answered = false;
      for (int i = 0; i < 3 && !answered; ++i) {
        if (const auto accept = h.gui->wait_enabled(kRequestTitle, "button", kAccept, 30s)) {
          h.gui->click(*accept);
          // The driver rests 100 ms after the button's release.
          if (!accept_at) {
            accept_at = Clock::now() - 100ms;
          }
        }
        answered = h.gui->wait_window_gone(kRequestTitle, 10s);
      }
      if (!answered || !accept_at) {
        why = "the request was not answered\n" + h.describe();
        return std::nullopt;
      }
      until = Clock::now() + 90s;
      while (Clock::now() < until && !look()) {
        std::this_thread::sleep_for(2ms);
      }
    }
    if (!shown) {
      why = "no picture\n" + s.describe() + "\n" + h.describe();
      return std::nullopt;
    }
    const auto picture_at = Clock::now();
    if (request_at) {
      r.enter_to_request_ms = ms(*request_at - enter);
      r.request_to_accept_ms = ms(*accept_at - *request_at);
      r.accept_to_picture_ms = ms(picture_at - *accept_at);
    }
    r.whole_ms = ms(picture_at - enter);
    r.look_ms = ms(looking) / std::max(1, looks);
    r.pass_ms = ms(picture_at - enter) / std::max(1, looks);
    r.check_ms = ms(checking) / std::max(1, checks);
    r.bottom_right = *shown;
    r.marks = marks_after(marks_, enter);
    remote_ = s.gui->wait_window_if(
        [](const std::string& t) {
          const std::string tail = " · ostrel";
          return t != kMainTitle && t != kRequestTitle && t.size() > tail.size() &&
                 t.compare(t.size() - tail.size(), tail.size(), tail) == 0;
        },
        30s);
    if (!remote_) {
      why = "no remote-screen window listed\n" + s.describe();
      return std::nullopt;
    }
    return r;
  }

  // Ends the session from the host's banner; both sides' windows go.
  bool end_session(std::string& why) {
    auto& h = host();
    h.gui->activate(host_main_);
    if (!h.gui->click(kMainTitle, "button", kEndSession, 30s)) {
      why = "no \"Oturumu bitir\"\n" + h.describe();
      return false;
    }
    const bool gone =
        supporter().gui->wait_window_gone(remote_->title, 60s) &&
        testing::eventually([&] { return !h.gui->find(kMainTitle, "button", kEndSession); }, 60s,
                            100ms);
    remote_.reset();
    if (!gone) {
      why = "the session's windows stayed\n" + h.describe() + "\n" + supporter().describe();
    }
    // Both programs settle before the next round.
    std::this_thread::sleep_for(2s);
    return gone;
  }

  // The file both programs note their session's steps in.
  const std::filesystem::path& marks() const { return marks_; }

 private:
  Pair() {
    test::DesktopPair::Options o;
    o.width = 1920;
    o.height = 1080;
    error_ = pair_.start(o);
    if (!error_.empty()) {
      return;
    }
    // Each program again with the marks file in its environment (the
    // fixture's own otherwise). The first run is ended as soon as its
    // environment can be read, before it signs in to the service (a device
    // whose first run took the service's lease waits for it to expire).
    for (test::DesktopSide* side : {&host(), &supporter()}) {
      const std::string environ = "/proc/" + std::to_string(side->program->pid()) + "/environ";
      if (!testing::eventually(
              [&] { return slurp(environ).find("OSTREL_UI_ACCESS_FILE=") != std::string::npos; },
              10s, 1ms)) {
        error_ = "the " + side->name + "'s program did not start";
        return;
      }
      auto env = environment_with_marks(side->program->pid(), marks_);
      side->program->stop(0ms);
      side->program = std::make_unique<test::ProgramProcess>(test::DesktopPair::program_path(), env,
                                                             side->log_file());
    }
    if (!pair_.paint_host_pattern()) {
      error_ = "the host's pattern could not be painted";
      return;
    }
    const auto code = pair_.host_code();
    if (!code) {
      error_ = "the host shows no code\n" + host().describe();
      return;
    }
    code_ = *code;
    const auto main = host().gui->wait_window(kMainTitle);
    if (!main || !supporter().gui->wait_window(kMainTitle)) {
      error_ = "the main windows do not show";
      return;
    }
    host_main_ = main->x11_window;
    rows_ = ScreenRows::open(supporter().display());
    if (!rows_) {
      error_ = "the supporter's display cannot be read";
      return;
    }
    error_ = grant_unattended_access();
  }

  // The supporter signs in and connects once; the host accepts and gives
  // it an unattended grant in the session banner; the session ends.
  std::string grant_unattended_access() {
    if (auto why = session::sign_in_supporter(pair_); !why.empty()) {
      return "sign-in: " + why;
    }
    std::string why;
    const auto r = connect(why);
    if (!r) {
      return "the first connection: " + why;
    }
    if (why = session::grant_in_banner(host()); !why.empty()) {
      return "the grant: " + why;
    }
    if (!end_session(why)) {
      return "the first session's end: " + why;
    }
    return {};
  }

  test::DesktopPair pair_;
  std::string error_;
  std::string code_;
  unsigned long host_main_ = 0;
  std::optional<testing::GuiWindow> remote_;
  std::unique_ptr<ScreenRows> rows_;
  testing::TempDir marks_dir_{"ostrel-product-bench"};
  std::filesystem::path marks_ = marks_dir_ / "marks";
};

}  // namespace

// The shared pair for the benchmarks of other files (product_bench.hpp).
test::DesktopPair* bench_pair(std::string& why) {
  auto& p = Pair::get();
  if (!p.error().empty()) {
    why = p.error();
    return nullptr;
  }
  return &p.pair();
}

bool bench_session(std::string& why) {
  auto& p = Pair::get();
  if (!p.error().empty()) {
    why = p.error();
    return false;
  }
  if (p.in_session()) {
    return true;
  }
  const auto r = p.connect(why);
  if (r && r->prompted) {
    why = "the host asked its person despite the grant";
    return false;
  }
  return r.has_value();
}

bool bench_end_session(std::string& why) {
  auto& p = Pair::get();
  return !p.in_session() || p.end_session(why);
}

namespace {

// Both programs started; after they settle, 10 s of each.
void IdleWithoutSession(benchmark::State& state) {
  auto& p = Pair::get();
  if (!p.error().empty()) {
    state.SkipWithError(p.error().c_str());
    return;
  }
  for (auto _ : state) {
    std::this_thread::sleep_for(5s);
    const auto t0 = Clock::now();
    // Both at once, so each sees the same 10 s.
    IdleFigure host_fig;
    std::thread t([&] { host_fig = measure_idle(p.host().program->pid(), idle_span()); });
    const auto sup_fig = measure_idle(p.supporter().program->pid(), idle_span());
    t.join();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    print_idle("no session", "host", host_fig);
    print_idle("no session", "supporter", sup_fig);
    state.counters["host_cpu_pct"] = host_fig.cpu_percent;
    state.counters["host_wakeups_s"] = host_fig.wakeups_per_s;
    state.counters["supporter_cpu_pct"] = sup_fig.cpu_percent;
    state.counters["supporter_wakeups_s"] = sup_fig.wakeups_per_s;
  }
}
BENCHMARK(IdleWithoutSession)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void CodeToPicture(benchmark::State& state) {
  auto& p = Pair::get();
  if (!p.error().empty()) {
    state.SkipWithError(p.error().c_str());
    return;
  }
  std::vector<double> whole, look, pass, check;
  std::map<std::string, std::vector<double>> steps;
  for (auto _ : state) {
    std::string why;
    if (p.in_session() && !p.end_session(why)) {
      state.SkipWithError(why.c_str());
      return;
    }
    const auto r = p.connect(why);
    if (!r || r->prompted) {
      state.SkipWithError(r ? "the host asked its person despite the grant" : why.c_str());
      return;
    }
    std::printf(
        "code to picture: %.0f ms (a look %.1f ms, a pass %.1f ms, a request check %.1f ms)\n",
        r->whole_ms, r->look_ms, r->pass_ms, r->check_ms);
    state.SetIterationTime(r->whole_ms / 1000.0);
    whole.push_back(r->whole_ms);
    look.push_back(r->look_ms);
    pass.push_back(r->pass_ms);
    check.push_back(r->check_ms);
    std::printf("   ");
    for (const auto& [name, at] : r->marks) {
      std::printf(" %s=%.0f", name.c_str(), at);
      steps[name].push_back(at);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  for (const auto& [name, list] : steps) {
    state.counters[name] = median(list);
  }
  state.counters["whole_ms"] = median(whole);
  state.counters["look_ms"] = median(look);
  state.counters["pass_ms"] = median(pass);
  state.counters["check_ms"] = median(check);
}
BENCHMARK(CodeToPicture)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

// The last round's session stays open: the host's screen does not change.
void IdleWithSession(benchmark::State& state) {
  auto& p = Pair::get();
  if (!p.error().empty()) {
    state.SkipWithError(p.error().c_str());
    return;
  }
  std::string why;
  if (!p.in_session() && !p.connect(why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  for (auto _ : state) {
    std::this_thread::sleep_for(5s);
    // Said as it starts, for a look from outside over the same span.
    std::printf("session open: measuring for %lld s\n",
                static_cast<long long>(idle_span().count()));
    std::fflush(stdout);
    const auto t0 = Clock::now();
    IdleFigure host_fig;
    std::thread t([&] { host_fig = measure_idle(p.host().program->pid(), idle_span()); });
    const auto sup_fig = measure_idle(p.supporter().program->pid(), idle_span());
    t.join();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    print_idle("session open", "host", host_fig);
    print_idle("session open", "supporter", sup_fig);
    std::printf(
        "  the span on the steady clock: %lld to %lld ns\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(t0.time_since_epoch()).count()),
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
                .count()));
    // What the host sent meanwhile: units the host's video source and the
    // viewer's loop noted, and pictures the viewer decoded, a second.
    for (const auto& [name, rate] : mark_rates(p.marks(), t0, Clock::now())) {
      if (name == "host_unit" || name == "viewer_unit" || name == "viewer_picture") {
        std::printf("  %s: %.1f a second\n", name.c_str(), rate);
        state.counters[name + "s_s"] = rate;
      }
    }
    state.counters["host_cpu_pct"] = host_fig.cpu_percent;
    state.counters["host_wakeups_s"] = host_fig.wakeups_per_s;
    state.counters["supporter_cpu_pct"] = sup_fig.cpu_percent;
    state.counters["supporter_wakeups_s"] = sup_fig.wakeups_per_s;
    // The host's capture helper (its process) and its peer thread.
    for (const auto& [name, cpu, wake] : host_fig.processes) {
      if (name.find("--ipc-h264") != std::string::npos) {
        state.counters["helper_cpu_pct"] = cpu;
        state.counters["helper_wakeups_s"] = wake;
      }
    }
    for (const auto& [name, cpu, wake] : host_fig.threads) {
      if (name.find("/webrtc-permit") != std::string::npos) {
        state.counters["permit_cpu_pct"] = cpu;
        state.counters["permit_wakeups_s"] = wake;
      }
    }
  }
}
BENCHMARK(IdleWithSession)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A window on the host's bottom-right quadrant flips colour; the supporter's
// display is read at the place where it shows.
void GlassToGlass(benchmark::State& state) {
  auto& p = Pair::get();
  if (!p.error().empty()) {
    state.SkipWithError(p.error().c_str());
    return;
  }
  std::string why;
  if (p.in_session() && !p.end_session(why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  // The window first, so the session's first picture already holds it.
  auto flip = ColourWindow::open(p.host().display(), 1920 * 3 / 4 - 150, 1080 * 3 / 4 - 150, 300,
                                 300, kFlipA);
  if (!flip) {
    state.SkipWithError("no window on the host's display");
    return;
  }
  std::this_thread::sleep_for(500ms);
  const auto r = p.connect(why);
  if (!r) {
    state.SkipWithError(why.c_str());
    return;
  }
  // Where the window shows in the supporter's screen: its colour's centre.
  std::optional<Where> at;
  testing::eventually(
      [&] {
        const auto image = p.supporter().gui->capture(0);
        if (!image) {
          return false;
        }
        const auto s = testing::colour_spread(*image, rgb_of(kFlipA), 40);
        if (s.share < 0.002) {
          return false;
        }
        at = Where{s.x, s.y};
        return true;
      },
      30s, 100ms);
  if (!at) {
    state.SkipWithError("the host's window does not show in the supporter's picture");
    return;
  }
  const int px = static_cast<int>(at->x), py = static_cast<int>(at->y);
  std::vector<double> samples;
  std::mt19937 random(7);
  bool a = true;
  int lost = 0;
  for (auto _ : state) {
    a = !a;
    const unsigned long colour = a ? kFlipA : kFlipB;
    const auto want = rgb_of(colour);
    // A change comes at no fixed phase of the host's capture pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(80 + random() % 120));
    const auto t0 = Clock::now();
    flip->fill(colour);
    bool seen = false;
    while (Clock::now() - t0 < 3s) {
      const auto px_now = p.supporter().gui->pixel(0, px, py);
      if (px_now && testing::colour_distance(*px_now, want) < 40) {
        seen = true;
        break;
      }
      std::this_thread::sleep_for(1ms);
    }
    const double t = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(t);
    if (seen) {
      samples.push_back(t * 1000.0);
    } else {
      ++lost;
    }
  }
  state.counters["median_ms"] = median(samples);
  state.counters["p90_ms"] = percentile(samples, 0.9);
  state.counters["lost"] = lost;
  std::printf(
      "glass to glass at 1920x1080: median %.1f ms, p90 %.1f ms over %zu changes (%d "
      "not seen within 3 s)\n",
      median(samples), percentile(samples, 0.9), samples.size(), lost);
  std::fflush(stdout);
}
BENCHMARK(GlassToGlass)->Iterations(120)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrel::agent

// Last: the X headers define macros (None, Bool, Status) the others must not see.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace ostrel::agent {
namespace {

std::unique_ptr<ColourWindow> ColourWindow::open(const std::string& display, int x, int y, int w,
                                                 int h, unsigned long rgb) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) {
    return nullptr;
  }
  const int screen = DefaultScreen(d);
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixel = rgb;
  const Window win = XCreateWindow(d, RootWindow(d, screen), x, y, static_cast<unsigned>(w),
                                   static_cast<unsigned>(h), 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
  XMapRaised(d, win);
  std::unique_ptr<ColourWindow> out(new ColourWindow);
  out->display_ = d;
  out->window_ = win;
  out->gc_ = XCreateGC(d, win, 0, nullptr);
  out->w_ = w;
  out->h_ = h;
  XSync(d, False);
  out->fill(rgb);
  return out;
}

ColourWindow::~ColourWindow() {
  auto* d = static_cast<Display*>(display_);
  XFreeGC(d, static_cast<GC>(gc_));
  XDestroyWindow(d, window_);
  XCloseDisplay(d);
}

std::unique_ptr<ScreenRows> ScreenRows::open(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) {
    return nullptr;
  }
  std::unique_ptr<ScreenRows> out(new ScreenRows);
  out->display_ = d;
  out->width_ = DisplayWidth(d, DefaultScreen(d));
  out->height_ = DisplayHeight(d, DefaultScreen(d));
  return out;
}

ScreenRows::~ScreenRows() {
  XCloseDisplay(static_cast<Display*>(display_));
}

std::vector<testing::Rgb> ScreenRows::row(int y) {
  auto* d = static_cast<Display*>(display_);
  std::vector<testing::Rgb> out;
  XImage* image = XGetImage(d, DefaultRootWindow(d), 0, y, static_cast<unsigned>(width_), 1,
                            AllPlanes, ZPixmap);
  if (image == nullptr) {
    return out;
  }
  out.reserve(static_cast<std::size_t>(width_));
  for (int x = 0; x < width_; ++x) {
    const unsigned long v = XGetPixel(image, x, 0);
    out.push_back({static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF),
                   static_cast<int>(v & 0xFF)});
  }
  XDestroyImage(image);
  return out;
}

void ColourWindow::fill(unsigned long rgb) {
  auto* d = static_cast<Display*>(display_);
  XSetForeground(d, static_cast<GC>(gc_), rgb);
  XFillRectangle(d, window_, static_cast<GC>(gc_), 0, 0, static_cast<unsigned>(w_),
                 static_cast<unsigned>(h_));
  XSync(d, False);
}

}  // namespace
}  // namespace ostrel::agent
