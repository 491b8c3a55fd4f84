/*
 * Runs a private cupsd for tests in a temporary folder and a mount namespace of its own, with a
 * cups-pdf printer if asked. start checks what is installed, writes the settings, forks the daemon
 * and waits until its socket accepts a connection. set_client_env then points CUPS clients of this
 * process at that socket, and wait_for_pdfs polls the output folder. The object owns both the
 * process and the folder, so a start that fails midway cleans up through the destructor.
 */
#include "ostrel/testing/cups.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "child_process.hpp"

extern char** environ;

namespace ostrel::testing {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kCupsd = "/usr/sbin/cupsd";
constexpr const char* kCupsPdfBackend = "/usr/lib/cups/backend/cups-pdf";
constexpr const char* kCupsPdfPpd = "/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd";
constexpr const char* kSystemCupsFolder = "/etc/cups";

bool write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// Exit codes of the child before cupsd runs (cupsd's own are 0 and 1).
constexpr int kNoNamespace = 120;
constexpr int kNoBind = 121;
constexpr int kNoExec = 122;

// Turns the status collected by the waiting parent into text. The named codes are set by the child
// before the exec. Others reach the default: death by a signal is passed in as -1 and reads "cupsd
// ended at once (exit -1)".
std::string child_failure(int code) {
  switch (code) {
    case kNoNamespace:
      return "no private mount namespace for cupsd (root needed)";
    case kNoBind:
      return "the test's cups-pdf settings could not be bound over /etc/cups";
    case kNoExec:
      return "cupsd could not be started";
    default:
      return "cupsd ended at once (exit " + std::to_string(code) + ")";
  }
}

// A PDF that Ghostscript has finished: its last non-blank line is "%%EOF".
bool complete_pdf(const fs::path& path) {
  // A file caught while it is still being written lacks the closing marker and fails, so the
  // caller can simply poll again.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  // Trailing blanks are dropped first, so a file ending in "%%EOF\r\n" still matches.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text.starts_with("%PDF-") && text.ends_with("%%EOF");
}

}  // namespace

