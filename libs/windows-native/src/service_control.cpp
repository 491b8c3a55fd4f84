#include "ostrel/windows-native/service_control.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#include "ostrel/platform/machine_registry.hpp"
#include "ostrel/platform/system_root.hpp"
#include "ostrel/windows-native/host_registry.hpp"

namespace ostrel::windows_native {

namespace fs = std::filesystem;
using platform::ServiceError;
using platform::ServiceManager;
using platform::UnitStatus;
using namespace std::chrono_literals;

namespace {

// Windows error numbers the callers and the test commands know.
constexpr std::uint32_t kErrorServiceAlreadyRunning = 1056;
constexpr std::uint32_t kErrorServiceDoesNotExist = 1060;
constexpr std::int32_t kMarkedForDelete = static_cast<std::int32_t>(0x80070430u);

constexpr std::string_view kServicePolicy =
    "// Written by ostrel: the person at this computer may start the host\n"
    "// service (not stop it, nor signal it).\n"
    "polkit.addRule(function(action, subject) {\n"
    "    if (action.id == \"org.freedesktop.systemd1.manage-units\" &&\n"
    "        action.lookup(\"unit\") == \"ostrelHost.service\" &&\n"
    "        action.lookup(\"verb\") == \"start\" &&\n"
    "        subject.local && subject.active) {\n"
    "        return polkit.Result.YES;\n"
    "    }\n"
    "});\n";

NativeError api(std::string_view phase, int err) {
  return NativeError::api_errno(phase, err);
}

NativeError api_windows(std::string_view phase, std::uint32_t windows_error) {
  return NativeError::api(phase, platform::hresult_from_error(windows_error));
}

// A failed call of the manager: "service_manager" when the manager itself
// could not be reached, else the given phase.
NativeError manager_error(std::string_view phase, const ServiceError& e) {
  if (e.kind == ServiceError::Kind::NoManager) {
    return api("service_manager", e.err != 0 ? e.err : ECONNREFUSED);
  }
  return api(phase, e.err != 0 ? e.err : EIO);
}

std::string unit_name() {
  return std::string(kHostServiceName);
}

bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (done()) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(service_control_timing().poll);
  }
}

// Copies the executable over the destination through a temporary file in
// the same folder (a running copy of the old one is not disturbed); the
// errno value on failure.
int copy_executable(const fs::path& source, const fs::path& destination) {
  const fs::path temporary = destination.string() + ".new";
  std::error_code ec;
  fs::remove(temporary, ec);
  if (!fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, ec)) {
    const int err = ec ? ec.value() : EIO;
    fs::remove(temporary, ec);
    return err;
  }
  if (::chown(temporary.c_str(), 0, 0) != 0 || ::chmod(temporary.c_str(), 0755) != 0 ||
      ::rename(temporary.c_str(), destination.c_str()) != 0) {
    const int err = errno;
    fs::remove(temporary, ec);
    return err;
  }
  return 0;
}

// Host sockets left behind by a host that was killed. Only root can place
// entries in the root-owned socket folder (the host gives a socket file to
// the seat's user before it moves it there), so every "input-<n>.sock" in
// it is a host's.
void remove_stale_host_sockets() {
  const auto folder = platform::system_path("run/ostrel");
  if (!folder) {
    return;
  }
  struct stat dir {};
  if (::lstat(folder->c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode) || dir.st_uid != 0 ||
      (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return;
  }
  std::error_code ec;
  for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    constexpr std::string_view kPrefix = "input-";
    constexpr std::string_view kSuffix = ".sock";
    if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) ||
        !name.ends_with(kSuffix)) {
      continue;
    }
    const std::string number =
        name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    if (number.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
      ::unlink(it->path().c_str());
    }
  }
}

}  // namespace

std::string ServiceState::text() const {
  switch (kind) {
    case Kind::NotInstalled:
      return "NotInstalled";
    case Kind::Running:
      return "Running";
    case Kind::Pending:
      return "Pending";
    case Kind::Stopped:
      return "Stopped(" + std::to_string(exit_code) + ")";
    case Kind::Unknown:
      break;
  }
  return "Unknown";
}

std::uint8_t ServiceState::code() const {
  switch (kind) {
    case Kind::NotInstalled:
      return 0;
    case Kind::Running:
      return 1;
    case Kind::Pending:
      return 2;
    case Kind::Stopped:
      return 3;
    case Kind::Unknown:
      break;
  }
  return 4;
}

