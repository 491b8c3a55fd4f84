#include "ostrel/platform/service_manager.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "ostrel/platform/system_root.hpp"

namespace ostrel::platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDestination = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerInterface = "org.freedesktop.systemd1.Manager";
constexpr const char* kUnitInterface = "org.freedesktop.systemd1.Unit";
constexpr const char* kServiceInterface = "org.freedesktop.systemd1.Service";
constexpr std::size_t kTextLimit = 256;
constexpr std::uint64_t kCallTimeoutUsec = 10'000'000;

ServiceError make_error(ServiceError::Kind kind, int err, std::string message) {
  return ServiceError{kind, err, {}, std::move(message)};
}

// The manager's error as this layer's kind.
ServiceError bus_error(int r, const sd_bus_error& error, std::string_view what) {
  ServiceError out;
  out.err = r < 0 ? -r : r;
  if (error.name != nullptr) {
    out.name = std::string(error.name).substr(0, kTextLimit);
  }
  out.message = std::string(what);
  if (error.message != nullptr) {
    out.message += ": " + std::string(error.message).substr(0, kTextLimit);
  }
  const std::string_view name = out.name;
  if (name == "org.freedesktop.systemd1.NoSuchUnit") {
    out.kind = ServiceError::Kind::NoSuchUnit;
  } else if (name == "org.freedesktop.systemd1.NoSuchProcess") {
    out.kind = ServiceError::Kind::NoProcess;
  } else if (name == "org.freedesktop.DBus.Error.AccessDenied" ||
             name == "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired" ||
             name == "org.freedesktop.systemd1.UnitMasked") {
    out.kind = ServiceError::Kind::Denied;
  } else if (name == "org.freedesktop.DBus.Error.InvalidArgs") {
    out.kind = ServiceError::Kind::Invalid;
  } else if (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
             name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
             name == "org.freedesktop.DBus.Error.NoReply" ||
             name == "org.freedesktop.DBus.Error.Disconnected" || r == -ENOTCONN ||
             r == -ECONNRESET || r == -ETIMEDOUT) {
    out.kind = ServiceError::Kind::NoManager;
  } else if (r == -EACCES || r == -EPERM) {
    out.kind = ServiceError::Kind::Denied;
  } else {
    out.kind = ServiceError::Kind::Failed;
  }
  return out;
}

struct BusError {
  sd_bus_error e{nullptr, nullptr, 0};  // SD_BUS_ERROR_NULL, without its C99 compound literal
  ~BusError() { sd_bus_error_free(&e); }
};

struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

bool unit_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
         c == '_' || c == '.' || c == '-' || c == '\\' || c == '@';
}

bool has_control(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      return true;
    }
  }
  return false;
}

