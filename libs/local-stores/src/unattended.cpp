#include "ostrel/local_stores/unattended.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "codec.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/local_stores/documents.hpp"
#include "ostrel/local_stores/services.hpp"
#include "ostrel/local_stores/trust_actions.hpp"

namespace ostrel::local_stores {
namespace json = base::json;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kGrantsBudget = 65536;
constexpr std::string_view kMarkerText = "unattended grants are in use\n";

struct File {
  std::uint32_t version = 0;
  std::vector<Grant> grants;
};

const json::Reader<File>& file_reader() {
  static const auto viewer = json::object<CodeViewer>(
      json::UnknownMembers::Refuse, json::member("name", &CodeViewer::name),
      json::optional_member("key", &CodeViewer::key));
  static const auto grant = json::object<Grant>(
      json::UnknownMembers::Refuse, json::member("controller_id", &Grant::controller_id),
      json::member("capabilities", &Grant::capabilities, capability_list_reader()),
      json::member("created_at", &Grant::created_at),
      json::optional_member("code_viewer", &Grant::code_viewer, viewer));
  static const auto file =
      json::object<File>(json::UnknownMembers::Refuse, json::member("version", &File::version),
                         json::member("grants", &File::grants, json::array_of(grant)));
  return file;
}

std::optional<std::string> current_subject(const GrantRuntime& rt) {
  if (!rt.session_approved || rt.app == nullptr) {
    return std::nullopt;
  }
  auto session = rt.app->active_host_session();
  if (!session) {
    return std::nullopt;
  }
  return grant_subject(session->controller_id, session->supporter_key);
}

const Grant* find_grant(const GrantStore& store, std::string_view subject) {
  for (const auto& g : store.grants) {
    if (g.controller_id == subject) {
      return &g;
    }
  }
  return nullptr;
}

void set_unattended_mark_for(GrantRuntime& rt, std::string_view subject) {
  (void)subject;
  if (!rt.session_approved) {
    return;
  }
  auto current = current_subject(rt);
  if (current && *current == subject) {
    rt.session_unattended = rt.own_account && *rt.own_account == subject;
  }
}

GrantError plain(std::string text) {
  return GrantError{std::move(text), {}};
}

GrantError wrapped(std::string_view text, std::string cause) {
  return GrantError{std::string(text), std::move(cause)};
}

}  // namespace

std::string_view error_detail_text(const GrantError& e) {
  return e.detail.empty() ? std::string_view(e.text) : std::string_view(e.detail);
}

std::string append_catalogued_detail(std::string_view message, std::string_view detail) {
  std::string out(message);
  if (!detail.empty() && i18n::lookup_translation(i18n::Language::English, detail) != detail) {
    out += ": ";
    out += detail;
  }
  return out;
}

expected<void, std::string> validate_grant(const Grant& grant) {
  if (grant.controller_id.empty() || grant.controller_id.size() > 128) {
    return make_unexpected(std::string("invalid controller identifier in grant"));
  }
  if (grant.code_viewer && (grant.code_viewer->name.size() > 512 ||
                            (grant.code_viewer->key && grant.code_viewer->key->size() > 64))) {
    return make_unexpected(std::string("invalid code supporter in grant"));
  }
  if (auto set = build_capability_set(grant.capabilities); !set) {
    return make_unexpected(std::string(capability_set_error_text(set.error())));
  }
  return {};
}

expected<std::string, std::string> encode_unattended_grants(const std::vector<Grant>& grants) {
  json::Writer w;
  w.begin_object();
  w.member("version", std::uint32_t{1});
  w.key("grants").begin_array();
  for (const auto& g : grants) {
    w.begin_object();
    w.member("controller_id", g.controller_id);
    write_capability_list_member(w, "capabilities", g.capabilities);
    w.member("created_at", g.created_at);
    if (g.code_viewer) {
      w.key("code_viewer").begin_object();
      w.member("name", g.code_viewer->name);
      if (g.code_viewer->key) {
        w.member("key", *g.code_viewer->key);
      }
      w.end_object();
    }
    w.end_object();
  }
  w.end_array();
  w.end_object();
  auto text = std::move(w).finish();
  if (!text) {
    return make_unexpected(std::string(json::to_string(text.error())));
  }
  return std::move(*text);
}

