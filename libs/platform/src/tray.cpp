#include "ostrel/platform/tray.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "ostrel/base/thread.hpp"
#include "session_bus.hpp"

namespace ostrel::platform {

namespace {

using namespace std::chrono_literals;

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr std::uint64_t kCallLimitUsec = 5'000'000;
constexpr auto kRegisterLimit = 5s;

// The menu's item ids; 0 is the root.
constexpr std::int32_t kRootId = 0;
constexpr std::int32_t kOpenId = 1;
constexpr std::int32_t kBackgroundId = 2;
constexpr std::int32_t kSeparatorId = 3;
constexpr std::int32_t kQuitId = 4;

std::atomic<unsigned> g_item_count{0};

// A label as dbusmenu shows it: "_" marks a mnemonic, so a real one is doubled.
std::string menu_label(std::string_view text) {
  std::string out;
  for (const char c : text) {
    out.push_back(c);
    if (c == '_') {
      out.push_back('_');
    }
  }
  return out;
}

}  // namespace

struct Tray::State {
  sd_bus* bus = nullptr;
  sd_bus_slot* item_slot = nullptr;
  sd_bus_slot* menu_slot = nullptr;
  sd_bus_slot* watcher_slot = nullptr;
  sd_bus_slot* register_slot = nullptr;
  std::string name;
  std::vector<std::uint8_t> argb;  // the icon as ARGB32, network byte order
  int icon_width = 0;
  int icon_height = 0;
  std::function<void(TrayAction)> on_action;

  // Touched from any thread, under the mutex.
  std::mutex mutex;
  TrayMenu menu;
  std::string tooltip;
  std::uint32_t revision = 1;
  bool menu_changed = false;
  bool tooltip_changed = false;

  // The registration's answer (the creating thread waits for it).
  bool register_answered = false;
  bool register_ok = false;

  int wake_fd = -1;
  std::atomic<bool> stop{false};
  std::thread thread;

  ~State() {
    sd_bus_slot_unref(register_slot);
    sd_bus_slot_unref(watcher_slot);
    sd_bus_slot_unref(menu_slot);
    sd_bus_slot_unref(item_slot);
    if (bus != nullptr && !name.empty()) {
      (void)sd_bus_release_name(bus, name.c_str());
    }
    sd_bus_flush_close_unref(bus);
    if (wake_fd >= 0) {
      ::close(wake_fd);
    }
  }