std::unique_ptr<CupsServer> CupsServer::start(const Options& options, std::string* why) {
  // Returns nullptr, so each "return say(...)" both records the reason and fails the start.
  // Without a why pointer the text is dropped.
  auto say = [&](std::string text) {
    if (why) {
      *why = std::move(text);
    }
    return nullptr;
  };
  // The unshare and mount calls in the child need privilege; asking here gives a clear reason
  // before anything is created.
  if (::geteuid() != 0) {
    return say("cupsd for a test needs root (its own mount namespace and cups-pdf)");
  }
  if (::access(kCupsd, X_OK) != 0) {
    return say("cupsd is not installed");
  }
  if (options.pdf_printer &&
      (::access(kCupsPdfBackend, F_OK) != 0 || ::access(kCupsPdfPpd, R_OK) != 0)) {
    return say("cups-pdf is not installed");
  }
  // A bind mount needs an existing folder as its target, even though its content is then hidden
  // from cupsd.
  if (!fs::is_directory(kSystemCupsFolder)) {
    return say("/etc/cups does not exist (nothing to hold the test's cups-pdf settings)");
  }
  std::unique_ptr<CupsServer> s(new CupsServer());
  std::string pattern = (fs::temp_directory_path() / "ostrel-cups-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern holds the real name afterwards. dir_ is set
  // only after success, which leaves the destructor nothing to remove on failure.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return say("no temporary folder");
  }
  s->dir_ = pattern;
  // The filters run as the user lp: they must reach the spool and the
  // temporary folder below this one.
  ::chmod(s->dir_.c_str(), 0755);
  const fs::path root = s->dir_ / "root";
  const fs::path etc = s->dir_ / "etc";
  const fs::path log = s->dir_ / "log";
  const fs::path tmp = s->dir_ / "tmp";
  s->out_ = s->dir_ / "out";
  std::error_code ec;
  for (const fs::path& d :
       {root / "ppd", etc, log, tmp, s->out_, s->dir_ / "spool", s->dir_ / "cache",
        s->dir_ / "state", s->dir_ / "pdf-spool", s->dir_ / "anonymous"}) {
    fs::create_directories(d, ec);
    if (ec) {
      return say("cannot make " + d.string());
    }
  }
  ::chmod(tmp.c_str(), 01777);
  // The Listen line, CUPS_SERVER and the readiness probe all use this path. It must fit into
  // sockaddr_un, or the probe never succeeds.
  const fs::path socket = s->dir_ / "cups.sock";
  s->server_ = socket.string();
  const std::string d = s->dir_.string();

  // This file goes into etc, the folder that the child binds over /etc/cups. The files of cupsd
  // itself go into root and are named on its command line. Out is the folder that wait_for_pdfs
  // scans.
  bool ok = write_file(etc / "cups-pdf.conf", "Out " + s->out_.string() + "\nAnonDirName " + d +
                                                  "/anonymous\nSpool " + d + "/pdf-spool\nLog " +
                                                  log.string() + "\nGSTmp " + tmp.string() +
                                                  "\nLogType 3\nUserUMask 0022\nAnonUMask 0022\n"
                                                  "Grp root\n");
  // Once one write has failed, ok stays false and the later writes are skipped; the result is
  // checked once below.
  ok = ok && write_file(root / "cups-files.conf",
                        "ServerRoot " + root.string() + "\nRequestRoot " + d + "/spool\nTempDir " +
                            tmp.string() + "\nCacheDir " + d + "/cache\nStateDir " + d +
                            "/state\nErrorLog " + log.string() + "/error_log\nAccessLog " +
                            log.string() + "/access_log\nPageLog " + log.string() +
                            "/page_log\nUser lp\nGroup lp\nSystemGroup root\n"
                            "Sandboxing Relaxed\n");
  // The Unix socket is the one address listened on, so several servers do not compete for a port.
  ok = ok && write_file(root / "cupsd.conf", "LogLevel info\nListen " + s->server_ +
                                                 "\nBrowsing Off\nDefaultAuthType None\n"
                                                 "WebInterface No\nMaxJobs 100\n"
                                                 "<Location />\n  Order allow,deny\n  Allow all\n"
                                                 "</Location>\n<Policy default>\n  <Limit All>\n"
                                                 "    Order deny,allow\n  </Limit>\n</Policy>\n");
  if (options.pdf_printer) {
    // cupsd finds the PPD by the queue's name below ServerRoot, so the copy must be called PDF.ppd
    // to match the printer PDF.
    fs::copy_file(kCupsPdfPpd, root / "ppd" / "PDF.ppd", fs::copy_options::overwrite_existing, ec);
    ok = ok && !ec;
    // The same tag opens and closes the section; DefaultPrinter also makes the queue the server's
    // default.
    const std::string tag = options.as_default ? "DefaultPrinter" : "Printer";
    ok = ok && write_file(root / "printers.conf",
                          "<" + tag +
                              " PDF>\nPrinterId 1\nInfo PDF\nDeviceURI cups-pdf:/\nState Idle\n"
                              "Type 8425484\nAccepting Yes\nShared No\n</" +
                              tag + ">\n");
  }
  if (!ok) {
    return say("cannot write the server's settings");
  }

  // Built before the fork: the child only calls what is safe after it.
  const std::string etc_s = etc.string();
  // argv points into these strings, so they need names that live past the fork. The -f option
  // keeps cupsd in the foreground, so the forked pid stays the daemon's own.
  std::string a0 = kCupsd;
  std::string a1 = "-f";
  std::string a2 = "-c";
  std::string a3 = (root / "cupsd.conf").string();
  std::string a4 = "-s";
  std::string a5 = (root / "cups-files.conf").string();
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), a5.data(), nullptr};
  // Close-on-exec drops this descriptor in cupsd, while the copies that dup2 makes on 1 and 2 stay
  // open. If the open fails, the output goes to /dev/null instead.
  const int log_fd = ::open((log / "cupsd.out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    if (log_fd >= 0) {
      ::close(log_fd);
    }
    return say("fork failed");
  }
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) {
      ::_exit(kNoExec);
    }
    ::setpgid(0, 0);
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(log_fd >= 0 ? log_fd : null_fd, 1);
    ::dup2(log_fd >= 0 ? log_fd : null_fd, 2);
    // Propagation must be private before the bind below. With shared mounts the test's settings
    // would otherwise appear over the host's own /etc/cups.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      ::_exit(kNoNamespace);
    }
    if (::mount(etc_s.c_str(), kSystemCupsFolder, nullptr, MS_BIND, nullptr) != 0) {
      ::_exit(kNoBind);
    }
    ::execve(argv[0], argv, environ);
    ::_exit(kNoExec);
  }
  if (log_fd >= 0) {
    ::close(log_fd);
  }
  // Stored before the wait, so that a timeout below still stops the process through the
  // destructor.
  s->pid_ = pid;
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (!detail::unix_socket_accepts(socket)) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      // The child is reaped at this point and its pid may be used again, so stop must not signal
      // it.
      s->pid_ = -1;
      return say(child_failure(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return say("cupsd did not come up within 15 s");
    }
    std::this_thread::sleep_for(20ms);
  }
  return s;
}

CupsServer::~CupsServer() {
  // The daemon has to be gone before its folder is removed, or it could write new files there
  // meanwhile.
  stop();
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

void CupsServer::set_client_env() const {
  ::setenv("CUPS_SERVER", server_.c_str(), 1);
}

// Returns the finished PDFs in path order as soon as there are at least count of them, or whatever
// is there once the time is up, so callers must check the size. A count of 0 returns after the
// first scan.
std::vector<fs::path> CupsServer::wait_for_pdfs(std::size_t count,
                                                std::chrono::milliseconds wait) const {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(out_, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() == ".pdf" && it->is_regular_file(ec) && complete_pdf(it->path())) {
        found.push_back(it->path());
      }
    }
    std::sort(found.begin(), found.end());
    if (found.size() >= count || std::chrono::steady_clock::now() > deadline) {
      return found;
    }
    std::this_thread::sleep_for(50ms);
  }
}

std::string CupsServer::error_log() const {
  std::ifstream in(dir_ / "log" / "error_log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void CupsServer::stop() {
  // A second call ends here. The test also guards the group signals: with a pid_ of 0, kill(-pid_)
  // would reach this process's own group.
  if (pid_ <= 0) {
    return;
  }
  // cupsd, its filters and its backends share its process group.
  ::kill(-pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (true) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_ || (r < 0 && errno != EINTR)) {
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid_, SIGKILL);
      // After SIGKILL a blocking wait is enough; it is repeated when a signal interrupts it, so
      // that no zombie stays behind.
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  // Whatever of the group is left (a filter still converting).
  ::kill(-pid_, SIGKILL);
  pid_ = -1;
}

}  // namespace ostrel::testing