std::uint32_t unit_exit_code(const UnitStatus& status) {
  if (status.exec_code == 1) {
    return static_cast<std::uint32_t>(status.exec_status);
  }
  if (status.exec_code == 2 || status.exec_code == 3) {
    return 128u + static_cast<std::uint32_t>(status.exec_status);
  }
  return 0;
}

ServiceState service_state_of(const UnitStatus& status) {
  if (status.load_state == "not-found") {
    return {ServiceState::Kind::NotInstalled, 0};
  }
  if (!status.loaded()) {
    return {ServiceState::Kind::Unknown, 0};
  }
  if (status.active()) {
    return {ServiceState::Kind::Running, 0};
  }
  if (status.stopped()) {
    return {ServiceState::Kind::Stopped, unit_exit_code(status)};
  }
  return {ServiceState::Kind::Pending, 0};
}

ServiceControlTiming& service_control_timing() {
  static ServiceControlTiming timing;
  return timing;
}

bool valid_device_id(std::string_view device_id) {
  if (device_id.empty() || device_id.size() > 100) {
    return false;
  }
  for (char c : device_id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) {
      return false;
    }
  }
  return true;
}

platform::ServiceUnit host_service_unit(const fs::path& installed) {
  platform::ServiceUnit unit;
  unit.name = unit_name();
  unit.description = std::string(kHostServiceDisplayName);
  unit.program = installed;
  unit.args = {std::string(kServiceArgument)};
  // A root of the tests reaches the service through its environment; a
  // real system's root is "/" and needs nothing.
  if (const auto root = platform::system_root(); root && *root != fs::path("/")) {
    unit.environment.emplace_back(std::string(platform::kSystemRootVariable), root->string());
  }
  unit.restart_delay = 5000ms;
  unit.start_limit_burst = 4;
  unit.start_limit_interval = std::chrono::seconds(86400);
  return unit;
}

std::optional<ServiceState> query_service_status(ServiceManager& manager) {
  auto status = manager.status(unit_name());
  if (!status) {
    return std::nullopt;
  }
  return service_state_of(*status);
}

bool is_host_service_installed() {
  auto manager = ServiceManager::connect();
  if (!manager) {
    return false;
  }
  auto status = manager->status(unit_name());
  return status && status->loaded();
}

ServiceState query_host_service_state() {
  auto manager = ServiceManager::connect();
  if (!manager) {
    return {ServiceState::Kind::Unknown, 0};
  }
  return query_service_status(*manager).value_or(ServiceState{ServiceState::Kind::Unknown, 0});
}

expected<void, NativeError> start_host_service() {
  auto manager = ServiceManager::connect();
  if (!manager) {
    return make_unexpected(manager_error("service_manager", manager.error()));
  }
  auto status = manager->status(unit_name());
  if (!status) {
    return make_unexpected(manager_error("service_open", status.error()));
  }
  if (!status->loaded()) {
    return make_unexpected(api_windows("service_open", kErrorServiceDoesNotExist));
  }
  if (status->active()) {
    return make_unexpected(api_windows("service_start", kErrorServiceAlreadyRunning));
  }
  if (status->active_state == "failed") {
    // Past the start limit the manager refuses every start until the
    // failure is cleared; a start asked for by a person clears it.
    (void)manager->reset_failed(unit_name());
  }
  if (auto started = manager->start(unit_name()); !started) {
    return make_unexpected(manager_error("service_start", started.error()));
  }
  return {};
}

bool send_update_nudge() {
  auto manager = ServiceManager::connect();
  if (!manager) {
    return false;
  }
  return manager->kill(unit_name(), kUpdateNudgeSignal).has_value();
}

bool wait_service_running(ServiceManager& manager) {
  return poll_until(
      [&] {
        const auto state = query_service_status(manager);
        return state && state->kind == ServiceState::Kind::Running;
      },
      service_control_timing().running_wait);
}