  void act(TrayAction action) const {
    if (on_action) {
      on_action(action);
    }
  }
};

namespace {

using State = Tray::State;

State& state_of(void* userdata) {
  return *static_cast<State*>(userdata);
}

// --- The item ---

int append_pixmaps(sd_bus_message* m, const State& s) {
  int r = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "(iiay)");
  if (r >= 0 && s.icon_width > 0 && !s.argb.empty()) {
    r = sd_bus_message_open_container(m, SD_BUS_TYPE_STRUCT, "iiay");
    if (r >= 0) {
      r = sd_bus_message_append(m, "ii", s.icon_width, s.icon_height);
    }
    if (r >= 0) {
      r = sd_bus_message_append_array(m, 'y', s.argb.data(), s.argb.size());
    }
    if (r >= 0) {
      r = sd_bus_message_close_container(m);
    }
  }
  if (r >= 0) {
    r = sd_bus_message_close_container(m);
  }
  return r;
}

int get_text(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/, const char* property,
             sd_bus_message* reply, void* /*userdata*/, sd_bus_error* /*error*/) {
  const char* value = "";
  if (std::strcmp(property, "Category") == 0) {
    value = "ApplicationStatus";
  } else if (std::strcmp(property, "Id") == 0) {
    value = "ostrel-client";
  } else if (std::strcmp(property, "Title") == 0) {
    value = "ostrel";
  } else if (std::strcmp(property, "Status") == 0) {
    value = "Active";
  }
  return sd_bus_message_append(reply, "s", value);
}

int get_window_id(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                  const char* /*property*/, sd_bus_message* reply, void* /*userdata*/,
                  sd_bus_error* /*error*/) {
  return sd_bus_message_append(reply, "i", 0);
}

int get_item_is_menu(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                     const char* /*property*/, sd_bus_message* reply, void* /*userdata*/,
                     sd_bus_error* /*error*/) {
  return sd_bus_message_append(reply, "b", 0);
}

int get_menu(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
             const char* /*property*/, sd_bus_message* reply, void* /*userdata*/,
             sd_bus_error* /*error*/) {
  return sd_bus_message_append(reply, "o", kMenuPath);
}

int get_icon(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/, const char* property,
             sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/) {
  if (std::strcmp(property, "IconPixmap") == 0) {
    return append_pixmaps(reply, state_of(userdata));
  }
  return sd_bus_message_append(reply, "a(iiay)", 0);
}

int get_tooltip(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                const char* /*property*/, sd_bus_message* reply, void* userdata,
                sd_bus_error* /*error*/) {
  State& s = state_of(userdata);
  std::string text;
  {
    std::lock_guard lock(s.mutex);
    text = s.tooltip;
  }
  int r = sd_bus_message_open_container(reply, SD_BUS_TYPE_STRUCT, "sa(iiay)ss");
  if (r >= 0) {
    r = sd_bus_message_append(reply, "s", "");
  }
  if (r >= 0) {
    r = append_pixmaps(reply, s);
  }
  if (r >= 0) {
    r = sd_bus_message_append(reply, "ss", text.c_str(), "");
  }
  if (r >= 0) {
    r = sd_bus_message_close_container(reply);
  }
  return r;
}

int on_activate(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
  state_of(userdata).act(TrayAction::Open);
  return sd_bus_reply_method_return(m, "");
}

// Other clicks and the scroll wheel ask nothing of the program.
int on_ignored(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
  return sd_bus_reply_method_return(m, "");
}

const sd_bus_vtable kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("WindowId", "i", get_window_id, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", get_icon, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconName", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", get_icon, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconName", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", get_icon, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionMovieName", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", get_tooltip, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", get_item_is_menu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", get_menu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Activate", "ii", "", on_activate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", on_ignored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ContextMenu", "ii", "", on_ignored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", on_ignored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END};

// --- The menu ---

bool known_item(std::int32_t id) {
  return id >= kRootId && id <= kQuitId;
}

// One property of an item, as a value of the layout; false when the item
// has no such property.
struct Property {
  const char* key;
  char type;  // 's', 'b' or 'i'
  std::string text;
  int number = 0;
};

std::vector<Property> item_properties(std::int32_t id, const TrayMenu& menu) {
  switch (id) {
    case kRootId:
      return {{"children-display", 's', "submenu"}};
    case kOpenId:
      return {{"label", 's', menu_label(menu.open_label)}, {"enabled", 'b', {}, 1}};
    case kBackgroundId:
      return {{"label", 's', menu_label(menu.background_label)},
              {"enabled", 'b', {}, 1},
              {"toggle-type", 's', "checkmark"},
              {"toggle-state", 'i', {}, menu.background_checked ? 1 : 0}};
    case kSeparatorId:
      return {{"type", 's', "separator"}};
    case kQuitId:
      return {{"label", 's', menu_label(menu.quit_label)}, {"enabled", 'b', {}, 1}};
    default:
      return {};
  }
}

bool wanted(const std::vector<std::string>& names, const char* key) {
  if (names.empty()) {
    return true;
  }
  for (const auto& n : names) {
    if (n == key) {
      return true;
    }
  }
  return false;
}

int append_value(sd_bus_message* m, const Property& p) {
  switch (p.type) {
    case 's':
      return sd_bus_message_append(m, "v", "s", p.text.c_str());
    case 'b':
      return sd_bus_message_append(m, "v", "b", p.number);
    default:
      return sd_bus_message_append(m, "v", "i", p.number);
  }
}

int append_properties(sd_bus_message* m, std::int32_t id, const TrayMenu& menu,
                      const std::vector<std::string>& names) {
  int r = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "{sv}");
  for (const Property& p : item_properties(id, menu)) {
    if (r < 0) {
      break;
    }
    if (!wanted(names, p.key)) {
      continue;
    }
    r = sd_bus_message_open_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv");
    if (r >= 0) {
      r = sd_bus_message_append(m, "s", p.key);
    }
    if (r >= 0) {
      r = append_value(m, p);
    }
    if (r >= 0) {
      r = sd_bus_message_close_container(m);
    }
  }
  if (r >= 0) {
    r = sd_bus_message_close_container(m);
  }
  return r;
}

// (ia{sv}av): the item, and its children down to `depth` levels (-1: all).
int append_layout(sd_bus_message* m, std::int32_t id, int depth, const TrayMenu& menu,
                  const std::vector<std::string>& names) {
  int r = sd_bus_message_open_container(m, SD_BUS_TYPE_STRUCT, "ia{sv}av");
  if (r >= 0) {
    r = sd_bus_message_append(m, "i", id);
  }
  if (r >= 0) {
    r = append_properties(m, id, menu, names);
  }
  if (r >= 0) {
    r = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "v");
  }
  if (r >= 0 && id == kRootId && depth != 0) {
    for (std::int32_t child = kOpenId; child <= kQuitId && r >= 0; ++child) {
      r = sd_bus_message_open_container(m, SD_BUS_TYPE_VARIANT, "(ia{sv}av)");
      if (r >= 0) {
        r = append_layout(m, child, depth < 0 ? -1 : depth - 1, menu, names);
      }
      if (r >= 0) {
        r = sd_bus_message_close_container(m);
      }
    }
  }
  if (r >= 0) {
    r = sd_bus_message_close_container(m);
  }
  if (r >= 0) {
    r = sd_bus_message_close_container(m);
  }
  return r;
}

