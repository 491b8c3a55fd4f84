// A peer's chat text and file names of any bytes through the chat's link
// finder and the file tiles' rules: the links lie inside the text, in order,
// without overlap, each starting with an address prefix and ending before
// any trailing punctuation; the tile label is empty or up to four upper-case
// ASCII letters and digits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ostrel/client_ui/windows/chat/chat_rules.hpp"
#include "ostrel/client_ui/windows/transfer/file_kind.hpp"

namespace {

void require(bool ok) {
  if (!ok) {
    std::abort();
  }
}

bool prefix_ci(std::string_view s, std::string_view p) {
  if (s.size() < p.size()) {
    return false;
  }
  for (std::size_t i = 0; i < p.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c != p[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t last_end = 0;
  for (const auto& link : ostrel::client_ui::chat::find_chat_links(text)) {
    require(link.start >= last_end && link.start < link.end && link.end <= text.size());
    const std::string_view word = text.substr(link.start, link.end - link.start);
    const bool www = prefix_ci(word, "www.");
    require(www || prefix_ci(word, "http://") || prefix_ci(word, "https://"));
    require(word.size() >= (www ? 5u : 9u));
    const char tail = word.back();
    require(tail != '.' && tail != ',' && tail != ')' && tail != '?' && tail != '!');
    last_end = link.end;
  }
  const std::string label = ostrel::client_ui::transfer::file_extension_label(text);
  require(label.size() <= 4);
  for (const char c : label) {
    require((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'));
  }
  (void)ostrel::client_ui::transfer::file_kind_of(text, false);
  (void)ostrel::client_ui::chat::chat_length_counter(size, ostrel::client_ui::chat::kChatTextLimit);
  return 0;
}