std::optional<platform::UniqueFd> acquire_install_mutex() {
  const auto path = platform::system_path(kInstallLockPath);
  if (!path || !platform::ensure_root_folder(path->parent_path())) {
    return std::nullopt;
  }
  const auto deadline =
      std::chrono::steady_clock::now() + service_control_timing().install_lock_wait;
  while (true) {
    platform::UniqueFd fd(::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
      return std::nullopt;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      // The holder before removed the file on release: a lock on that
      // removed file guards nothing, so it must still be the file at the path.
      struct stat held {};
      struct stat now {};
      if (::fstat(fd.get(), &held) == 0 && ::lstat(path->c_str(), &now) == 0 &&
          held.st_dev == now.st_dev && held.st_ino == now.st_ino) {
        return fd;
      }
    } else if (errno != EWOULDBLOCK && errno != EINTR) {
      return std::nullopt;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(100ms);
  }
}

void release_install_mutex(platform::UniqueFd lock) {
  if (!lock) {
    return;
  }
  if (const auto path = platform::system_path(kInstallLockPath)) {
    ::unlink(path->c_str());
  }
  lock.reset();
}

namespace {

// Holds the install lock for one call and releases it on every way out.
class InstallLock {
 public:
  InstallLock() : lock_(acquire_install_mutex()) {}
  ~InstallLock() {
    if (lock_) {
      release_install_mutex(std::move(*lock_));
    }
  }
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;

 private:
  std::optional<platform::UniqueFd> lock_;
};

}  // namespace

std::optional<uid_t> polkit_user() {
  std::vector<char> buffer(4096);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwnam_r(std::string(kPolkitUser).c_str(), &entry, buffer.data(), buffer.size(),
                   &found) != 0 ||
      found == nullptr) {
    return std::nullopt;
  }
  return found->pw_uid;
}

expected<void, NativeError> configure_host_service() {
  const fs::path installed = installed_host_path();
  std::error_code ec;
  if (installed.empty() || !fs::is_regular_file(installed, ec)) {
    return make_unexpected(api("service_config", ENOENT));
  }
  auto changed = platform::write_service_unit(host_service_unit(installed));
  if (changed && *changed) {
    if (auto manager = ServiceManager::connect()) {
      (void)manager->reload();
    }
  }
  const auto policy = platform::system_path(kServicePolicyPath);
  if (!policy) {
    return make_unexpected(api("service_policy", EACCES));
  }
  // polkit keeps its rules folder to itself (its user's, mode 0700).
  if (auto written = platform::write_root_file(*policy, kServicePolicy, polkit_user()); !written) {
    return make_unexpected(api("service_policy", written.error()));
  }
  return {};
}

expected<void, NativeError> stop_and_delete_host_service(ServiceManager& manager) {
  const std::string unit = unit_name();
  auto status = manager.status(unit);
  if (!status) {
    return make_unexpected(manager_error("service_open", status.error()));
  }
  const auto file = platform::service_unit_path(unit);
  std::error_code ec;
  const bool has_file = file && fs::exists(*file, ec);
  if (status->load_state == "not-found" && !has_file) {
    return {};
  }
  const auto& timing = service_control_timing();
  if (!status->stopped()) {
    (void)manager.stop(unit);
    (void)poll_until(
        [&] {
          auto now = manager.status(unit);
          // A failed query ends the wait.
          return !now || now->stopped();
        },
        timing.stop_wait);
  }
  (void)manager.disable(unit);
  if (auto removed = platform::remove_service_unit(unit); !removed) {
    return make_unexpected(
        api("delete_failed", removed.error().err != 0 ? removed.error().err : EIO));
  }
  if (const auto policy = platform::system_path(kServicePolicyPath)) {
    ::unlink(policy->c_str());
  }
  (void)manager.reset_failed(unit);
  if (auto reloaded = manager.reload(); !reloaded) {
    return make_unexpected(manager_error("delete_failed", reloaded.error()));
  }
  const bool gone = poll_until(
      [&] {
        auto now = manager.status(unit);
        if (!now) {
          return now.error().kind == ServiceError::Kind::NoSuchUnit;
        }
        return now->load_state == "not-found";
      },
      timing.delete_wait);
  if (!gone) {
    return make_unexpected(NativeError::api("marked_for_delete", kMarkedForDelete));
  }
  std::this_thread::sleep_for(timing.delete_settle);
  return {};
}

