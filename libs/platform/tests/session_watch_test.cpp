// The sign-out watch against a small session manager built on libSM's
// session-manager side. The manager runs in a child process (libICE keeps
// process-wide state and is not meant to be driven from two threads); the
// test steers it through a pipe and hears back what its client answered.
#include "ostrel/platform/session_watch.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ostrel/testing/temp_dir.hpp"
// Last: the X headers define Bool and Status as macros.
#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>
#undef Bool
#undef Status

namespace ostrel::platform {
namespace {

// ---- the session manager (child process)

struct Manager {
  int events = -1;  // to the test
  SmsConn client = nullptr;
  std::vector<IceConn> connections;
  bool closed = false;
};
Manager* g_manager = nullptr;

void tell(char c) {
  (void)!::write(g_manager->events, &c, 1);
}

int accept_host(char*) {
  return True;
}

int register_client(SmsConn conn, SmPointer, char* previous) {
  std::free(previous);
  char* id = SmsGenerateClientID(conn);
  const int ok = SmsRegisterClientReply(conn, id != nullptr ? id : const_cast<char*>("test-1"));
  std::free(id);
  tell('R');
  // A new client is asked to save its state once, without ending the session.
  SmsSaveYourself(conn, SmSaveLocal, False, SmInteractStyleNone, False);
  return ok;
}

void save_yourself_done(SmsConn, SmPointer, int success) {
  tell(success ? 'd' : 'f');
}

void close_connection(SmsConn conn, SmPointer, int count, char** reasons) {
  SmFreeReasons(count, reasons);
  SmsCleanUp(conn);
  g_manager->client = nullptr;
  g_manager->closed = true;
  tell('X');
}

void set_properties(SmsConn, SmPointer, int count, SmProp** props) {
  bool never = false;
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(props[i]->name, SmRestartStyleHint) == 0 && props[i]->num_vals == 1 &&
        props[i]->vals[0].length == 1 &&
        static_cast<char*>(props[i]->vals[0].value)[0] == SmRestartNever) {
      never = true;
    }
    SmFreeProperty(props[i]);
  }
  std::free(props);
  tell(never ? 'N' : 'P');
}

void ignore_interact(SmsConn, SmPointer, int) {}
void ignore_interact_done(SmsConn, SmPointer, int) {}
void ignore_request(SmsConn, SmPointer, int, int, int, int, int) {}
void ignore_phase2(SmsConn, SmPointer) {}
void ignore_delete(SmsConn, SmPointer, int count, char** names) {
  for (int i = 0; i < count; ++i) {
    std::free(names[i]);
  }
  std::free(names);
}
void return_no_properties(SmsConn conn, SmPointer) {
  SmsReturnProperties(conn, 0, nullptr);
}

int new_client(SmsConn conn, SmPointer, unsigned long* mask, SmsCallbacks* cb, char**) {
  g_manager->client = conn;
  *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
          SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask |
          SmsSaveYourselfDoneProcMask | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask |
          SmsDeletePropertiesProcMask | SmsGetPropertiesProcMask;
  cb->register_client.callback = register_client;
  cb->interact_request.callback = ignore_interact;
  cb->interact_done.callback = ignore_interact_done;
  cb->save_yourself_request.callback = ignore_request;
  cb->save_yourself_phase2_request.callback = ignore_phase2;
  cb->save_yourself_done.callback = save_yourself_done;
  cb->close_connection.callback = close_connection;
  cb->set_properties.callback = set_properties;
  cb->delete_properties.callback = ignore_delete;
  cb->get_properties.callback = return_no_properties;
  return True;
}

void quiet_io_error(IceConn) {}

