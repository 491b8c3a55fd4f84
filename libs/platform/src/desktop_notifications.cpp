#include "ostrel/platform/desktop_notifications.hpp"

#include <dbus/dbus.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>

#include "ostrel/base/json_value.hpp"
#include "ostrel/base/thread.hpp"

namespace ostrel::platform {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr int kReplyWaitMs = 5000;

// The session bus's address: the environment's, else the user bus of
// systemd; nothing when there is none (no bus is launched for us).
std::optional<std::string> session_bus_address() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a != nullptr && *a != '\0') {
    return std::string(a);
  }
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && *run == '/') {
    const std::string socket = std::string(run) + "/bus";
    struct ::stat st {};
    if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
      return "unix:path=" + socket;
    }
  }
  return std::nullopt;
}

struct Connection {
  DBusConnection* c = nullptr;
  ~Connection() {
    if (c != nullptr) {
      dbus_connection_close(c);
      dbus_connection_unref(c);
    }
  }
};

struct Message {
  DBusMessage* m = nullptr;
  ~Message() {
    if (m != nullptr) {
      dbus_message_unref(m);
    }
  }
};

bool append_notify_arguments(DBusMessage* m, const std::string& title, const std::string& message) {
  DBusMessageIter args;
  dbus_message_iter_init_append(m, &args);
  const char* app = "ostrel";
  const dbus_uint32_t replaces = 0;
  const char* icon = "";
  const char* summary = title.c_str();
  const char* body = message.c_str();
  const dbus_int32_t expire = kBalloonMilliseconds;
  if (!dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &app) ||
      !dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &replaces) ||
      !dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &icon) ||
      !dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &summary) ||
      !dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &body)) {
    return false;
  }
  DBusMessageIter actions;
  if (!dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "s", &actions) ||
      !dbus_message_iter_close_container(&args, &actions)) {
    return false;
  }
  DBusMessageIter hints;
  if (!dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &hints) ||
      !dbus_message_iter_close_container(&args, &hints)) {
    return false;
  }
  return dbus_message_iter_append_basic(&args, DBUS_TYPE_INT32, &expire) != 0;
}

// The length of the UTF-8 sequence a lead byte starts (valid text assumed).
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) {
    return 1;
  }
  if (lead < 0xE0) {
    return 2;
  }
  return lead < 0xF0 ? 3 : 4;
}

}  // namespace

std::string balloon_field(std::string_view utf8, std::size_t field_units) {
  if (field_units == 0) {
    return {};
  }
  const std::size_t limit = field_units - 1;
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const std::size_t len =
        std::min(sequence_length(static_cast<unsigned char>(utf8[i])), utf8.size() - i);
    const std::size_t need = len == 4 ? 2 : 1;
    if (units + need > limit) {
      break;
    }
    units += need;
    i += len;
  }
  return std::string(utf8.substr(0, i));
}

std::string escape_notification_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

bool show_balloon(std::string_view title, std::string_view message) {
  if (!base::json::is_valid_utf8(title) || !base::json::is_valid_utf8(message) ||
      title.find('\0') != std::string_view::npos || message.find('\0') != std::string_view::npos) {
    return false;
  }
  const std::string t = balloon_field(title, kBalloonTitleUnits);
  const std::string b = escape_notification_markup(balloon_field(message, kBalloonTextUnits));
  const auto address = session_bus_address();
  if (!address) {
    return false;
  }
  static const bool threads = dbus_threads_init_default() != 0;
  if (!threads) {
    return false;
  }
  DBusError error;
  dbus_error_init(&error);
  Connection conn;
  conn.c = dbus_connection_open_private(address->c_str(), &error);
  if (conn.c == nullptr) {
    dbus_error_free(&error);
    return false;
  }
  dbus_connection_set_exit_on_disconnect(conn.c, FALSE);
  if (!dbus_bus_register(conn.c, &error)) {
    dbus_error_free(&error);
    return false;
  }
  Message call;
  call.m = dbus_message_new_method_call(kService, kPath, kService, "Notify");
  if (call.m == nullptr || !append_notify_arguments(call.m, t, b)) {
    return false;
  }
  Message reply;
  reply.m = dbus_connection_send_with_reply_and_block(conn.c, call.m, kReplyWaitMs, &error);
  if (reply.m == nullptr) {
    dbus_error_free(&error);
    return false;
  }
  dbus_uint32_t id = 0;
  const bool ok = dbus_message_get_args(reply.m, &error, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID);
  dbus_error_free(&error);
  return ok;
}

void show_tray_balloon(std::string title, std::string message) {
  try {
    std::thread t =
        base::spawn_named("xfer-balloon", [title = std::move(title), message = std::move(message)] {
          (void)show_balloon(title, message);
        });
    t.detach();
  } catch (const std::system_error&) {
  }
}

}  // namespace ostrel::platform
