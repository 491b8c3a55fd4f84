// Texts of any bytes, as a peer's name or chat text may be, on their way to a
// notification or a message box: the cut keeps a prefix within the limit
// that is valid UTF-8 whenever the text was, and the escaped body holds no
// markup character of its own and reads back as the cut text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ostrel/base/json_value.hpp"
#include "ostrel/platform/desktop_notifications.hpp"
#include "ostrel/platform/message_box.hpp"

namespace {

std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '&') {
      out.push_back(text[i++]);
      continue;
    }
    if (text.substr(i).starts_with("&amp;")) {
      out.push_back('&');
      i += 5;
    } else if (text.substr(i).starts_with("&lt;")) {
      out.push_back('<');
      i += 4;
    } else if (text.substr(i).starts_with("&gt;")) {
      out.push_back('>');
      i += 4;
    } else {
      std::abort();  // a bare "&" left in the body
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::platform;
  if (size == 0) {
    return 0;
  }
  const std::size_t limit = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool valid = ostrel::base::json::is_valid_utf8(text);

  const std::string_view cut = cut_utf8_to_bytes(text, limit);
  if (cut.size() > limit || !text.starts_with(cut) || (text.size() <= limit && cut != text) ||
      (valid && !ostrel::base::json::is_valid_utf8(cut))) {
    std::abort();
  }

  const std::string field = balloon_field(text, kBalloonTextUnits);
  if (!text.starts_with(field)) {
    std::abort();
  }
  const std::string body = escape_notification_markup(field);
  if (body.find('<') != std::string::npos || body.find('>') != std::string::npos ||
      unescape(body) != field) {
    std::abort();
  }
  return 0;
}
