#include "ostrel/platform/desktop_notifications.hpp"

#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "ostrel/testing/session_bus.hpp"

namespace ostrel::platform {
namespace {

using namespace std::chrono_literals;

struct Shown {
  std::string app;
  std::string summary;
  std::string body;
  std::int32_t expire = 0;
};

// A stand-in notification service on the bus: answers Notify with an id and
// remembers what it was asked to show.
class NotificationService {
 public:
  explicit NotificationService(const std::string& address) {
    DBusError error;
    dbus_error_init(&error);
    conn_ = dbus_connection_open_private(address.c_str(), &error);
    if (conn_ == nullptr || !dbus_bus_register(conn_, &error) ||
        dbus_bus_request_name(conn_, "org.freedesktop.Notifications", DBUS_NAME_FLAG_DO_NOT_QUEUE,
                              &error) != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
      dbus_error_free(&error);
      return;
    }
    ready_ = true;
    thread_ = std::thread([this] { serve(); });
  }
  ~NotificationService() {
    stop_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
    if (conn_ != nullptr) {
      dbus_connection_close(conn_);
      dbus_connection_unref(conn_);
    }
  }
  bool ready() const { return ready_; }
  std::vector<Shown> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  bool wait_for(std::size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (shown().size() >= n) {
        return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

 private:
  void serve() {
    while (!stop_ && dbus_connection_read_write(conn_, 50)) {
      while (DBusMessage* m = dbus_connection_pop_message(conn_)) {
        if (dbus_message_is_method_call(m, "org.freedesktop.Notifications", "Notify")) {
          handle(m);
        }
        dbus_message_unref(m);
      }
    }
  }
  void handle(DBusMessage* m) {
    DBusMessageIter it;
    Shown s;
    if (dbus_message_iter_init(m, &it)) {
      const char* text = nullptr;
      dbus_message_iter_get_basic(&it, &text);
      s.app = text;
      dbus_message_iter_next(&it);  // replaces_id
      dbus_message_iter_next(&it);  // icon
      dbus_message_iter_next(&it);
      dbus_message_iter_get_basic(&it, &text);
      s.summary = text;
      dbus_message_iter_next(&it);
      dbus_message_iter_get_basic(&it, &text);
      s.body = text;
      dbus_message_iter_next(&it);  // actions
      dbus_message_iter_next(&it);  // hints
      dbus_message_iter_next(&it);
      dbus_message_iter_get_basic(&it, &s.expire);
    }
    {
      std::lock_guard lock(mutex_);
      shown_.push_back(s);
    }
    DBusMessage* reply = dbus_message_new_method_return(m);
    const dbus_uint32_t id = 7;
    dbus_message_append_args(reply, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID);
    dbus_connection_send(conn_, reply, nullptr);
    dbus_connection_flush(conn_);
    dbus_message_unref(reply);
  }

  DBusConnection* conn_ = nullptr;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Shown> shown_;
};

struct Environment {
  std::optional<std::string> bus;
  std::optional<std::string> runtime;
  Environment() {
    if (const char* b = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      bus = b;
    }
    if (const char* r = std::getenv("XDG_RUNTIME_DIR")) {
      runtime = r;
    }
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  ~Environment() {
    if (bus) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->c_str(), 1);
    }
    if (runtime) {
      ::setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1);
    }
  }
};

TEST(DesktopNotifications, FieldsAreCutToTheirUtf16Size) {
  const std::string hundred(100, 'a');
  EXPECT_EQ(balloon_field(hundred, kBalloonTitleUnits), std::string(63, 'a'));
  EXPECT_EQ(balloon_field(hundred, kBalloonTextUnits), hundred);
  EXPECT_EQ(balloon_field(std::string(300, 'b'), kBalloonTextUnits), std::string(255, 'b'));
  EXPECT_EQ(balloon_field("", kBalloonTitleUnits), "");
  // A character outside the basic plane is two units: one whose first half
  // would be the 63rd unit is dropped whole, leaving 62.
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600
  EXPECT_EQ(balloon_field(std::string(62, 'c') + emoji, kBalloonTitleUnits), std::string(62, 'c'));
  EXPECT_EQ(balloon_field(std::string(61, 'c') + emoji + "d", kBalloonTitleUnits),
            std::string(61, 'c') + emoji);
  // Characters of two and three bytes are one unit each.
  std::string turkish;
  for (int i = 0; i < 40; ++i) {
    turkish += "ş€";
  }
  const std::string cut = balloon_field(turkish, kBalloonTitleUnits);
  EXPECT_EQ(cut.size(), 31 * 5 + 2u);  // 31 pairs and one more "ş"
  EXPECT_EQ(balloon_field(hundred, 1), "");
  EXPECT_EQ(balloon_field(hundred, 0), "");
}

TEST(DesktopNotifications, MarkupCharactersOfTheBodyAreEscaped) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"", ""},
      {"düz metin", "düz metin"},
      {"Ali & Veli", "Ali &amp; Veli"},
      {"<b>kalın</b>", "&lt;b&gt;kalın&lt;/b&gt;"},
      {"<a href=\"http://x\">tık</a>", "&lt;a href=\"http://x\"&gt;tık&lt;/a&gt;"},
      {"&amp;", "&amp;amp;"},
      {"a<>&'\"b", "a&lt;&gt;&amp;'\"b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_notification_markup(c.text), c.escaped) << c.text;
  }
}

