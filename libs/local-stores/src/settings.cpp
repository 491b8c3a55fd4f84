#include "ostrel/local_stores/settings.hpp"

#include <algorithm>
#include <system_error>

#include "ostrel/base/json.hpp"
#include "ostrel/local_stores/documents.hpp"
#include "ostrel/platform/autostart.hpp"
#include "ostrel/platform/data_folder.hpp"

namespace ostrel::local_stores {
namespace json = base::json;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSettingsBudget = 16384;

struct Raw {
  bool background = true;
  bool autostart = true;
  bool file_sharing = true;
  std::uint8_t defaults = 0;
  bool own_account = true;
  std::string theme = "system";
  std::string language = "system";
};

const json::Reader<Raw>& reader() {
  static const auto r = json::object<Raw>(
      json::UnknownMembers::Skip, json::member_or("background", &Raw::background, true),
      json::member_or("autostart", &Raw::autostart, true),
      json::member_or("file_sharing", &Raw::file_sharing, true),
      json::member_or("defaults", &Raw::defaults, std::uint8_t{0}),
      json::member_or("own_account", &Raw::own_account, true),
      json::member_or("theme", &Raw::theme, std::string("system")),
      json::member_or("language", &Raw::language, std::string("system")));
  return r;
}

std::string_view theme_name(Theme t) {
  switch (t) {
    case Theme::Light:
      return "light";
    case Theme::Dark:
      return "dark";
    default:
      return "system";
  }
}

}  // namespace

std::uint8_t appearance_index(Theme theme) {
  switch (theme) {
    case Theme::Light:
      return 1;
    case Theme::Dark:
      return 2;
    default:
      return 0;
  }
}

Theme theme_from_appearance(std::uint8_t index) {
  return index == 1 ? Theme::Light : index == 2 ? Theme::Dark : Theme::System;
}

Settings load_settings(const fs::path& folder) {
  Settings builtin;
  auto text = read_regular_within(folder / "settings.json", kSettingsBudget);
  if (text.state != RegularRead::State::Read) {
    return builtin;
  }
  auto raw = json::read(text.bytes, reader());
  if (!raw) {
    return builtin;
  }
  Settings s;
  s.background = raw->background;
  s.autostart = raw->autostart;
  s.file_sharing = raw->file_sharing;
  s.own_account = raw->own_account;
  s.theme = raw->theme == "light"  ? Theme::Light
            : raw->theme == "dark" ? Theme::Dark
                                   : Theme::System;
  s.language = static_cast<Language>(i18n::parse_language_code(raw->language));
  std::uint8_t d = raw->defaults;
  if (d < 2) {
    s.background = true;
  }
  if (d < 3) {
    s.autostart = true;
    s.own_account = true;
  }
  s.defaults = std::max<std::uint8_t>(d, 3);
  return s;
}

expected<void, std::string> save_settings(const fs::path& folder, const Settings& settings) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    return make_unexpected(ec.message());
  }
  json::Value object = json::Value::object();
  if (auto old = read_regular_within(folder / "settings.json", kSettingsBudget);
      old.state == RegularRead::State::Read) {
    // A lenient generic read: a repeated member keeps its last value.
    if (auto parsed = json::parse(old.bytes, {}, json::RepeatedKeys::LaterWins);
        parsed && parsed->is_object()) {
      object = std::move(*parsed);
    }
  }
  object.set("background", json::Value::boolean(settings.background));
  object.set("autostart", json::Value::boolean(settings.autostart));
  object.set("file_sharing", json::Value::boolean(settings.file_sharing));
  object.set("defaults", json::Value::integer(std::uint64_t{settings.defaults}));
  object.set("own_account", json::Value::boolean(settings.own_account));
  object.set("theme", json::Value::string(std::string(theme_name(settings.theme))));
  bool keep_language = false;
  if (settings.language == kLanguageSystem) {
    if (const auto* old = object.find("language"); old != nullptr && old->is_string()) {
      // A code this program does not know stays as it is.
      const std::string& code = *old->as_string();
      keep_language = code != "system" && i18n::parse_language_code(code) == i18n::Language::System;
    }
  }
  if (!keep_language) {
    object.set("language", json::Value::string(std::string(i18n::language_code(
                               static_cast<i18n::Language>(settings.language)))));
  }
  // Members in ascending byte order of their names.
  auto* members = object.as_object();
  std::stable_sort(members->begin(), members->end(),
                   [](const auto& a, const auto& b) { return a.name < b.name; });
  auto text = json::write(object);
  if (!text) {
    return make_unexpected(std::string(json::to_string(text.error())));
  }
  if (auto r = replace_plain_file(folder / "settings.json", folder / ".settings.json.tmp",
                                  as_bytes(*text));
      !r) {
    return make_unexpected(r.error().text());
  }
  return {};
}

expected<void, std::string> set_autostart_for(bool enable, const fs::path& executable) {
  if (!enable) {
    if (auto r = platform::remove_autostart_entry("OstrelZelkor"); !r) {
      return make_unexpected(r.error().text);
    }
    return {};
  }
  if (auto r = platform::write_autostart_entry("OstrelZelkor", executable, {"--background"}); !r) {
    return make_unexpected(std::string("başlangıç kaydı yazılamadı"));
  }
  return {};
}

expected<void, std::string> set_autostart(bool enable) {
  auto exe = platform::current_executable_path();
  if (!exe) {
    return make_unexpected(std::string("the running executable's path is not known"));
  }
  return set_autostart_for(enable, *exe);
}

}  // namespace ostrel::local_stores
