// The end-of-session watch over the X Session Management Protocol: the
// desktop's session manager (SESSION_MANAGER) asks every registered client
// to save itself before the session ends; a "save yourself" with the
// shutdown flag set is the sign-out, the equivalent of the end-of-session
// query of other systems.
#include "ostrel/platform/session_watch.hpp"

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace ostrel::platform {

namespace {

// The default handlers of both libraries print and end the process on a
// broken connection; the watch only notices that its connection went away.
void quiet_ice_error(IceConn, Bool, int, unsigned long, int, int, IcePointer) {}
void quiet_ice_io_error(IceConn) {}
void quiet_smc_error(SmcConn, Bool, int, unsigned long, int, int, SmPointer) {}

void prepare_libraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Before any other ICE call: the watch and a session manager of the same
    // process (the tests) use the library from different threads.
    IceInitThreads();
    IceSetErrorHandler(quiet_ice_error);
    IceSetIOErrorHandler(quiet_ice_io_error);
    SmcSetErrorHandler(quiet_smc_error);
  });
}

struct Watch {
  const std::function<void()>* on_sign_out = nullptr;
  bool died = false;
};

void save_yourself(SmcConn conn, SmPointer data, int /*save_type*/, Bool shutdown,
                   int /*interact_style*/, Bool /*fast*/) {
  auto* w = static_cast<Watch*>(data);
  // Every "save yourself" of a session that ends runs the handler once;
  // checkpoints (no shutdown) only get their answer.
  if (shutdown && w->on_sign_out != nullptr && *w->on_sign_out) {
    (*w->on_sign_out)();
  }
  SmcSaveYourselfDone(conn, True);
}

void die(SmcConn, SmPointer data) {
  static_cast<Watch*>(data)->died = true;
}

void save_complete(SmcConn, SmPointer) {}
void shutdown_cancelled(SmcConn, SmPointer) {}

// The properties XSMP requires of a client, and a hint that the session
// manager is not to start this program again by itself.
void set_properties(SmcConn conn) {
  const char* program = program_invocation_name != nullptr ? program_invocation_name : "ostrel";
  const std::string user = std::to_string(::geteuid());
  const std::string pid = std::to_string(::getpid());
  char never = SmRestartNever;
  SmPropValue program_value{static_cast<int>(std::strlen(program)), const_cast<char*>(program)};
  SmPropValue user_value{static_cast<int>(user.size()), const_cast<char*>(user.data())};
  SmPropValue pid_value{static_cast<int>(pid.size()), const_cast<char*>(pid.data())};
  SmPropValue hint_value{1, &never};
  SmProp props[] = {
      {const_cast<char*>(SmProgram), const_cast<char*>(SmARRAY8), 1, &program_value},
      {const_cast<char*>(SmCloneCommand), const_cast<char*>(SmLISTofARRAY8), 1, &program_value},
      {const_cast<char*>(SmRestartCommand), const_cast<char*>(SmLISTofARRAY8), 1, &program_value},
      {const_cast<char*>(SmUserID), const_cast<char*>(SmARRAY8), 1, &user_value},
      {const_cast<char*>(SmProcessID), const_cast<char*>(SmARRAY8), 1, &pid_value},
      {const_cast<char*>(SmRestartStyleHint), const_cast<char*>(SmCARD8), 1, &hint_value},
  };
  SmProp* list[] = {&props[0], &props[1], &props[2], &props[3], &props[4], &props[5]};
  SmcSetProperties(conn, static_cast<int>(std::size(list)), list);
}

}  // namespace

expected<void, SessionWatchUnavailable> run_session_end_watch(
    const std::function<void()>& on_sign_out) {
  const char* manager = std::getenv("SESSION_MANAGER");
  if (manager == nullptr || *manager == '\0') {
    return make_unexpected(SessionWatchUnavailable{
        "no session manager (SESSION_MANAGER is not set); sign-outs are not watched"});
  }
  prepare_libraries();
  Watch watch;
  watch.on_sign_out = &on_sign_out;
  SmcCallbacks callbacks{};
  callbacks.save_yourself.callback = save_yourself;
  callbacks.save_yourself.client_data = &watch;
  callbacks.die.callback = die;
  callbacks.die.client_data = &watch;
  callbacks.save_complete.callback = save_complete;
  callbacks.save_complete.client_data = &watch;
  callbacks.shutdown_cancelled.callback = shutdown_cancelled;
  callbacks.shutdown_cancelled.client_data = &watch;
  char error[256] = {};
  char* client_id = nullptr;
  std::string ids(manager);
  SmcConn conn =
      SmcOpenConnection(ids.data(), nullptr, SmProtoMajor, SmProtoMinor,
                        SmcSaveYourselfProcMask | SmcDieProcMask | SmcSaveCompleteProcMask |
                            SmcShutdownCancelledProcMask,
                        &callbacks, nullptr, &client_id, static_cast<int>(sizeof error) - 1, error);
  if (conn == nullptr) {
    return make_unexpected(
        SessionWatchUnavailable{std::string("the session manager cannot be reached: ") +
                                (error[0] != '\0' ? error : "no connection")});
  }
  std::free(client_id);
  set_properties(conn);
  IceConn ice = SmcGetIceConnection(conn);
  std::string lost;
  while (!watch.died) {
    pollfd p{IceConnectionNumber(ice), POLLIN, 0};
    const int n = ::poll(&p, 1, -1);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      lost = std::strerror(errno);
      break;
    }
    if (IceProcessMessages(ice, nullptr, nullptr) != IceProcessMessagesSuccess) {
      lost = "the session manager closed the connection";
      break;
    }
  }
  if (!watch.died) {
    // The connection is gone; closing still frees what the library holds.
    SmcCloseConnection(conn, 0, nullptr);
    return make_unexpected(SessionWatchUnavailable{lost});
  }
  SmcCloseConnection(conn, 0, nullptr);
  return {};
}

}  // namespace ostrel::platform
