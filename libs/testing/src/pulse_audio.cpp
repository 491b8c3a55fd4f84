#include "ostrel/testing/pulse_audio.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <system_error>
#include <thread>
#include <vector>

#include "child_process.hpp"
extern char** environ;

namespace ostrel::testing {

std::unique_ptr<PulseAudioServer> PulseAudioServer::start(const Options& options) {
  std::unique_ptr<PulseAudioServer> s(new PulseAudioServer());
  std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-pulse-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return nullptr;
  }
  s->dir_ = pattern;
  const auto socket_path = s->dir_ / "native";
  s->server_ = "unix:" + socket_path.string();
  {
    std::ofstream script(s->dir_ / "server.pa");
    const std::string spec = " rate=" + std::to_string(options.rate) + " format=" + options.format +
                             " channels=" + std::to_string(options.channels);
    script << "load-module module-null-sink sink_name=speaker" << spec << "\n";
    if (options.microphone) {
      script << "load-module module-null-sink sink_name=microphone rate=" << options.rate
             << " format=" << options.format << " channels=1\n";
    }
    // A null sink renders in blocks of the lowest latency its clients ask
    // for, and only learns a new request at the end of the current block (up
    // to 2 s): a low-latency loopback of each monitor into a sink nobody
    // hears keeps the blocks short from the start, as a sound card in use.
    script << "load-module module-null-sink sink_name=drain rate=" << options.rate
           << " format=" << options.format << " channels=1\n";
    script << "load-module module-loopback source=speaker.monitor sink=drain latency_msec=10"
           << " source_dont_move=true sink_dont_move=true\n";
    if (options.microphone) {
      script << "load-module module-loopback source=microphone.monitor sink=drain latency_msec=10"
             << " source_dont_move=true sink_dont_move=true\n";
    }
    script << "set-default-sink speaker\n";
    if (options.microphone) {
      script << "set-default-source microphone.monitor\n";
    }
    // The socket last: once it accepts, the sinks exist.
    script << "load-module module-native-protocol-unix auth-anonymous=1 socket="
           << socket_path.string() << "\n";
  }
  std::vector<std::string> args = {"pulseaudio",
                                   "-n",
                                   "-F",
                                   (s->dir_ / "server.pa").string(),
                                   "--daemonize=no",
                                   "--system=false",
                                   "--use-pid-file=false",
                                   "--exit-idle-time=-1",
                                   "--disallow-exit",
                                   "--realtime=false",
                                   "--high-priority=false",
                                   "--log-target=stderr"};
  std::vector<std::string> env_storage;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // Nothing that would lead the server to the user's session: its own
    // home and runtime folder, no session bus, no display (D-Bus would try
    // to start a bus through it).
    bool keep = true;
    for (const char* prefix : {"HOME=", "XDG_RUNTIME_DIR=", "PULSE_",
                               "DBUS_SESSION_BUS_ADDRESS=", "DISPLAY=", "XAUTHORITY="}) {
      keep = keep && entry.rfind(prefix, 0) != 0;
    }
    if (keep) {
      env_storage.push_back(entry);
    }
  }
  env_storage.push_back("HOME=" + s->dir_.string());
  env_storage.push_back("XDG_RUNTIME_DIR=" + s->dir_.string());
  const pid_t pid = detail::spawn_child(std::move(args), std::move(env_storage), -1);
  if (pid < 0) {
    return nullptr;
  }
  s->pid_ = pid;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!detail::unix_socket_accepts(socket_path)) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      s->pid_ = -1;
      return nullptr;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return nullptr;  // the destructor stops it
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The null sinks render their first block at their longest latency (2 s)
  // before any client's wish counts: their monitors deliver nothing until
  // it has passed.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  return s;
}

PulseAudioServer::~PulseAudioServer() {
  stop();
}

void PulseAudioServer::stop() {
  if (pid_ > 0) {
    detail::stop_child(pid_, std::chrono::seconds(5));
    pid_ = -1;
  }
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    dir_.clear();
  }
}

}  // namespace ostrel::testing