TEST(DesktopNotifications, NothingWithoutABusOrAService) {
  Environment env;
  EXPECT_FALSE(show_balloon("ostrel · Dosya aktarımı", "“a” alındı ve doğrulandı."));
  testing::SessionBus bus;
  if (!bus.running()) {
    GTEST_SKIP() << "dbus-daemon is not available";
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(show_balloon("ostrel", "no service"));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s) << "answered at once, not after a wait";
}

TEST(DesktopNotifications, ShowsThroughTheService) {
  Environment env;
  testing::SessionBus bus;
  if (!bus.running()) {
    GTEST_SKIP() << "dbus-daemon is not available";
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  NotificationService service(bus.address());
  ASSERT_TRUE(service.ready());
  EXPECT_TRUE(show_balloon("ostrel · Dosya aktarımı", "“rapor.pdf” alındı ve doğrulandı."));
  ASSERT_TRUE(service.wait_for(1));
  const Shown first = service.shown()[0];
  EXPECT_EQ(first.app, "ostrel");
  EXPECT_EQ(first.summary, "ostrel · Dosya aktarımı");
  EXPECT_EQ(first.body, "“rapor.pdf” alındı ve doğrulandı.");
  EXPECT_EQ(first.expire, kBalloonMilliseconds);
  // A long title arrives cut to its field.
  EXPECT_TRUE(show_balloon(std::string(100, 't'), "long title"));
  ASSERT_TRUE(service.wait_for(2));
  EXPECT_EQ(service.shown()[1].summary, std::string(63, 't'));
  // Text that is not UTF-8 is never put on the bus.
  EXPECT_FALSE(show_balloon("ostrel", std::string("\xff\xfe", 2)));
  // A peer's chat text reaches the service escaped, cut to its field first
  // (an entity is never cut in two).
  EXPECT_TRUE(show_balloon("Ayşe <destek>", "<i>merhaba</i> & " + std::string(300, 'x')));
  ASSERT_TRUE(service.wait_for(3));
  EXPECT_EQ(service.shown()[2].summary, "Ayşe <destek>");
  EXPECT_EQ(service.shown()[2].body,
            "&lt;i&gt;merhaba&lt;/i&gt; &amp; " + std::string(255 - 17, 'x'));
  // The tray balloon returns at once and shows on its own thread.
  show_tray_balloon("ostrel · Dosya aktarımı", "second");
  ASSERT_TRUE(service.wait_for(4));
  EXPECT_EQ(service.shown()[3].body, "second");
}

}  // namespace
}  // namespace ostrel::platform
