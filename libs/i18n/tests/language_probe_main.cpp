// Prints the system language of this process twice: once as detected, and
// once more after the environment changed (it must not change). With the
// argument "name" it prints the display name of the "system" choice instead.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "ostrel/i18n/i18n.hpp"

int main(int argc, char** argv) {
  using namespace ostrel::i18n;
  if (argc > 1 && std::string_view(argv[1]) == "name") {
    if (argc > 2) {
      set_ui_language(parse_language_code(argv[2]));
    }
    std::printf("%s\n", language_display_name(Language::System).c_str());
    return 0;
  }
  const auto first = static_cast<unsigned>(system_language());
  ::setenv("LANGUAGE", "ru", 1);
  ::setenv("LANG", "ru_RU.UTF-8", 1);
  const auto second = static_cast<unsigned>(system_language());
  std::printf("%u %u\n", first, second);
  return 0;
}