// One word of a unit file, in double quotes: backslash and quote escaped,
// specifiers (and in command lines variables) doubled.
std::string quoted(std::string_view text, bool command) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '%') {
      out += "%%";
    } else if (c == '$' && command) {
      out += "$$";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

bool variable_name(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) {
    return false;
  }
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> service_unit_name(std::string_view name) {
  if (name.empty() || name.size() > 200) {
    return std::nullopt;
  }
  for (char c : name) {
    if (!unit_name_char(c)) {
      return std::nullopt;
    }
  }
  return std::string(name) + ".service";
}

expected<std::string, ServiceError> service_unit_text(const ServiceUnit& unit) {
  const auto invalid = [](std::string what) {
    return make_unexpected(make_error(ServiceError::Kind::Invalid, EINVAL, std::move(what)));
  };
  if (!service_unit_name(unit.name)) {
    return invalid("unit name");
  }
  if (has_control(unit.description)) {
    return invalid("description");
  }
  const std::string program = unit.program.string();
  if (!unit.program.is_absolute() || has_control(program)) {
    return invalid("program");
  }
  std::string exec = quoted(program, true);
  for (const auto& arg : unit.args) {
    if (has_control(arg)) {
      return invalid("argument");
    }
    exec += ' ';
    exec += quoted(arg, true);
  }
  if (has_control(unit.wanted_by) || unit.wanted_by.find(' ') != std::string::npos) {
    return invalid("target");
  }
  std::string description;
  for (char c : unit.description) {
    description += c;
    if (c == '%') {
      description += '%';
    }
  }
  std::string text;
  text += "[Unit]\n";
  text += "Description=" + description + "\n";
  text += "StartLimitIntervalSec=" + std::to_string(unit.start_limit_interval.count()) + "\n";
  text += "StartLimitBurst=" + std::to_string(unit.start_limit_burst) + "\n";
  text += "\n[Service]\n";
  text += "Type=notify\n";
  text += "ExecStart=" + exec + "\n";
  for (const auto& [name, value] : unit.environment) {
    if (!variable_name(name) || has_control(value)) {
      return invalid("environment");
    }
    text += "Environment=" + quoted(name + "=" + value, false) + "\n";
  }
  text += "Restart=on-failure\n";
  text += "RestartSec=" + std::to_string(unit.restart_delay.count()) + "ms\n";
  text += "TimeoutStopSec=10s\n";
  text += "KillMode=mixed\n";
  if (!unit.wanted_by.empty()) {
    text += "\n[Install]\n";
    text += "WantedBy=" + unit.wanted_by + "\n";
  }
  return text;
}

std::optional<fs::path> service_unit_path(std::string_view name) {
  const auto unit = service_unit_name(name);
  if (!unit) {
    return std::nullopt;
  }
  auto folder = system_path(kUnitFolder);
  if (!folder) {
    return std::nullopt;
  }
  return *folder / *unit;
}

expected<bool, ServiceError> write_service_unit(const ServiceUnit& unit) {
  auto text = service_unit_text(unit);
  if (!text) {
    return make_unexpected(std::move(text.error()));
  }
  const auto file = service_unit_path(unit.name);
  if (!file) {
    return make_unexpected(make_error(ServiceError::Kind::Failed, EACCES, "no system root"));
  }
  if (auto made = ensure_root_folder(file->parent_path()); !made) {
    return make_unexpected(make_error(ServiceError::Kind::Failed, made.error(), "unit folder"));
  }
  auto written = write_root_file(*file, *text);
  if (!written) {
    return make_unexpected(make_error(ServiceError::Kind::Failed, written.error(), "unit file"));
  }
  return *written;
}

expected<bool, ServiceError> remove_service_unit(std::string_view name) {
  const auto file = service_unit_path(name);
  if (!file) {
    return make_unexpected(make_error(ServiceError::Kind::Invalid, EINVAL, "unit name"));
  }
  bool removed = true;
  if (::unlink(file->c_str()) != 0) {
    if (errno != ENOENT) {
      return make_unexpected(make_error(ServiceError::Kind::Failed, errno, "unit file"));
    }
    removed = false;
  }
  std::error_code ec;
  fs::remove_all(file->string() + ".d", ec);
  if (ec) {
    return make_unexpected(make_error(ServiceError::Kind::Failed, ec.value(), "drop-in folder"));
  }
  return removed;
}

// --- The manager over the bus ---

expected<ServiceManager, ServiceError> ServiceManager::connect() {
  sd_bus* bus = nullptr;
  const int r = sd_bus_open_system(&bus);
  if (r < 0) {
    return make_unexpected(make_error(ServiceError::Kind::NoManager, -r, "system bus"));
  }
  (void)sd_bus_set_method_call_timeout(bus, kCallTimeoutUsec);
  return ServiceManager(bus);
}

ServiceManager::~ServiceManager() {
  if (bus_ != nullptr) {
    sd_bus_flush_close_unref(bus_);
  }
}

ServiceManager::ServiceManager(ServiceManager&& o) noexcept
    : bus_(std::exchange(o.bus_, nullptr)) {}

ServiceManager& ServiceManager::operator=(ServiceManager&& o) noexcept {
  if (this != &o) {
    if (bus_ != nullptr) {
      sd_bus_flush_close_unref(bus_);
    }
    bus_ = std::exchange(o.bus_, nullptr);
  }
  return *this;
}

namespace {

expected<std::string, ServiceError> checked_unit(std::string_view name) {
  auto unit = service_unit_name(name);
  if (!unit) {
    return make_unexpected(make_error(ServiceError::Kind::Invalid, EINVAL, "unit name"));
  }
  return *unit;
}

expected<std::string, ServiceError> string_property(sd_bus* bus, const std::string& path,
                                                    const char* interface, const char* member) {
  BusError error;
  char* value = nullptr;
  const int r = sd_bus_get_property_string(bus, kDestination, path.c_str(), interface, member,
                                           &error.e, &value);
  if (r < 0) {
    return make_unexpected(bus_error(r, error.e, member));
  }
  std::unique_ptr<char, decltype(&std::free)> owned(value, &std::free);
  const std::string_view text = value != nullptr ? std::string_view(value) : std::string_view();
  if (text.size() > kTextLimit || has_control(text)) {
    return make_unexpected(make_error(ServiceError::Kind::Failed, EPROTO, member));
  }
  return std::string(text);
}

template <class T>
expected<T, ServiceError> trivial_property(sd_bus* bus, const std::string& path,
                                           const char* interface, const char* member, char type) {
  BusError error;
  T value{};
  const int r = sd_bus_get_property_trivial(bus, kDestination, path.c_str(), interface, member,
                                            &error.e, type, &value);
  if (r < 0) {
    return make_unexpected(bus_error(r, error.e, member));
  }
  return value;
}

}  // namespace

expected<UnitStatus, ServiceError> ServiceManager::status(std::string_view name) {
  auto unit = checked_unit(name);
  if (!unit) {
    return make_unexpected(std::move(unit.error()));
  }
  BusError error;
  sd_bus_message* raw = nullptr;
  int r = sd_bus_call_method(bus_, kDestination, kManagerPath, kManagerInterface, "LoadUnit",
                             &error.e, &raw, "s", unit->c_str());
  Message reply(raw);
  if (r < 0) {
    return make_unexpected(bus_error(r, error.e, "LoadUnit"));
  }
  const char* object = nullptr;
  r = sd_bus_message_read(reply.get(), "o", &object);
  if (r < 0 || object == nullptr || std::string_view(object).size() > kTextLimit) {
    return make_unexpected(make_error(ServiceError::Kind::Failed, r < 0 ? -r : EPROTO, "LoadUnit"));
  }
  const std::string path(object);
  UnitStatus status;
  auto load = string_property(bus_, path, kUnitInterface, "LoadState");
  if (!load) {
    return make_unexpected(std::move(load.error()));
  }
  status.load_state = std::move(*load);
  auto active = string_property(bus_, path, kUnitInterface, "ActiveState");
  if (!active) {
    return make_unexpected(std::move(active.error()));
  }
  status.active_state = std::move(*active);
  auto sub = string_property(bus_, path, kUnitInterface, "SubState");
  if (!sub) {
    return make_unexpected(std::move(sub.error()));
  }
  status.sub_state = std::move(*sub);
  if (!status.loaded()) {
    // A unit without a (usable) file has no service properties to read.
    return status;
  }
  auto result = string_property(bus_, path, kServiceInterface, "Result");
  auto pid = trivial_property<std::uint32_t>(bus_, path, kServiceInterface, "MainPID", 'u');
  auto code = trivial_property<std::int32_t>(bus_, path, kServiceInterface, "ExecMainCode", 'i');
  auto exit = trivial_property<std::int32_t>(bus_, path, kServiceInterface, "ExecMainStatus", 'i');
  if (!result || !pid || !code || !exit) {
    return make_unexpected(!result ? result.error()
                           : !pid  ? pid.error()
                           : !code ? code.error()
                                   : exit.error());
  }
  status.result = std::move(*result);
  status.main_pid = *pid;
  status.exec_code = *code;
  status.exec_status = *exit;
  return status;
}

namespace {

expected<void, ServiceError> call_unit(sd_bus* bus, std::string_view name, const char* member,
                                       bool with_mode) {
  auto unit = checked_unit(name);
  if (!unit) {
    return make_unexpected(std::move(unit.error()));
  }
  BusError error;
  sd_bus_message* raw = nullptr;
  const int r = with_mode
                    ? sd_bus_call_method(bus, kDestination, kManagerPath, kManagerInterface, member,
                                         &error.e, &raw, "ss", unit->c_str(), "replace")
                    : sd_bus_call_method(bus, kDestination, kManagerPath, kManagerInterface, member,
                                         &error.e, &raw, "s", unit->c_str());
  Message reply(raw);
  if (r < 0) {
    return make_unexpected(bus_error(r, error.e, member));
  }
  return {};
}

}  // namespace

expected<void, ServiceError> ServiceManager::start(std::string_view name) {
  return call_unit(bus_, name, "StartUnit", true);
}

expected<void, ServiceError> ServiceManager::stop(std::string_view name) {
  return call_unit(bus_, name, "StopUnit", true);
}

expected<void, ServiceError> ServiceManager::reset_failed(std::string_view name) {
  return call_unit(bus_, name, "ResetFailedUnit", false);
}

expected<void, ServiceError> ServiceManager::kill(std::string_view name, int signal) {
  auto unit = checked_unit(name);
  if (!unit) {
    return make_unexpected(std::move(unit.error()));
  }
  BusError error;
  sd_bus_message* raw = nullptr;
  const int r = sd_bus_call_method(bus_, kDestination, kManagerPath, kManagerInterface, "KillUnit",
                                   &error.e, &raw, "ssi", unit->c_str(), "main", signal);
  Message reply(raw);
  if (r < 0) {
    return make_unexpected(bus_error(r, error.e, "KillUnit"));
  }
  return {};
}

expected<void, ServiceError> ServiceManager::reload() {
  BusError error;
  sd_bus_message* raw = nullptr;
  const int r = sd_bus_call_method(bus_, kDestination, kManagerPath, kManagerInterface, "Reload",
                                   &error.e, &raw, "");
  Message reply(raw);
  if (r < 0) {
    return make_unexpected(bus_error(r, error.e, "Reload"));
  }
  return {};
}

expected<void, ServiceError> ServiceManager::enable(std::string_view name) {
  auto unit = checked_unit(name);
  if (!unit) {
    return make_unexpected(std::move(unit.error()));
  }
  BusError error;
  sd_bus_message* raw = nullptr;
  const int r =
      sd_bus_call_method(bus_, kDestination, kManagerPath, kManagerInterface, "EnableUnitFiles",
                         &error.e, &raw, "asbb", 1, unit->c_str(), 0, 1);
  Message reply(raw);
  if (r < 0) {
    return make_unexpected(bus_error(r, error.e, "EnableUnitFiles"));
  }
  return {};
}

expected<void, ServiceError> ServiceManager::disable(std::string_view name) {
  auto unit = checked_unit(name);
  if (!unit) {
    return make_unexpected(std::move(unit.error()));
  }
  BusError error;
  sd_bus_message* raw = nullptr;
  const int r = sd_bus_call_method(bus_, kDestination, kManagerPath, kManagerInterface,
                                   "DisableUnitFiles", &error.e, &raw, "asb", 1, unit->c_str(), 0);
  Message reply(raw);
  if (r < 0) {
    return make_unexpected(bus_error(r, error.e, "DisableUnitFiles"));
  }
  return {};
}

}  // namespace ostrel::platform
