/*
 * Holds the small text and capability-code rules the supporter pages share. The text half works on
 * UTF-8 bytes: trimming and the white-space test ask one shared helper, which decodes a character
 * and reports its length or 0, while grouping and capitalizing have their own handling for bytes
 * that do not decode. The capability half treats a list of codes as a set, and a toggled list is
 * returned only if it passes the same validity check callers can run themselves. The functions
 * keep no state between calls.
 */
#include "ostrel/client_ui/pages/supporter/text_rules.hpp"

#include <unicode/uchar.h>

#include <algorithm>

#include "ostrel/base/utf8.hpp"
#include "ostrel/client_ui/theme/text_case.hpp"
#include "ostrel/client_ui/theme/trailing.hpp"

namespace ostrel::client_ui::supporter {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool contains(const std::vector<std::uint8_t>& codes, std::uint8_t code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// The run as text: valid sequences kept, each invalid or cut one replaced.
void append_valid(std::string& out, std::string_view run) {
  std::size_t i = 0;
  while (i < run.size()) {
    const auto seq = base::decode_utf8_at(run, i);
    if (seq.length == 0) {
      out.append(kReplacement);
      ++i;
      // One replacement for a cut sequence: skip its continuation bytes.
      while (i < run.size() && (static_cast<unsigned char>(run[i]) & 0xC0) == 0x80) {
        ++i;
      }
      continue;
    }
    out.append(run.substr(i, seq.length));
    i += seq.length;
  }
}

// The white-space character starting at `at`: its length, 0 for none.
std::size_t white_space_at(std::string_view text, std::size_t at) {
  const auto seq = base::decode_utf8_at(text, at);
  if (seq.length == 0 || !u_isUWhiteSpace(static_cast<UChar32>(seq.code_point))) {
    return 0;
  }
  return seq.length;
}

}  // namespace

// The result is a view into `text`, so it lives no longer than the caller's buffer. Text of white
// space alone gives an empty view, because the first loop moves `begin` to the end and the second
// never runs.
std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto n = white_space_at(text, begin);
    if (n == 0) {
      break;
    }
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    const auto n = white_space_at(text, start);
    // The character found must end exactly at `end`. Stray continuation bytes after a space fail
    // this test, so they stay and trimming stops there.
    if (n == 0 || start + n != end) {
      break;
    }
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool has_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (white_space_at(text, i) != 0) {
      return true;
    }
  }
  return false;
}

// Groups are counted in bytes, not characters: "1234567" becomes "123 456 7". A multi-byte
// character cut by a group boundary leaves a replacement in both groups.
std::string group_in_threes(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); at += 3) {
    if (at != 0) {
      out.push_back(' ');
    }
    append_valid(out, text.substr(at, 3));
  }
  return out;
}

bool is_account_workspace(std::string_view workspace_kind) {
  return workspace_kind != "desktop_guests";
}

// A valid list is not empty, has no duplicates, and holds code 1 only together with code 0: {0, 1}
// passes, {1} and {0, 0} fail.
bool capabilities_valid(const std::vector<std::uint8_t>& codes) {
  if (codes.empty()) {
    return false;
  }
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (std::find(codes.begin() + static_cast<std::ptrdiff_t>(i) + 1, codes.end(), codes[i]) !=
        codes.end()) {
      return false;
    }
  }
  return !contains(codes, 1) || contains(codes, 0);
}

// Keeps the 1-needs-0 rule while toggling: turning {1} on over {6} gives {0, 1, 6}, and turning
// {0} off in {0, 1, 6} gives {6}. Turning off the last code yields nullopt, since an empty list is
// not valid.
std::optional<std::vector<std::uint8_t>> toggle_capabilities(
    const std::vector<std::uint8_t>& current, const std::vector<std::uint8_t>& codes, bool on) {
  std::vector<std::uint8_t> out;
  for (auto c : current) {
    if (!contains(codes, c)) {
      out.push_back(c);
    }
  }
  if (on) {
    out.insert(out.end(), codes.begin(), codes.end());
    if (contains(codes, 1)) {
      out.push_back(0);
    }
  } else if (contains(codes, 0)) {
    std::erase(out, std::uint8_t{1});
  }
  // std::unique drops only neighbouring duplicates, so the sort must come first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  if (!capabilities_valid(out)) {
    return std::nullopt;
  }
  return out;
}

// The order is kept and the result is not checked, so it can be empty, which capabilities_valid
// refuses.
std::vector<std::uint8_t> without_session_tools(const std::vector<std::uint8_t>& codes) {
  std::vector<std::uint8_t> out;
  for (auto c : codes) {
    if (c != 6 && c != 7) {
      out.push_back(c);
    }
  }
  return out;
}

std::string capitalize_first_in(i18n::Language lang, std::string_view text) {
  if (text.empty()) {
    return {};
  }
  const auto seq = base::decode_utf8_at(text, 0);
  // Text whose first bytes do not decode is returned unchanged.
  if (seq.length == 0) {
    return std::string(text);
  }
  std::string out = caps_text_in(lang, text.substr(0, seq.length));
  out.append(text.substr(seq.length));
  return out;
}

std::string capitalize_first(std::string_view text) {
  return capitalize_first_in(i18n::resolve_language(i18n::current_language()), text);
}

std::optional<std::string> web_panel_device_link(std::string_view server_origin,
                                                 std::string_view device_id) {
  std::string query = "cihaz=";
  query.append(device_id);
  return web_panel_link(server_origin, query);
}

}  // namespace ostrel::client_ui::supporter
