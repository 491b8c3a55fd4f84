// The commands from the GUI, carried out one at a time on the runtime's
// thread. A command's error becomes the agent notice (the loop shows it);
// some commands report their outcome through the shared state instead and
// always succeed.

#include <algorithm>
#include <utility>

#include "core/agent_runtime.hpp"
#include "core/print_names.hpp"
#include "errors/error_forms.hpp"
#include "host/active_session_slot.hpp"
#include "messages/user_messages.hpp"
#include "ostrel/build_settings.hpp"
#include "ostrel/device_client/device_auth.hpp"
#include "ostrel/device_client/guest.hpp"
#include "ostrel/device_client/server_clock.hpp"
#include "ostrel/device_client/session_calls.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/local_stores/identity.hpp"
#include "ostrel/local_stores/settings.hpp"
#include "ostrel/local_stores/trust_actions.hpp"
#include "usage/usage_events.hpp"
#include "util/agent_utils.hpp"

namespace ostrel::agent {

namespace ls = local_stores;
namespace dc = device_client;

namespace {

constexpr std::uint8_t kReadFiles = 4;
constexpr std::uint8_t kWriteFiles = 5;

constexpr std::string_view kBusyOrEnrolled = "Etkin oturum veya kayıtlı cihaz var";
constexpr std::string_view kNoBuiltInOrigin = "bu derlemeye sunucu adresi gömülmemiş";
constexpr std::string_view kKeyNotReady = "cihaz anahtarı hazır değil";
constexpr std::string_view kNotConnected = "sunucuya henüz bağlanılmadı";
constexpr std::string_view kLeaseNotVerified =
    "Yetki henüz doğrulanmadı; birkaç saniye sonra yeniden deneyin.";
constexpr std::string_view kNoGrantSubject =
    "Bu kişi hesabıyla giriş yapmadan kodla bağlandı. Destekçiniz uygulamada kişisel hesabına "
    "giriş yapınca bu izni verebilirsiniz.";
constexpr std::string_view kSessionOver =
    "Oturum bitti; izni Ayarlar › Otomatik İzinler sekmesinden kaldırabilirsiniz.";
constexpr std::string_view kServerUnreachable = "Sunucuya erişilemiyor.";
constexpr std::string_view kDeviceOffline = "Cihaz çevrimdışı.";
constexpr std::string_view kFolderNotOpened = "Klasör açılamadı.";

AnyError text_error(std::string_view text) {
  return AnyError(TextError{std::string(text)});
}

void wipe(std::string& secret) {
  volatile char* p = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) {
    p[i] = 0;
  }
  secret.clear();
}

bool is_account_workspace(const AgentRuntime& rt) {
  return rt.binding && rt.binding->organization_id != dc::kGuestOrganizationId;
}

// The settings pattern: load, change one field, save, publish, apply the language.
template <class F>
Result<> change_setting(AgentRuntime& rt, F&& edit) {
  ls::Settings s = ls::load_settings(rt.paths.folder);
  edit(s);
  if (auto saved = ls::save_settings(rt.paths.folder, s); !saved) {
    return make_unexpected(context_error(ls::kSettingsSaveFailed, std::move(saved.error())));
  }
  rt.app->set_settings_view(s);
  i18n::set_ui_language(i18n::resolve_language(static_cast<i18n::Language>(s.language)));
  return {};
}

// The running session's grant candidate, when the command names its supporter.
std::optional<ls::CurrentSessionGrant> current_grant(const AgentRuntime& rt,
                                                     std::string_view controller_id) {
  auto current = ls::grant_from_current_session(rt.grants, std::nullopt);
  if (!current || (current->session.controller_id != controller_id &&
                   current->session.peer_id != controller_id)) {
    return std::nullopt;
  }
  return current;
}

Result<> enroll(AgentRuntime& rt, command::Enroll& c) {
  rt.app->clear_enrollment_error();
  auto refuse = [&](const AnyError& e) -> Result<> {
    classify_error_code("device_action_failed", error_detail_text(e));
    rt.app->set_enrollment_notice(api_error_message(e, kActionFailedFallback));
    wipe(c.invitation_token);
    return {};
  };
  if (rt.session || is_account_workspace(rt)) {
    return refuse(text_error(kBusyOrEnrolled));
  }
  if (!rt.env.default_origin) {
    return refuse(text_error(kNoBuiltInOrigin));
  }
  const std::string origin = *rt.env.default_origin;
  bool switched_off = false;
  if (!c.keep_own_account && ls::load_settings(rt.paths.folder).own_account) {
    if (auto off = change_setting(rt, [](ls::Settings& s) { s.own_account = false; }); !off) {
      return refuse(off.error());
    }
    switched_off = true;
  }
  if (!rt.key_loaded || !rt.device_key) {
    return refuse(text_error(kKeyNotReady));
  }
  rt.app->begin_enrollment();
  Result<ls::Binding> enrolled = [&]() -> Result<ls::Binding> {
    auto client = dc::DeviceClient::create(origin, origin.starts_with("http://"), rt.env.clock);
    if (!client) {
      return make_unexpected(AnyError(client.error()));
    }
    auto binding = dc::enroll_device(*client, *rt.device_key, c.invitation_token);
    if (!binding) {
      return make_unexpected(AnyError(binding.error()));
    }
    if (auto saved = ls::save_binding(rt.paths.folder, *binding); !saved) {
      return make_unexpected(AnyError(saved.error()));
    }
    return std::move(*binding);
  }();
  rt.app->end_enrollment();
  if (!enrolled) {
    if (switched_off) {
      (void)enable_own_account_setting(rt);
    }
    classify_error_code("device_action_failed", error_detail_text(enrolled.error()));
    rt.app->set_enrollment_error(std::string(invite_error_message(enrolled.error())));
    wipe(c.invitation_token);
    return {};
  }
  record_usage_event("device_enrolled", "ok");
  if (auto adopted = adopt_binding(rt, std::move(*enrolled)); !adopted) {
    return refuse(adopted.error());
  }
  wipe(c.invitation_token);
  return {};
}

Result<> decline(AgentRuntime& rt, const command::DeclineRequest& c) {
  if (!rt.client || !rt.device_credential) {
    return make_unexpected(text_error(kNotConnected));
  }
  auto rejected = dc::reject_session_offer_plain(*rt.client, *rt.device_credential, c.request_id);
  if (rejected) {
    rt.app->set_decline_result(false, c.request_id);
    return {};
  }
  const auto& e = rejected.error();
  if (e.kind == dc::ApiErrorKind::Http && (e.status == 404 || e.status == 409 || e.status == 410)) {
    rt.app->set_decline_result(true, c.request_id);
    return {};
  }
  return make_unexpected(AnyError(e));
}

Result<> set_session_grant(AgentRuntime& rt, const command::SetSessionGrant& c) {
  if (c.allow) {
    if (!rt.session || rt.session->session_stop->load() || rt.session->thread.finished()) {
      return {};
    }
    auto current = current_grant(rt, c.controller_id);
    if (!current) {
      return {};
    }
    if (!rt.session->lease_verified->load()) {
      return make_unexpected(text_error(kLeaseNotVerified));
    }
    if (!current->subject) {
      return make_unexpected(text_error(kNoGrantSubject));
    }
    rt.session->pending_grant.reset();
    auto now = dc::server_clock_now_secs(rt.clock());
    if (!now) {
      return make_unexpected(AnyError(now.error()));
    }
    const auto& s = current->session;
    ls::Grant grant{*current->subject, ls::capabilities_from_codes(ls::sorted_capabilities(s)),
                    *now, ls::code_viewer_for_offer(s.controller_id, s.label, s.peer_id)};
    auto added = ls::add_unattended_grant(rt.grants, grant);
    if (added) {
      rt.session->grant_stored = true;
      set_active_session_flag(s.controller_id, true);
      return {};
    }
    const std::string detail(ls::error_detail_text(added.error()));
    classify_error_code("device_action_failed", detail);
    rt.app->set_agent_notice(append_catalogued_detail(ls::kGrantSaveFailedNotice, detail));
    ls::note_session_controller_grant(rt.grants, grant.controller_id);
    return {};
  }
  auto current = current_grant(rt, c.controller_id);
  if (!current) {
    rt.app->set_agent_notice(std::string(kSessionOver));
    return {};
  }
  if (!current->subject) {
    return make_unexpected(text_error(kNoGrantSubject));
  }
  if (rt.session) {
    rt.session->pending_grant.reset();
    rt.session->grant_stored = false;
  }
  if (!rt.grants.store) {
    return make_unexpected(text_error(ls::kStoreNotReady));
  }
  Result<> result;
  if (auto replaced = ls::replace_grant_list(*rt.grants.store, *current->subject); !replaced) {
    result = make_unexpected(context_error(ls::kGrantsNotSavedUser, std::move(replaced.error())));
  }
  ls::publish_grant_rows(rt.grants);
  record_usage_event("unattended_grant", result ? "grant_removed" : "grant_failed");
  const auto snap = snapshot_app_state(*rt.app);
  const bool own_rule = snap.own_account && is_account_workspace(rt) &&
                        current->session.controller_id == rt.binding->organization_id;
  set_active_session_flag(current->session.controller_id, own_rule);
  return result;
}

Result<> reconnect(AgentRuntime& rt) {
  if (rt.grants.store && rt.key_loaded) {
    if (rt.binding) {
      rt.app->clear_device_status();
      arm_poll_schedule(rt);
    }
    return {};
  }
  rt.app->clear_device_status();
  if (auto started = start_agent_runtime(rt); !started) {
    report_device_failure(rt, started.error());
  } else {
    record_usage_event("runtime_ready", "ok");
  }
  return {};
}

Result<> refresh_code(AgentRuntime& rt, const command::RefreshCode& c) {
  if (!rt.client) {
    return make_unexpected(text_error(kServerUnreachable));
  }
  if (!rt.device_credential) {
    return make_unexpected(text_error(kDeviceOffline));
  }
  auto code =
      dc::request_guest_code(*rt.client, *rt.device_credential, build::version, c.previous_code);
  if (!code) {
    return make_unexpected(AnyError(code.error()));
  }
  rt.app->set_refreshed_code(std::move(code->code), code->expires_at);
  return {};
}

Result<> set_file_sharing(AgentRuntime& rt, bool on) {
  if (!on) {
    const auto snap = snapshot_app_state(*rt.app);
    if (snap.host_session && rt.session) {
      const auto& g = snap.host_session->granted;
      if (std::find(g.begin(), g.end(), kReadFiles) != g.end() ||
          std::find(g.begin(), g.end(), kWriteFiles) != g.end()) {
        rt.session->session_stop->store(true);
      }
    }
    rt.app->file_sharing_turned_off();
  }
  return change_setting(rt, [on](ls::Settings& s) { s.file_sharing = on; });
}

Result<> offer_print(AgentRuntime& rt, const command::OfferPrint& c) {
  const bool sent = is_printable_file_name(c.file_name) && rt.env.desktop.offer_print_label &&
                    rt.env.desktop.offer_print_label(c.file_name);
  record_usage_event("print_offer", sent ? "sent" : "refused");
  rt.app->set_print_offer_result(sent, c.file_name);
  return {};
}

Result<> trust_action(AgentRuntime& rt, const command::TrustAction& c) {
  if (auto applied = ls::apply_device_trust_action(*rt.app, rt.paths.folder, c.action); !applied) {
    return make_unexpected(text_error(applied.error()));
  }
  const auto* block = std::get_if<ls::Block>(&c.action);
  if (block == nullptr) {
    return {};
  }
  std::optional<std::string> subject;
  if (block->request) {
    const auto snap = snapshot_app_state(*rt.app);
    for (const auto& r : snap.pending_requests) {
      if (r.session_id == *block->request) {
        subject = ls::consent_request_grant_subject(r);
        break;
      }
    }
  }
  for (const auto& failed : ls::remove_grants_matching_block(rt.grants, subject, block->key)) {
    rt.app->set_agent_notice(failed.text);
  }
  if (block->request) {
    rt.app->remove_pending_request(*block->request);
    std::optional<ls::DeclineSender> sender;
    if (rt.client && rt.device_credential) {
      sender = make_decline_sender(*rt.client, *rt.device_credential);
    }
    if (auto declined = ls::send_offer_decline(sender ? &*sender : nullptr, *block->request);
        !declined) {
      record_usage_event("request_blocked", "decline_failed");
    }
  }
  return {};
}

}  // namespace