expected<void, StoreError> save_unattended_grants(const fs::path& folder,
                                                  const std::vector<Grant>& grants) {
  if (grants.size() > kMaxGrants) {
    return make_unexpected(StoreError::text("too many unattended grants"));
  }
  for (const auto& g : grants) {
    if (auto ok = validate_grant(g); !ok) {
      return make_unexpected(StoreError::text(ok.error()));
    }
  }
  auto text = encode_unattended_grants(grants);
  if (!text) {
    return make_unexpected(StoreError::text(text.error()));
  }
  return replace_private_file_via(folder / "unattended.json", folder / ".unattended.json.tmp",
                                  as_bytes(*text), false);
}

expected<std::vector<Grant>, std::string> load_unattended_grants(const fs::path& folder) {
  auto read = read_regular_within(folder / "unattended.json", kGrantsBudget);
  switch (read.state) {
    case RegularRead::State::Missing:
      return std::vector<Grant>{};
    case RegularRead::State::QueryFailed:
    case RegularRead::State::ReadFailed:
      return make_unexpected(StoreError::file_system(read.error).text());
    case RegularRead::State::Refused:
      return make_unexpected(std::string("unattended grant file must be a small regular file"));
    case RegularRead::State::Read:
      break;
  }
  auto file = json::read(read.bytes, file_reader());
  if (!file) {
    return make_unexpected(file.error().text());
  }
  if (file->version != 1 || file->grants.size() > kMaxGrants) {
    return make_unexpected(std::string("unsupported unattended grant file"));
  }
  for (const auto& g : file->grants) {
    if (auto ok = validate_grant(g); !ok) {
      return make_unexpected(ok.error());
    }
  }
  return std::move(file->grants);
}

GrantLock& GrantLock::operator=(GrantLock&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

GrantLock::~GrantLock() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

expected<GrantLock, StoreError> try_grant_lock(const fs::path& folder) {
  const fs::path path = folder / ".unattended.lock";
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      return make_unexpected(StoreError::file_system(errno));
    }
    if (auto w = write_identity_file(path, {}); !w && !w.error().is_already_exists()) {
      return make_unexpected(w.error());
    }
  }
  if (auto r = read_identity_file(path); !r) {
    return make_unexpected(r.error());
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return make_unexpected(StoreError::file_system(errno));
  }
  GrantLock lock(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return make_unexpected(StoreError::text(std::string(kAlreadyRunning)));
    }
    return make_unexpected(StoreError::file_system(errno));
  }
  return lock;
}

expected<GrantLock, StoreError> acquire_grant_lock(
    const fs::path& folder, const base::Clock& clock,
    const std::function<void(std::chrono::milliseconds)>& sleep) {
  const auto start = clock.mono_now();
  for (;;) {
    auto lock = try_grant_lock(folder);
    if (lock || lock.error().text() != kAlreadyRunning ||
        clock.mono_now() - start >= std::chrono::seconds(8)) {
      return lock;
    }
    sleep(std::chrono::milliseconds(250));
  }
}

