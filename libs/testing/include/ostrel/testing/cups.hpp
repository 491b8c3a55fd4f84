#pragma once

// A CUPS server for one test: its own cupsd with every folder it writes
// (server root, spool, cache, state, logs, temporary files) below a fresh
// temporary folder, listening only on a Unix socket there. Point libcups at
// it with CUPS_SERVER=<socket> (set_client_env() sets it in this process).
//
// With `pdf_printer`, the server has one queue "PDF" on the cups-pdf
// backend, which turns every job into a PDF file in output_folder(). The
// backend reads its settings from /etc/cups/cups-pdf.conf, a path compiled
// into it: cupsd runs in a mount namespace of its own in which a folder of
// the test holds /etc/cups, so its settings (output, spool and log folders
// under the temporary folder) are the test's and the real /etc stays
// untouched. That needs root (CI runs as root); without it, or without
// cupsd, start() answers nothing and says why, and the test skips:
//
//   std::string why;
//   auto cups = CupsServer::start({}, &why);
//   if (!cups) GTEST_SKIP() << why;
//
// The server and everything it started are stopped when the object goes
// away, and the kernel ends cupsd when the thread that started it ends
// (start it on the test's own thread); the folder is removed.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::testing {

class CupsServer {
 public:
  struct Options {
    bool pdf_printer = true;  // the queue "PDF" on cups-pdf
    bool as_default = true;   // that queue is the server's default destination
  };

  static std::unique_ptr<CupsServer> start(const Options& options, std::string* why);
  ~CupsServer();
  CupsServer(const CupsServer&) = delete;
  CupsServer& operator=(const CupsServer&) = delete;

  // The server's socket, the value of CUPS_SERVER.
  const std::string& server() const { return server_; }
  std::string env_entry() const { return "CUPS_SERVER=" + server_; }
  // Sets CUPS_SERVER in this process's environment.
  void set_client_env() const;
  // Where cups-pdf writes the PDF of each job.
  const std::filesystem::path& output_folder() const { return out_; }
  // The finished PDF files of the output folder (ending in "%%EOF") once
  // there are at least `count` of them, waiting at most `wait`; what there
  // is when the time is up.
  std::vector<std::filesystem::path> wait_for_pdfs(std::size_t count,
                                                   std::chrono::milliseconds wait) const;
  // The server's error log (for a failing test's message).
  std::string error_log() const;

  void stop();

 private:
  CupsServer() = default;
  pid_t pid_ = -1;
  std::filesystem::path dir_;
  std::filesystem::path out_;
  std::string server_;
};

}  // namespace ostrel::testing