int read_names(sd_bus_message* m, std::vector<std::string>& names) {
  char** list = nullptr;
  const int r = sd_bus_message_read_strv(m, &list);
  if (r < 0) {
    return r;
  }
  for (char** p = list; p != nullptr && *p != nullptr; ++p) {
    names.emplace_back(*p);
    std::free(*p);
  }
  std::free(list);
  return 0;
}

std::pair<TrayMenu, std::uint32_t> menu_now(State& s) {
  std::lock_guard lock(s.mutex);
  return {s.menu, s.revision};
}

int on_get_layout(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  State& s = state_of(userdata);
  std::int32_t parent = 0;
  std::int32_t depth = -1;
  int r = sd_bus_message_read(m, "ii", &parent, &depth);
  std::vector<std::string> names;
  if (r >= 0) {
    r = read_names(m, names);
  }
  if (r < 0) {
    return r;
  }
  if (!known_item(parent)) {
    return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "unknown menu item");
  }
  const auto [menu, revision] = menu_now(s);
  sd_bus_message* reply = nullptr;
  r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) {
    r = sd_bus_message_append(reply, "u", revision);
  }
  if (r >= 0) {
    r = append_layout(reply, parent, depth, menu, names);
  }
  if (r >= 0) {
    r = sd_bus_send(nullptr, reply, nullptr);
  }
  sd_bus_message_unref(reply);
  return r;
}

int on_get_group_properties(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
  State& s = state_of(userdata);
  const void* ids_data = nullptr;
  std::size_t ids_size = 0;
  int r = sd_bus_message_read_array(m, 'i', &ids_data, &ids_size);
  std::vector<std::int32_t> ids(ids_size / sizeof(std::int32_t));
  if (r >= 0 && !ids.empty()) {
    std::memcpy(ids.data(), ids_data, ids.size() * sizeof(std::int32_t));
  }
  std::vector<std::string> names;
  if (r >= 0) {
    r = read_names(m, names);
  }
  if (r < 0) {
    return r;
  }
  const auto menu = menu_now(s).first;
  sd_bus_message* reply = nullptr;
  r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) {
    r = sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "(ia{sv})");
  }
  for (const std::int32_t id : ids) {
    if (r < 0) {
      break;
    }
    if (!known_item(id)) {
      continue;
    }
    r = sd_bus_message_open_container(reply, SD_BUS_TYPE_STRUCT, "ia{sv}");
    if (r >= 0) {
      r = sd_bus_message_append(reply, "i", id);
    }
    if (r >= 0) {
      r = append_properties(reply, id, menu, names);
    }
    if (r >= 0) {
      r = sd_bus_message_close_container(reply);
    }
  }
  if (r >= 0) {
    r = sd_bus_message_close_container(reply);
  }
  if (r >= 0) {
    r = sd_bus_send(nullptr, reply, nullptr);
  }
  sd_bus_message_unref(reply);
  return r;
}