expected<GrantStart, GrantError> start_grant_store(const fs::path& folder, GrantLock lock) {
  const fs::path marker = folder / ".unattended.running";
  struct stat st {};
  GrantStart out;
  out.store.folder = folder;
  out.store.lock = std::move(lock);
  out.store.saved = true;
  if (::lstat(marker.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      return make_unexpected(plain(StoreError::file_system(errno).text()));
    }
    auto grants = load_unattended_grants(folder);
    if (!grants) {
      return make_unexpected(wrapped(kGrantsUnreadableUser, std::move(grants.error())));
    }
    if (auto w = write_identity_file(marker, as_bytes(kMarkerText)); !w) {
      return make_unexpected(plain(w.error().text()));
    }
    out.store.grants = std::move(*grants);
    return out;
  }
  if (!S_ISREG(st.st_mode)) {
    return make_unexpected(plain("unattended running marker must be a regular file"));
  }
  // The last run did not stop with the list saved: every grant goes.
  if (auto saved = save_unattended_grants(folder, {}); !saved) {
    return make_unexpected(plain(saved.error().text()));
  }
  out.notice = std::string(kMarkerLeftNotice);
  return out;
}

expected<void, std::string> stop_grant_store(GrantStore& store) {
  if (!store.saved) {
    return make_unexpected(std::string(kStopUnsavedError));
  }
  if (::unlink((store.folder / ".unattended.running").c_str()) != 0) {
    return make_unexpected(StoreError::file_system(errno).text());
  }
  return {};
}

expected<void, std::string> upsert_grant(GrantStore& store, const Grant& grant) {
  if (auto ok = validate_grant(grant); !ok) {
    return ok;
  }
  auto list = store.grants;
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const Grant& g) { return g.controller_id == grant.controller_id; });
  if (it != list.end()) {
    *it = grant;
  } else if (list.size() >= kMaxGrants) {
    return make_unexpected(std::string(kTooManyGrantsUser));
  } else {
    list.push_back(grant);
  }
  store.grants = std::move(list);
  store.saved = false;
  if (auto saved = save_unattended_grants(store.folder, store.grants); !saved) {
    return make_unexpected(saved.error().text());
  }
  store.saved = true;
  return {};
}

expected<void, std::string> replace_grant_list(GrantStore& store, std::string_view subject) {
  auto list = store.grants;
  const auto removed =
      std::erase_if(list, [&](const Grant& g) { return g.controller_id == subject; });
  if (removed == 0 && store.saved) {
    return {};
  }
  store.grants = std::move(list);
  store.saved = false;
  if (auto saved = save_unattended_grants(store.folder, store.grants); !saved) {
    return make_unexpected(saved.error().text());
  }
  store.saved = true;
  return {};
}

std::optional<std::string> grant_subject(std::string_view controller_id,
                                         const std::optional<std::string>& supporter_key) {
  // An empty identifier names nobody: no grant may be stored or found under it.
  if (controller_id.empty()) {
    return std::nullopt;
  }
  if (controller_id != "guest_desktop") {
    return std::string(controller_id);
  }
  if (!supporter_key || *supporter_key == "guest_desktop" || supporter_key->empty() ||
      supporter_key->size() > 128 ||
      !std::all_of(supporter_key->begin(), supporter_key->end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
      })) {
    return std::nullopt;
  }
  return "code:" + *supporter_key;
}

std::optional<std::string> consent_request_grant_subject(const PendingRequest& request) {
  return grant_subject(request.controller_id, lookup_code_viewer_key(request.session_id));
}

void publish_grant_rows(GrantRuntime& rt) {
  if (rt.app == nullptr) {
    return;
  }
  std::vector<GrantRow> rows;
  if (rt.store) {
    for (const auto& g : rt.store->grants) {
      rows.push_back(
          GrantRow{g.controller_id, capability_codes(g.capabilities),
                   g.code_viewer ? std::optional<std::string>(g.code_viewer->name) : std::nullopt});
    }
  }
  rt.app->set_grant_rows(std::move(rows), rt.store && !rt.store->saved,
                         rt.store.has_value() && rt.device_key_loaded);
}

expected<void, std::string> close_grant_runtime(GrantRuntime& rt) {
  if (!rt.store) {
    return {};
  }
  auto result = stop_grant_store(*rt.store);
  rt.store.reset();
  return result;
}