// Listens on the local transport, tells the test its network id, then
// serves one client and the test's commands: 'S' a "save yourself" that
// ends the session, 'C' one that does not, 'D' the end of the client.
[[noreturn]] void run_manager(int commands, int events) {
  Manager m;
  m.events = events;
  g_manager = &m;
  IceSetIOErrorHandler(quiet_io_error);
  char error[256] = {};
  if (!SmsInitialize("ostrel-test", "1", new_client, nullptr, accept_host, sizeof error, error)) {
    ::_exit(2);
  }
  int count = 0;
  IceListenObj* listeners = nullptr;
  if (!IceListenForConnections(&count, &listeners, sizeof error, error)) {
    ::_exit(3);
  }
  std::string local;
  for (int i = 0; i < count; ++i) {
    IceSetHostBasedAuthProc(listeners[i], accept_host);
    char* id = IceGetListenConnectionString(listeners[i]);
    if (id != nullptr && std::strncmp(id, "local/", 6) == 0 && local.empty()) {
      local = id;
    }
    std::free(id);
  }
  if (local.empty()) {
    ::_exit(4);
  }
  const auto size = static_cast<std::uint32_t>(local.size());
  (void)!::write(events, &size, sizeof size);
  (void)!::write(events, local.data(), local.size());
  while (!m.closed) {
    std::vector<pollfd> fds;
    fds.push_back({commands, POLLIN, 0});
    for (int i = 0; i < count; ++i) {
      fds.push_back({IceGetListenConnectionNumber(listeners[i]), POLLIN, 0});
    }
    for (IceConn c : m.connections) {
      fds.push_back({IceConnectionNumber(c), POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), 20'000) <= 0) {
      ::_exit(5);  // nothing for 20 s: the test is gone
    }
    if (fds[0].revents != 0) {
      char c = 0;
      if (::read(commands, &c, 1) != 1) {
        ::_exit(0);
      }
      if (m.client != nullptr) {
        if (c == 'S' || c == 'C') {
          SmsSaveYourself(m.client, SmSaveLocal, c == 'S' ? True : False, SmInteractStyleNone,
                          False);
        } else if (c == 'D') {
          SmsDie(m.client);
        }
      }
    }
    for (int i = 0; i < count; ++i) {
      if (fds[1 + i].revents != 0) {
        IceAcceptStatus status;
        if (IceConn c = IceAcceptConnection(listeners[i], &status); c != nullptr) {
          m.connections.push_back(c);
        }
      }
    }
    for (std::size_t k = 0; k < m.connections.size(); ++k) {
      if (fds[1 + count + k].revents != 0 &&
          IceProcessMessages(m.connections[k], nullptr, nullptr) == IceProcessMessagesIOError) {
        ::_exit(0);  // the client went away
      }
    }
  }
  ::_exit(0);
}

// ---- the test's side

class SessionManagerProcess {
 public:
  bool start() {
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) {
      return false;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(to_child[1]);
      ::close(from_child[0]);
      run_manager(to_child[0], from_child[1]);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    commands_ = to_child[1];
    events_ = from_child[0];
    std::uint32_t size = 0;
    if (!read_exact(&size, sizeof size) || size == 0 || size > 4096) {
      return false;
    }
    network_id_.resize(size);
    return read_exact(network_id_.data(), size);
  }
  ~SessionManagerProcess() {
    kill_now();
    ::close(commands_);
    ::close(events_);
  }
  const std::string& network_id() const { return network_id_; }
  void send(char c) { ASSERT_EQ(::write(commands_, &c, 1), 1); }
  // The next thing the manager heard from its client, or 0 after 10 s.
  char next() {
    char c = 0;
    return read_exact(&c, 1) ? c : 0;
  }
  // Waits for the manager to hear `wanted`, skipping others; false after 10 s.
  bool expect(char wanted) {
    for (char c = next(); c != 0; c = next()) {
      if (c == wanted) {
        return true;
      }
    }
    return false;
  }
  void kill_now() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
      // The listening socket of "local/host:/path" stays behind a killed manager.
      if (const auto colon = network_id_.find(':'); colon != std::string::npos) {
        ::unlink(network_id_.substr(colon + 1).c_str());
      }
    }
  }

 private:
  bool read_exact(void* out, std::size_t n) {
    auto* p = static_cast<char*>(out);
    while (n > 0) {
      pollfd fd{events_, POLLIN, 0};
      if (::poll(&fd, 1, 10'000) <= 0) {
        return false;
      }
      const ssize_t r = ::read(events_, p, n);
      if (r <= 0) {
        return false;
      }
      p += r;
      n -= static_cast<std::size_t>(r);
    }
    return true;
  }
  pid_t pid_ = -1;
  int commands_ = -1, events_ = -1;
  std::string network_id_;
};