expected<void, NativeError> install_host_service(const fs::path& source,
                                                 std::string_view device_id) {
  if (!valid_device_id(device_id)) {
    return make_unexpected(NativeError::unit(NativeError::Kind::Format));
  }
  InstallLock lock;
  auto manager = ServiceManager::connect();
  if (!manager) {
    return make_unexpected(manager_error("service_manager", manager.error()));
  }
  if (auto deleted = stop_and_delete_host_service(*manager); !deleted) {
    return make_unexpected(deleted.error());
  }

  const fs::path destination = installed_host_path();
  if (destination.empty() || !platform::ensure_root_folder(destination.parent_path())) {
    return make_unexpected(NativeError::unit(NativeError::Kind::System));
  }
  const auto& timing = service_control_timing();
  int copy_error = 0;
  for (int attempt = 1; attempt <= timing.copy_attempts; ++attempt) {
    copy_error = copy_executable(source, destination);
    if (copy_error == 0) {
      break;
    }
    if (attempt < timing.copy_attempts) {
      std::this_thread::sleep_for(timing.copy_retry);
    }
  }
  if (copy_error != 0) {
    // The plain error number, not made into an HRESULT.
    return make_unexpected(NativeError::api("copy_failed", copy_error));
  }

  if (auto written = write_device_id_value(device_id); !written) {
    return make_unexpected(NativeError::api("service_registry", written.error().code));
  }
  if (auto registry = platform::MachineRegistry::for_writing()) {
    (void)registry->remove(kHostKey, "PreviousSha256");
  }

  // A unit whose file is gone stays in the manager while its process is
  // still being stopped (beyond the stop wait, as systemd lets it take its
  // own stop timeout); a new unit of the same name written meanwhile would
  // be that one, its start queued behind the stop. So the new unit is
  // created only once the old one has left, waited for in steps.
  const auto create_deadline = std::chrono::steady_clock::now() + timing.create_wait;
  while (true) {
    auto old = manager->status(unit_name());
    // A failed query leaves it to the creation.
    if (!old || old->load_state != "not-found" || old->stopped()) {
      break;
    }
    if (std::chrono::steady_clock::now() >= create_deadline) {
      return make_unexpected(NativeError::api("marked_for_delete", kMarkedForDelete));
    }
    std::this_thread::sleep_for(timing.create_retry);
  }
  if (auto unit = platform::write_service_unit(host_service_unit(destination)); !unit) {
    return make_unexpected(api("create_failed", unit.error().err != 0 ? unit.error().err : EIO));
  }
  if (auto reloaded = manager->reload(); !reloaded) {
    return make_unexpected(manager_error("create_failed", reloaded.error()));
  }
  if (auto enabled = manager->enable(unit_name()); !enabled) {
    return make_unexpected(manager_error("create_failed", enabled.error()));
  }
  if (auto configured = configure_host_service(); !configured) {
    // The service runs without it; the seat's user then cannot start it.
    log_host_event("svc_policy_failed");
  }

  if (auto started = manager->start(unit_name()); !started) {
    return make_unexpected(manager_error("start_failed", started.error()));
  }
  std::optional<ServiceState> state;
  if (wait_service_running(*manager)) {
    std::this_thread::sleep_for(timing.running_settle);
  }
  auto status = manager->status(unit_name());
  if (status) {
    state = service_state_of(*status);
  }
  std::error_code ec;
  if (state && state->kind == ServiceState::Kind::Running && fs::is_regular_file(destination, ec)) {
    return {};
  }
  // The service's exit code when it ended (also while the manager waits to
  // restart it), else 0.
  return make_unexpected(NativeError::api(
      "not_running", status ? static_cast<std::int32_t>(unit_exit_code(*status)) : 0));
}

expected<void, NativeError> uninstall_host_service() {
  InstallLock lock;
  auto manager = ServiceManager::connect();
  if (!manager) {
    return make_unexpected(manager_error("service_manager", manager.error()));
  }
  if (auto deleted = stop_and_delete_host_service(*manager); !deleted) {
    return make_unexpected(deleted.error());
  }
  (void)restore_secure_desktop_prompt();
  if (auto registry = platform::MachineRegistry::for_writing()) {
    (void)registry->remove_key(kHostKey);
  }
  const fs::path installed = installed_host_path();
  if (!installed.empty()) {
    std::error_code ec;
    fs::remove(installed, ec);
    fs::remove(installed.parent_path() / kHostEventLogName, ec);
    // Only an empty folder goes.
    ::rmdir(installed.parent_path().c_str());
  }
  remove_stale_host_sockets();
  return {};
}

int install_exit_code(const NativeError& error) {
  if (error.kind != NativeError::Kind::Api) {
    return 1;
  }
  constexpr std::pair<std::string_view, int> kCodes[] = {
      {"copy_failed", 20},  {"create_failed", 21}, {"marked_for_delete", 22},
      {"start_failed", 23}, {"not_running", 24},   {"delete_failed", 25},
  };
  for (const auto& [phase, code] : kCodes) {
    if (error.phase == phase) {
      return code;
    }
  }
  return 1;
}

}  // namespace ostrel::windows_native