int on_get_property(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  State& s = state_of(userdata);
  std::int32_t id = 0;
  const char* name = nullptr;
  const int r = sd_bus_message_read(m, "is", &id, &name);
  if (r < 0) {
    return r;
  }
  const auto menu = menu_now(s).first;
  for (const Property& p : item_properties(id, menu)) {
    if (std::strcmp(p.key, name) == 0) {
      sd_bus_message* reply = nullptr;
      int w = sd_bus_message_new_method_return(m, &reply);
      if (w >= 0) {
        w = append_value(reply, p);
      }
      if (w >= 0) {
        w = sd_bus_send(nullptr, reply, nullptr);
      }
      sd_bus_message_unref(reply);
      return w;
    }
  }
  return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "unknown menu item or property");
}

// The action a "clicked" event on an item asks for; none for any other.
std::optional<TrayAction> clicked_action(std::int32_t id) {
  switch (id) {
    case kOpenId:
      return TrayAction::Open;
    case kBackgroundId:
      return TrayAction::ToggleBackground;
    case kQuitId:
      return TrayAction::Quit;
    default:
      return std::nullopt;
  }
}

void handle_event(const State& s, std::int32_t id, const char* event) {
  if (event == nullptr || std::strcmp(event, "clicked") != 0) {
    return;
  }
  if (const auto action = clicked_action(id)) {
    s.act(*action);
  }
}

int on_event(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  std::int32_t id = 0;
  const char* event = nullptr;
  int r = sd_bus_message_read(m, "is", &id, &event);
  if (r >= 0) {
    r = sd_bus_message_skip(m, "vu");
  }
  if (r < 0) {
    return r;
  }
  if (!known_item(id)) {
    return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "unknown menu item");
  }
  handle_event(state_of(userdata), id, event);
  return sd_bus_reply_method_return(m, "");
}

int on_event_group(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
  const State& s = state_of(userdata);
  std::vector<std::int32_t> unknown;
  int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "(isvu)");
  while (r > 0) {
    r = sd_bus_message_enter_container(m, SD_BUS_TYPE_STRUCT, "isvu");
    if (r <= 0) {
      break;
    }
    std::int32_t id = 0;
    const char* event = nullptr;
    r = sd_bus_message_read(m, "is", &id, &event);
    if (r >= 0) {
      r = sd_bus_message_skip(m, "vu");
    }
    if (r >= 0) {
      r = sd_bus_message_exit_container(m);
    }
    if (r < 0) {
      return r;
    }
    if (known_item(id)) {
      handle_event(s, id, event);
    } else {
      unknown.push_back(id);
    }
    r = 1;
  }
  if (r < 0) {
    return r;
  }
  sd_bus_message* reply = nullptr;
  r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) {
    r = sd_bus_message_append_array(reply, 'i', unknown.data(),
                                    unknown.size() * sizeof(std::int32_t));
  }
  if (r >= 0) {
    r = sd_bus_send(nullptr, reply, nullptr);
  }
  sd_bus_message_unref(reply);
  return r;
}

int on_about_to_show(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
  return sd_bus_reply_method_return(m, "b", 0);
}

int on_about_to_show_group(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
  return sd_bus_reply_method_return(m, "aiai", 0, 0);
}

int get_version(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                const char* /*property*/, sd_bus_message* reply, void* /*userdata*/,
                sd_bus_error* /*error*/) {
  return sd_bus_message_append(reply, "u", 3u);
}

int get_menu_text(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                  const char* property, sd_bus_message* reply, void* /*userdata*/,
                  sd_bus_error* /*error*/) {
  return sd_bus_message_append(reply, "s",
                               std::strcmp(property, "TextDirection") == 0 ? "ltr" : "normal");
}