// The watch on its own thread; leaving the scope ends the manager first, so
// a watch still waiting sees its connection break and returns.
class WatchThread {
 public:
  WatchThread(SessionManagerProcess& manager, std::function<void()> handler) : manager_(manager) {
    thread_ = std::thread([this, h = std::move(handler)] { result_ = run_session_end_watch(h); });
  }
  ~WatchThread() {
    manager_.kill_now();
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  const expected<void, SessionWatchUnavailable>& join() {
    thread_.join();
    return *result_;
  }

 private:
  SessionManagerProcess& manager_;
  std::optional<expected<void, SessionWatchUnavailable>> result_;
  std::thread thread_;
};

class SessionWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No authentication data of the person running the tests is read.
    ::setenv("ICEAUTHORITY", (dir_.path() / "iceauth").c_str(), 1);
  }
  void TearDown() override { ::unsetenv("SESSION_MANAGER"); }
  ostrel::testing::TempDir dir_{"ostrel-session-watch"};
};

TEST_F(SessionWatchTest, WithoutASessionManagerTheWatchIsUnavailable) {
  ::unsetenv("SESSION_MANAGER");
  int runs = 0;
  auto r = run_session_end_watch([&] { ++runs; });
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().reason.find("SESSION_MANAGER"), std::string::npos);
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  ::setenv("SESSION_MANAGER",
           ("local/" + std::string(host) + ":" + (dir_.path() / "no-socket").string()).c_str(), 1);
  r = run_session_end_watch([&] { ++runs; });
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().reason.find("cannot be reached"), std::string::npos) << r.error().reason;
  EXPECT_EQ(runs, 0);
}

TEST_F(SessionWatchTest, EndOfSessionRunsTheHandlerOncePerQuery) {
  SessionManagerProcess manager;
  ASSERT_TRUE(manager.start());
  ::setenv("SESSION_MANAGER", manager.network_id().c_str(), 1);
  std::atomic<int> runs{0};
  WatchThread watch(manager, [&] { ++runs; });
  ASSERT_TRUE(manager.expect('R'));
  // The first "save yourself" of a new client does not end the session.
  ASSERT_TRUE(manager.expect('d'));
  EXPECT_EQ(runs.load(), 0);
  manager.send('S');
  ASSERT_TRUE(manager.expect('d'));
  EXPECT_EQ(runs.load(), 1);
  manager.send('C');
  ASSERT_TRUE(manager.expect('d'));
  EXPECT_EQ(runs.load(), 1);
  manager.send('S');
  ASSERT_TRUE(manager.expect('d'));
  EXPECT_EQ(runs.load(), 2);
  // Told to end, the client closes its connection and the watch returns.
  manager.send('D');
  ASSERT_TRUE(manager.expect('X'));
  EXPECT_TRUE(watch.join());
}

TEST_F(SessionWatchTest, TheWatchAsksNotToBeRestartedAndEndsWhenTheManagerGoes) {
  SessionManagerProcess manager;
  ASSERT_TRUE(manager.start());
  ::setenv("SESSION_MANAGER", manager.network_id().c_str(), 1);
  WatchThread watch(manager, [] {});
  ASSERT_TRUE(manager.expect('N'));
  manager.kill_now();
  const auto& result = watch.join();
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().reason.empty());
}

}  // namespace
}  // namespace ostrel::platform
