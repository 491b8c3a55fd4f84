#include "system_host/system_host.hpp"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "errors/error_forms.hpp"
#include "ostrel/base/random.hpp"
#include "ostrel/base/thread.hpp"
#include "ostrel/device_client/server_clock.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/platform/data_folder.hpp"
#include "ostrel/platform/seat.hpp"
#include "ostrel/platform/secure_desktop.hpp"
#include "ostrel/signaling/lease_trust.hpp"
#include "ostrel/windows-native/host_admission.hpp"
#include "ostrel/windows-native/host_clients.hpp"
#include "ostrel/windows-native/host_pipe.hpp"
#include "ostrel/windows-native/host_registry.hpp"
#include "ostrel/windows-native/session_launch.hpp"
#include "system_host/host_service_events.hpp"
#include "usage/usage_events.hpp"

namespace ostrel::agent {

namespace wn = windows_native;

namespace {

constexpr auto kWatchStep = std::chrono::milliseconds(50);
constexpr auto kLogonCheck = std::chrono::seconds(5);
constexpr auto kUpdateRequestGap = std::chrono::seconds(600);

// Everything held is given back after a client or a lease ended.
void end_lease_and_release(const HostWatch& w) {
  {
    auto slot = w.helper->try_lock_clean();
    if (slot) {
      wn::terminate_helper(**slot);
    }
  }
  if (auto state = w.lease->try_lock_clean()) {
    const auto held = wn::end_host_lease(**state);
    release_held_input(held, *w.injection, *w.privileges);
    w.injection->restore_keymap();
  }
  (void)w.privileges->restore_secure_desktop_prompt();
}

}  // namespace

wn::LocalInjection& HostInjectionSource::get() {
  if (platform::thread_desktop_name() == std::string(platform::kSecureDesktop)) {
    auto seat = platform::read_seat_record();
    auto secure = seat ? platform::desktop_display(*seat, platform::kSecureDesktop) : std::nullopt;
    if (!secure) {
      return unavailable_;
    }
    if (secure_ && secure_display_ != secure->display) {
      secure_.reset();
    }
    const auto now = base::MonoClock::now();
    if (!secure_ &&
        (!last_secure_attempt_ || now - *last_secure_attempt_ >= std::chrono::seconds(1))) {
      last_secure_attempt_ = now;
      platform::with_desktop_authorization(
          *secure, [&] { secure_ = wn::X11LocalInjection::open(secure->display); });
      secure_display_ = secure->display;
    }
    if (secure_) {
      return *secure_;
    }
    return unavailable_;
  }
  if (x11_) {
    return *x11_;
  }
  const auto now = base::MonoClock::now();
  if (!last_attempt_ || now - *last_attempt_ >= std::chrono::seconds(1)) {
    last_attempt_ = now;
    x11_ = wn::X11LocalInjection::open();
  }
  if (x11_) {
    return *x11_;
  }
  return unavailable_;
}

void HostInjectionSource::restore_keymap() {
  if (x11_) {
    x11_->restore_keymap();
  }
  if (secure_) {
    secure_->restore_keymap();
  }
}

void release_held_input(const wn::ReleasedInput& held, HostInjectionSource& source,
                        wn::HostPrivileges& privileges) {
  (void)privileges.follow_input_desktop();
  wn::LocalInjection& injection = source.get();
  for (const auto& key : held.keys) {
    (void)injection.send_key_input(key.scan_code, key.extended, key.virtual_key, false);
  }
  for (std::uint8_t button : held.buttons) {
    (void)injection.send_mouse_button(button >= 5 ? 2 : button, false);
  }
}

bool end_expired_lease_once(const HostWatch& w) {
  auto state = w.lease->try_lock_clean();
  if (!state) {
    return false;
  }
  auto held = wn::end_expired_host_lease(**state, w.clock->mono_now());
  if (!held) {
    return false;
  }
  release_held_input(*held, *w.injection, *w.privileges);
  (void)w.privileges->restore_secure_desktop_prompt();
  if (auto slot = w.helper->try_lock_clean()) {
    wn::terminate_helper(**slot);
  }
  return true;
}

void watch_host_logon(const HostWatch& w) {
  auto next_check = w.clock->mono_now() + kLogonCheck;
  while (true) {
    std::this_thread::sleep_for(kWatchStep);
    (void)end_expired_lease_once(w);
    const auto now = w.clock->mono_now();
    if (now < next_check) {
      continue;
    }
    next_check = now + kLogonCheck;
    auto sid = wn::session_logon_sid(w.session);
    if (!sid) {
      continue;
    }
    if (!w.logon_sid || *w.logon_sid != *sid) {
      break;
    }
  }
  if (auto state = w.lease->try_lock_clean()) {
    const auto held = wn::end_host_lease(**state);
    release_held_input(held, *w.injection, *w.privileges);
  }
  (void)w.privileges->restore_secure_desktop_prompt();
  record_host_service_event("host_logon_changed");
  (void)flush_usage_events();
  ::_exit(0);
}

Result<> run_system_host() {
  if (!wn::is_local_system()) {
    return make_unexpected(AnyError(TextError{"the input host runs only as LocalSystem"}));
  }
  (void)i18n::set_ui_language(i18n::system_language());
  start_usage_uploader();
  const auto device_id = wn::registered_device_id();
  if (!device_id) {
    record_host_service_event("host_no_device");
    (void)flush_usage_events();
    return make_unexpected(AnyError(TextError{"no registered device"}));
  }
  // Only the document built into the program: never a file or a variable.
  auto trust = signaling::builtin_lease_trust();
  if (!trust) {
    record_host_service_event("host_no_trust");
    (void)flush_usage_events();
    return make_unexpected(AnyError(trust.error()));
  }
  const std::uint32_t session = wn::current_session_id();
  wn::HostPrivileges& privileges = wn::default_host_privileges();
  (void)privileges.restore_secure_desktop_prompt();

  auto lease = std::make_shared<base::Guarded<wn::HostLeaseState>>();
  auto helper = std::make_shared<base::Guarded<std::unique_ptr<wn::SecureHelper>>>();
  auto injection = std::make_shared<HostInjectionSource>();
  const auto logon_sid = wn::session_logon_sid(session);
  record_host_service_event(logon_sid ? "host_started" : "sid_failed");

  HostWatch watch{
      logon_sid, lease, helper, session, injection.get(), &privileges, &base::system_clock()};
  try {
    base::spawn_named("host-lease", [watch] { watch_host_logon(watch); }).detach();
  } catch (const std::system_error& e) {
    return make_unexpected(AnyError(TextError{e.what()}));
  }

  wn::HostServerContext context;
  context.trust = &*trust;
  context.device_id = *device_id;
  context.lease = lease;
  context.helper = helper;
  context.injection = [injection]() -> wn::LocalInjection& { return injection->get(); };
  context.privileges = &privileges;
  context.clock = &base::system_clock();
  context.random = &base::system_random();
  context.record_event = record_host_service_event;
  context.flush_events = [] { (void)flush_usage_events(); };
  context.server_now = [] { return device_client::server_clock_now(); };
  context.executable = platform::current_executable_path();

  wn::ExecutableHashCache cache;
  // The installed file is read now, so that the first copy's admission has
  // only its own image to hash.
  (void)wn::cached_file_sha256_within(cache, wn::installed_host_path(), std::chrono::seconds(0));
  std::optional<base::MonoTime> last_update_request;
  wn::HostClientsHooks hooks;
  hooks.admit = [&](const wn::PipeConnection& pipe) {
    const auto verdict =
        wn::admit_host_client(session, wn::pipe_client_info(pipe), wn::installed_host_path(),
                              wn::read_previous_hashes(), cache);
    const auto now = base::MonoClock::now();
    if (verdict == wn::ClientVerdict::hash_mismatch &&
        (!last_update_request || now - *last_update_request >= kUpdateRequestGap)) {
      (void)wn::request_host_update();
      last_update_request = now;
    }
    return verdict;
  };
  hooks.ended = [&] { end_lease_and_release(watch); };
  while (true) {
    auto listener = wn::open_host_pipe_listener(session);
    if (!listener) {
      record_host_service_event("pipe_failed");
      std::this_thread::sleep_for(std::chrono::seconds(1));
      continue;
    }
    if (!wn::serve_host_clients(*listener, context, hooks)) {
      record_host_service_event("pipe_failed");
    }
  }
}

}  // namespace ostrel::agent
