#include "ostrel/local_stores/reentry.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <limits>

#include "ostrel/base/json.hpp"
#include "ostrel/local_stores/documents.hpp"
#include "ostrel/local_stores/services.hpp"

namespace ostrel::local_stores {
namespace json = base::json;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReentryBudget = 4096;

const json::Reader<Reentry>& reader() {
  static const auto r = json::object<Reentry>(
      json::UnknownMembers::Refuse, json::member("version", &Reentry::version),
      json::member("controller_id", &Reentry::controller_id),
      json::member("device_id", &Reentry::device_id),
      json::member("capabilities", &Reentry::capabilities, capability_list_reader()),
      json::member("expires_at", &Reentry::expires_at));
  return r;
}

}  // namespace

expected<void, std::string> store_reentry(const fs::path& folder, std::string_view controller_id,
                                          std::string_view device_id,
                                          const CapabilityList& capabilities,
                                          std::optional<std::uint64_t> now) {
  if (controller_id.empty() || controller_id.size() > 128 || controller_id == "guest_desktop" ||
      device_id.empty() || device_id.size() > 128) {
    return make_unexpected(std::string(kInvalidReentry));
  }
  if (auto set = build_capability_set(capabilities); !set) {
    return make_unexpected(std::string(capability_set_error_text(set.error())));
  }
  const std::uint64_t t = now.value_or(0);
  const std::uint64_t expires = t > std::numeric_limits<std::uint64_t>::max() - kReentryLifetime
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : t + kReentryLifetime;
  json::Writer w;
  w.begin_object();
  w.member("version", std::uint32_t{1});
  w.member("controller_id", controller_id);
  w.member("device_id", device_id);
  write_capability_list_member(w, "capabilities", capabilities);
  w.member("expires_at", expires);
  w.end_object();
  auto text = std::move(w).finish();
  if (!text) {
    return make_unexpected(std::string(json::to_string(text.error())));
  }
  if (auto r = replace_private_file_via(folder / "reentry.json", folder / ".reentry.json.tmp",
                                        as_bytes(*text), false);
      !r) {
    return make_unexpected(r.error().text());
  }
  return {};
}

void remove_reentry(const fs::path& folder) {
  remove_file_quietly(folder / "reentry.json");
}

std::optional<CapabilityList> consume_reentry(const fs::path& folder, const PendingRequest& request,
                                              const std::optional<std::string>& device_id,
                                              std::optional<std::uint64_t> server_now) {
  if (!device_id || !server_now) {
    return std::nullopt;
  }
  const fs::path path = folder / "reentry.json";
  auto read = read_regular_within(path, kReentryBudget);
  switch (read.state) {
    case RegularRead::State::Missing:
      return std::nullopt;
    case RegularRead::State::Refused: {
      std::error_code ec;  // a folder or link of that name goes too
      fs::remove(path, ec);
      return std::nullopt;
    }
    case RegularRead::State::QueryFailed:
    case RegularRead::State::ReadFailed:
      remove_reentry(folder);
      return std::nullopt;
    case RegularRead::State::Read:
      break;
  }
  auto permission = json::read(read.bytes, reader());
  if (!permission || permission->version != 1 || *server_now >= permission->expires_at) {
    remove_reentry(folder);
    return std::nullopt;
  }
  if (permission->controller_id != request.controller_id || permission->device_id != *device_id) {
    return std::nullopt;
  }
  const auto covered =
      covered_capabilities(capabilities_from_codes(request.capabilities), permission->capabilities);
  if (!is_valid_capability_set(covered)) {
    return std::nullopt;
  }
  remove_reentry(folder);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT) {
    return std::nullopt;  // a permission that cannot be deleted is never used
  }
  record_usage_event("reentry_used", "ok");
  return covered;
}

}  // namespace ostrel::local_stores
