#include "ostrel/platform/system_fonts.hpp"

#include <fontconfig/fontconfig.h>

#include <fstream>
#include <iterator>
#include <mutex>

namespace ostrel::platform {

namespace {

// One match of the configuration for the character, with a spacing asked
// for (or none); the font only when it really has the character.
std::optional<SystemFontFile> match_with(FcConfig* config, char32_t c, std::optional<int> spacing) {
  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) {
    return std::nullopt;
  }
  FcCharSet* wanted = FcCharSetCreate();
  FcCharSetAddChar(wanted, static_cast<FcChar32>(c));
  FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
  if (spacing) {
    FcPatternAddInteger(pattern, FC_SPACING, *spacing);
  }
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* found = FcFontMatch(config, pattern, &result);
  std::optional<SystemFontFile> out;
  if (found != nullptr) {
    FcCharSet* has = nullptr;
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetCharSet(found, FC_CHARSET, 0, &has) == FcResultMatch &&
        FcCharSetHasChar(has, static_cast<FcChar32>(c)) != 0 &&
        FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch && file != nullptr) {
      if (FcPatternGetInteger(found, FC_INDEX, 0, &index) != FcResultMatch) {
        index = 0;
      }
      out = SystemFontFile{std::filesystem::path(reinterpret_cast<const char*>(file)), index};
    }
    FcPatternDestroy(found);
  }
  FcCharSetDestroy(wanted);
  FcPatternDestroy(pattern);
  return out;
}

}  // namespace

std::optional<SystemFontFile> find_system_font_for(char32_t c) {
  static std::mutex m;
  std::lock_guard lock(m);
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (config == nullptr) {
    return std::nullopt;
  }
  auto found = match_with(config, c, FC_MONO);
  if (!found) {
    found = match_with(config, c, std::nullopt);
  }
  FcConfigDestroy(config);
  return found;
}

std::shared_ptr<const std::vector<std::uint8_t>> ideograph_font_bytes(int* face_index) {
  struct Loaded {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    int face = 0;
  };
  static const Loaded loaded = [] {
    Loaded l;
    const auto font = find_system_font_for(U'\u6587');
    if (!font) {
      return l;
    }
    std::ifstream in(font->path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (!in.bad() && !bytes.empty()) {
      l.bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
      l.face = font->face_index;
    }
    return l;
  }();
  if (face_index != nullptr) {
    *face_index = loaded.face;
  }
  return loaded.bytes;
}

}  // namespace ostrel::platform