int get_menu_theme_path(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                        const char* /*property*/, sd_bus_message* reply, void* /*userdata*/,
                        sd_bus_error* /*error*/) {
  return sd_bus_message_append(reply, "as", 0);
}

const sd_bus_vtable kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", get_version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", get_menu_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", get_menu_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", get_menu_theme_path, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", on_get_layout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", on_get_group_properties,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", on_get_property, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", on_event, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", on_event_group, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", on_about_to_show, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", on_about_to_show_group,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END};

// --- Registration with the watcher ---

int on_registered(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
  State& s = state_of(userdata);
  s.register_answered = true;
  s.register_ok = !sd_bus_message_is_method_error(m, nullptr);
  return 0;
}

int send_register(State& s) {
  sd_bus_slot_unref(s.register_slot);
  s.register_slot = nullptr;
  return sd_bus_call_method_async(s.bus, &s.register_slot, kWatcher, kWatcherPath, kWatcher,
                                  "RegisterStatusNotifierItem", on_registered, &s, "s",
                                  s.name.c_str());
}

// A watcher that comes (back) on the bus, a panel restarted: register again.
int on_watcher_owner(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
  State& s = state_of(userdata);
  const char* name = nullptr;
  const char* old_owner = nullptr;
  const char* new_owner = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) > 0 && new_owner != nullptr &&
      *new_owner != '\0') {
    (void)send_register(s);
  }
  return 0;
}

// Runs the bus until `done` or the deadline (or the bus fails); true when done.
template <class Done>
bool pump(State& s, Done done, std::chrono::steady_clock::time_point deadline) {
  while (!done()) {
    int r = 0;
    do {
      r = sd_bus_process(s.bus, nullptr);
    } while (r > 0 && !done());
    if (r < 0) {
      return false;
    }
    if (done()) {
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
    if (sd_bus_wait(s.bus, static_cast<std::uint64_t>(left.count())) < 0) {
      return false;
    }
  }
  return true;
}

// Tells the hosts what changed since the last round.
void publish_changes(State& s) {
  bool menu_changed = false;
  bool tooltip_changed = false;
  std::uint32_t revision = 0;
  {
    std::lock_guard lock(s.mutex);
    menu_changed = std::exchange(s.menu_changed, false);
    tooltip_changed = std::exchange(s.tooltip_changed, false);
    revision = s.revision;
  }
  if (menu_changed) {
    (void)sd_bus_emit_signal(s.bus, kMenuPath, kMenuInterface, "LayoutUpdated", "ui", revision,
                             kRootId);
  }
  if (tooltip_changed) {
    (void)sd_bus_emit_signal(s.bus, kItemPath, kItemInterface, "NewToolTip", "");
  }
}

void run_tray(State& s) {
  bool bus_alive = true;
  while (!s.stop.load()) {
    if (bus_alive) {
      publish_changes(s);
      int r = 0;
      do {
        r = sd_bus_process(s.bus, nullptr);
      } while (r > 0 && !s.stop.load());
      // A bus that went away takes the icon with it; the thread only waits
      // for its end then.
      bus_alive = r >= 0;
    }
    pollfd fds[2] = {{s.wake_fd, POLLIN, 0}, {-1, 0, 0}};
    int timeout_ms = -1;
    if (bus_alive) {
      fds[1].fd = sd_bus_get_fd(s.bus);
      const int events = sd_bus_get_events(s.bus);
      fds[1].events = static_cast<short>(events < 0 ? POLLIN : events);
      std::uint64_t usec = 0;
      if (sd_bus_get_timeout(s.bus, &usec) >= 0 && usec != UINT64_MAX) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const std::uint64_t now_usec = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u +
                                       static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
        timeout_ms =
            usec <= now_usec
                ? 0
                : static_cast<int>(std::min<std::uint64_t>((usec - now_usec + 999) / 1000, 1000));
      }
    }
    (void)::poll(fds, bus_alive ? 2 : 1, timeout_ms);
    if ((fds[0].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      (void)!::read(s.wake_fd, &count, sizeof count);
    }
  }
}

void wake(State& s) {
  const std::uint64_t one = 1;
  (void)!::write(s.wake_fd, &one, sizeof one);
}

}  // namespace