Result<> set_autostart_setting(AgentRuntime& rt, bool on) {
  return change_setting(rt, [on](ls::Settings& s) { s.autostart = on; });
}

Result<> enable_own_account_setting(AgentRuntime& rt) {
  return change_setting(rt, [](ls::Settings& s) { s.own_account = true; });
}

Result<> handle_runtime_command(AgentRuntime& rt, RuntimeCommand cmd) {
  using namespace command;
  return std::visit(
      [&](auto& c) -> Result<> {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, Enroll>) {
          return enroll(rt, c);
        } else if constexpr (std::is_same_v<T, AnswerRequest>) {
          return handle_consent_request(rt, c.request_id, std::move(c.capabilities), c.always_allow,
                                        false);
        } else if constexpr (std::is_same_v<T, DeclineRequest>) {
          return decline(rt, c);
        } else if constexpr (std::is_same_v<T, RemoveGrant>) {
          auto removed = ls::remove_unattended_grant(rt.grants, c.controller_id);
          return removed ? Result<>{} : make_unexpected(AnyError(removed.error()));
        } else if constexpr (std::is_same_v<T, SaveGrants>) {
          auto saved = ls::save_and_publish_grants(rt.grants);
          return saved ? Result<>{} : make_unexpected(AnyError(saved.error()));
        } else if constexpr (std::is_same_v<T, SetSessionGrant>) {
          return set_session_grant(rt, c);
        } else if constexpr (std::is_same_v<T, UpdateGrant>) {
          auto updated = ls::update_unattended_grant(
              rt.grants, c.controller_id, ls::capabilities_from_codes(c.capabilities), c.add);
          return updated ? Result<>{} : make_unexpected(AnyError(updated.error()));
        } else if constexpr (std::is_same_v<T, SessionCapabilityChanged>) {
          std::optional<ls::Capability> code;
          if (c.capability) {
            code = ls::capability_from_code(*c.capability);
          }
          ls::refresh_session_grant(rt.grants, code);
          return {};
        } else if constexpr (std::is_same_v<T, StopSession>) {
          if (rt.session) {
            rt.session->session_stop->store(true);
          }
          return {};
        } else if constexpr (std::is_same_v<T, Reconnect>) {
          return reconnect(rt);
        } else if constexpr (std::is_same_v<T, InstallService>) {
          if (!rt.env.desktop.request_service_install) {
            return {};
          }
          std::optional<std::string> device;
          if (rt.binding) {
            device = rt.binding->device_id;
          }
          return rt.env.desktop.request_service_install(c.install, std::move(device), rt.app);
        } else if constexpr (std::is_same_v<T, RefreshCode>) {
          return refresh_code(rt, c);
        } else if constexpr (std::is_same_v<T, SetBackground>) {
          return change_setting(rt, [on = c.on](ls::Settings& s) { s.background = on; });
        } else if constexpr (std::is_same_v<T, SetAutostart>) {
          if (rt.env.desktop.set_autostart) {
            if (auto set = rt.env.desktop.set_autostart(c.on); !set) {
              return make_unexpected(context_error(ls::kAutostartFailed, std::move(set.error())));
            }
          }
          return set_autostart_setting(rt, c.on);
        } else if constexpr (std::is_same_v<T, SetFileSharing>) {
          return set_file_sharing(rt, c.on);
        } else if constexpr (std::is_same_v<T, SetOwnAccount>) {
          return change_setting(rt, [on = c.on](ls::Settings& s) { s.own_account = on; });
        } else if constexpr (std::is_same_v<T, OpenShareFolder>) {
          if (rt.env.desktop.open_share_folder) {
            if (auto opened = rt.env.desktop.open_share_folder(); !opened) {
              return make_unexpected(context_error(kFolderNotOpened, opened.error()));
            }
          }
          return {};
        } else if constexpr (std::is_same_v<T, AnswerPowerRequest>) {
          if (rt.env.desktop.answer_power_request) {
            rt.env.desktop.answer_power_request(c.answer, c.mode);
          }
          return {};
        } else if constexpr (std::is_same_v<T, OfferPrint>) {
          return offer_print(rt, c);
        } else if constexpr (std::is_same_v<T, SetAudioSwitch>) {
          rt.app->set_audio_switch(c.index, c.on);
          return {};
        } else if constexpr (std::is_same_v<T, RevealRecording>) {
          if (rt.env.desktop.reveal_recording) {
            if (auto shown = rt.env.desktop.reveal_recording(c.path); !shown) {
              return make_unexpected(context_error(kFolderNotOpened, shown.error()));
            }
          }
          return {};
        } else if constexpr (std::is_same_v<T, TrustAction>) {
          return trust_action(rt, c);
        } else if constexpr (std::is_same_v<T, SetTheme>) {
          return change_setting(rt, [choice = c.choice](ls::Settings& s) {
            s.theme = ls::theme_from_appearance(choice);
          });
        } else if constexpr (std::is_same_v<T, SetLanguage>) {
          return change_setting(rt, [lang = c.language](ls::Settings& s) { s.language = lang; });
        } else {
          // ChooseDisplay, Relaunch, CheckUpdate and SendFiles belong to the
          // GUI's command layer; NoCommand has no effect.
          return {};
        }
      },
      cmd);
}

}  // namespace ostrel::agent