expected<void, GrantError> add_unattended_grant(GrantRuntime& rt, const Grant& grant) {
  if (!rt.store) {
    return make_unexpected(plain(std::string(kStoreNotReady)));
  }
  auto result = upsert_grant(*rt.store, grant);
  publish_grant_rows(rt);
  record_usage_event("unattended_grant", result ? "grant_added" : "grant_failed");
  if (!result) {
    return make_unexpected(plain(std::move(result.error())));
  }
  return {};
}

expected<void, GrantError> update_unattended_grant(GrantRuntime& rt, std::string_view subject,
                                                   const CapabilityList& toggled, bool on) {
  if (!rt.store) {
    return make_unexpected(plain(std::string(kStoreNotReady)));
  }
  const Grant* found = find_grant(*rt.store, subject);
  if (found == nullptr || !rt.store->saved) {
    return {};
  }
  auto new_set = edit_grant_capabilities(found->capabilities, toggled, on);
  if (!new_set) {
    return {};
  }
  Grant edited = *found;
  const CapabilityList old_set = edited.capabilities;
  edited.capabilities = *new_set;
  auto result = upsert_grant(*rt.store, edited);
  publish_grant_rows(rt);
  if (!result) {
    record_usage_event("unattended_grant", "grant_failed");
    if (rt.app != nullptr) {
      rt.app->set_agent_notice(append_catalogued_detail(kGrantSaveFailedNotice, result.error()));
    }
  } else {
    record_usage_event("unattended_grant", "grant_updated");
  }
  if (auto current = current_subject(rt); current && *current == subject) {
    rt.session_grant_active = true;
    rt.app->pause_capabilities(capability_codes(old_set), capability_codes(*new_set),
                               static_cast<bool>(result));
  }
  if (!result) {
    return make_unexpected(plain(std::move(result.error())));
  }
  return {};
}

expected<void, GrantError> remove_unattended_grant(GrantRuntime& rt, std::string_view subject) {
  if (auto current = current_subject(rt); current && *current == subject) {
    rt.grant_withdrawn = true;
  }
  if (!rt.store) {
    return make_unexpected(plain(std::string(kStoreNotReady)));
  }
  auto result = replace_grant_list(*rt.store, subject);
  publish_grant_rows(rt);
  record_usage_event("unattended_grant", result ? "grant_removed" : "grant_failed");
  set_unattended_mark_for(rt, subject);
  if (!result) {
    return make_unexpected(wrapped(kGrantsNotSavedUser, std::move(result.error())));
  }
  return {};
}

expected<void, GrantError> save_and_publish_grants(GrantRuntime& rt) {
  if (!rt.store) {
    return make_unexpected(plain(std::string(kStoreNotReady)));
  }
  rt.store->saved = false;
  auto saved = save_unattended_grants(rt.store->folder, rt.store->grants);
  if (saved) {
    rt.store->saved = true;
  }
  publish_grant_rows(rt);
  if (!saved) {
    return make_unexpected(wrapped(kGrantsNotSavedUser, saved.error().text()));
  }
  if (rt.session_approved && rt.session_grant_pending) {
    if (auto current = grant_from_current_session(rt, std::nullopt);
        current && current->subject && find_grant(*rt.store, *current->subject) != nullptr) {
      rt.session_grant_active = true;
      rt.session_unattended = true;
    }
  }
  refresh_session_grant(rt, std::nullopt);
  return {};
}

std::optional<CurrentSessionGrant> grant_from_current_session(
    const GrantRuntime& rt, const std::optional<std::string>& peer_id) {
  if (!rt.session_approved || rt.app == nullptr) {
    return std::nullopt;
  }
  auto session = rt.app->active_host_session();
  if (!session || (peer_id && *peer_id != session->peer_id)) {
    return std::nullopt;
  }
  CurrentSessionGrant out;
  out.subject = grant_subject(session->controller_id, session->supporter_key);
  out.eligible = rt.lease_verified && !rt.grant_withdrawn && !rt.session_finished;
  out.session = std::move(*session);
  return out;
}

