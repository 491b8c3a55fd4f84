// Catalogue documents, templates and composite texts of any bytes: loading
// either succeeds or gives an error, and filling or translating never fails.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ostrel/i18n/i18n.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::i18n;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto loaded = load_catalogue(text);
  if (loaded) {
    for (const auto& [key, entry] : *loaded) {
      (void)lookup_translation_in(*loaded, key);
      for (std::uint64_t n : {0u, 1u, 2u, 5u, 21u}) {
        (void)lookup_plural_translation_in(*loaded, Language::Russian, key, n);
        (void)lookup_plural_translation_in(*loaded, Language::French, key, n);
      }
    }
  }

  (void)interpolate_placeholders(text, {{"n", 5}, {"size", "1.0 KB"}, {"", "empty"}});
  set_ui_language(Language::English);
  (void)tr_composite(text);
  (void)tr(text);
  (void)parse_language_tag(text);
  set_ui_language(Language::Turkish);
  return 0;
}