std::string_view to_text(TrayError error) {
  switch (error) {
    case TrayError::NoBus:
      return "no session bus";
    case TrayError::NoWatcher:
      return "no tray watcher";
    case TrayError::Failed:
      break;
  }
  return "the tray icon could not be made";
}

Tray::Tray(std::unique_ptr<State> state) : state_(std::move(state)) {}

Tray::~Tray() {
  state_->stop.store(true);
  wake(*state_);
  if (state_->thread.joinable()) {
    state_->thread.join();
  }
}

expected<std::unique_ptr<Tray>, TrayError> Tray::create(TraySetup setup) {
  auto s = std::make_unique<State>();
  if (open_session_bus(&s->bus, setup.bus_address) < 0) {
    return make_unexpected(TrayError::NoBus);
  }
  (void)sd_bus_set_method_call_timeout(s->bus, kCallLimitUsec);
  s->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s->wake_fd < 0) {
    return make_unexpected(TrayError::Failed);
  }
  s->menu = std::move(setup.menu);
  s->tooltip = std::move(setup.tooltip);
  s->on_action = std::move(setup.on_action);
  const auto pixels = static_cast<std::size_t>(setup.icon.width > 0 ? setup.icon.width : 0) *
                      static_cast<std::size_t>(setup.icon.height > 0 ? setup.icon.height : 0);
  if (pixels > 0 && setup.icon.rgba.size() == pixels * 4) {
    s->icon_width = setup.icon.width;
    s->icon_height = setup.icon.height;
    s->argb.resize(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i) {
      const std::uint8_t* p = &setup.icon.rgba[i * 4];
      s->argb[i * 4 + 0] = p[3];
      s->argb[i * 4 + 1] = p[0];
      s->argb[i * 4 + 2] = p[1];
      s->argb[i * 4 + 3] = p[2];
    }
  }
  s->name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" +
            std::to_string(g_item_count.fetch_add(1) + 1);
  if (sd_bus_add_object_vtable(s->bus, &s->item_slot, kItemPath, kItemInterface, kItemVtable,
                               s.get()) < 0 ||
      sd_bus_add_object_vtable(s->bus, &s->menu_slot, kMenuPath, kMenuInterface, kMenuVtable,
                               s.get()) < 0 ||
      sd_bus_request_name(s->bus, s->name.c_str(), 0) < 0) {
    s->name.clear();
    return make_unexpected(TrayError::Failed);
  }
  const std::string rule =
      "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
      "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" +
      std::string(kWatcher) + "'";
  if (sd_bus_add_match(s->bus, &s->watcher_slot, rule.c_str(), on_watcher_owner, s.get()) < 0) {
    return make_unexpected(TrayError::Failed);
  }
  // The answer is waited for while serving the bus: a watcher may read the
  // item's properties before it answers.
  if (send_register(*s) < 0 ||
      !pump(
          *s, [&] { return s->register_answered; },
          std::chrono::steady_clock::now() + kRegisterLimit) ||
      !s->register_ok) {
    return make_unexpected(TrayError::NoWatcher);
  }
  State* raw = s.get();
  try {
    s->thread = base::spawn_named("tray", [raw] { run_tray(*raw); });
  } catch (const std::system_error&) {
    return make_unexpected(TrayError::Failed);
  }
  return std::unique_ptr<Tray>(new Tray(std::move(s)));
}

void Tray::set_menu(TrayMenu menu) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->menu == menu) {
      return;
    }
    state_->menu = std::move(menu);
    ++state_->revision;
    state_->menu_changed = true;
  }
  wake(*state_);
}

void Tray::set_tooltip(std::string tooltip) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->tooltip == tooltip) {
      return;
    }
    state_->tooltip = std::move(tooltip);
    state_->tooltip_changed = true;
  }
  wake(*state_);
}

}  // namespace ostrel::platform