void note_session_controller_grant(GrantRuntime& rt, std::string_view subject) {
  if (!rt.session_approved) {
    return;
  }
  rt.session_grant_active = false;
  rt.session_grant_pending =
      rt.store && !rt.store->saved && find_grant(*rt.store, subject) != nullptr;
  set_unattended_mark_for(rt, subject);
}

void refresh_session_grant(GrantRuntime& rt, std::optional<Capability> capability) {
  auto current = grant_from_current_session(rt, std::nullopt);
  if (!current || !rt.session_approved || !current->subject) {
    return;
  }
  const CapabilityList granted = rt.session_grant_active
                                     ? capabilities_from_codes(current->session.granted)
                                     : *rt.session_approved;
  if (!rt.store || !rt.store->saved) {
    return;
  }
  const Grant* grant = find_grant(*rt.store, *current->subject);
  if (grant == nullptr) {
    return;
  }
  const CapabilityList paused = capabilities_from_codes(current->session.paused);
  auto in = [](const CapabilityList& l, Capability c) {
    return std::find(l.begin(), l.end(), c) != l.end();
  };
  CapabilityList next;
  for (auto c : grant->capabilities) {
    if (!(in(granted, c) && in(paused, c))) {
      next.push_back(c);
    }
  }
  if (capability && current->eligible && in(granted, *capability) &&
      in(capabilities_from_codes(sorted_capabilities(current->session)), *capability)) {
    next.push_back(*capability);
  }
  std::sort(next.begin(), next.end());
  next.erase(std::unique(next.begin(), next.end()), next.end());
  CapabilityList before = grant->capabilities;
  std::sort(before.begin(), before.end());
  if (next == before) {
    return;
  }
  expected<void, std::string> result;
  if (!next.empty()) {
    Grant edited = *grant;
    edited.capabilities = next;
    result = upsert_grant(*rt.store, edited);
  } else {
    result = replace_grant_list(*rt.store, *current->subject);
  }
  publish_grant_rows(rt);
  if (result) {
    record_usage_event("unattended_grant", "grant_updated");
  } else {
    record_usage_event("unattended_grant", "grant_failed");
    if (rt.app != nullptr) {
      rt.app->set_agent_notice(append_catalogued_detail(kGrantSaveFailedNotice, result.error()));
    }
  }
}

std::vector<GrantError> remove_grants_matching_block(GrantRuntime& rt,
                                                     const std::optional<std::string>& subject,
                                                     std::string_view block_key) {
  std::vector<GrantError> errors;
  if (!rt.store) {
    return errors;
  }
  std::vector<std::string> subjects;
  for (const auto& g : rt.store->grants) {
    if (grant_matches_block(subject, block_key, g)) {
      subjects.push_back(g.controller_id);
    }
  }
  for (const auto& s : subjects) {
    if (auto r = remove_unattended_grant(rt, s); !r) {
      errors.push_back(r.error());
    }
  }
  return errors;
}

std::optional<GrantApproval> approve_by_grant(const GrantRuntime& rt,
                                              const PendingRequest& request) {
  if (!rt.store || !rt.store->saved) {
    return std::nullopt;
  }
  const auto key = lookup_code_viewer_key(request.session_id);
  const auto subject = grant_subject(request.controller_id, key);
  if (!subject) {
    return std::nullopt;
  }
  const Grant* grant = find_grant(*rt.store, *subject);
  if (grant == nullptr) {
    return std::nullopt;
  }
  const auto covered =
      covered_capabilities(capabilities_from_codes(request.capabilities), grant->capabilities);
  if (!is_valid_capability_set(covered)) {
    return std::nullopt;
  }
  GrantApproval approval;
  approval.capabilities = covered;
  if (subject->starts_with("code:")) {
    approval.required_key = subject->substr(5);
  }
  return approval;
}

}  // namespace ostrel::local_stores
