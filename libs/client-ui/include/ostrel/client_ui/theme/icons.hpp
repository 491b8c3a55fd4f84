#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ostrel/ui/geometry.hpp"
#include "ostrel/ui/ui.hpp"
#include "ostrel/ui/widgets.hpp"

// The program's line icons: SVG documents drawn white on a transparent
// ground, carried in the executable and addressed as
// "bytes://../assets/icons/<name>.svg"; a view gives the colour as a tint.
namespace ostrel::client_ui {

struct Icon {
  std::string_view name;
  // "bytes://../assets/icons/" + name + ".svg", made once per name and kept
  // for the program's life (icons are drawn every frame).
  const std::string& uri() const;
  // The embedded document (empty for a name the set does not have).
  std::span<const std::uint8_t> document() const;
  ui::ImageSource source() const { return ui::ImageSource::lasting_uri(uri()); }
  friend constexpr bool operator==(Icon, Icon) = default;
};

// The 74 names of the set.
inline constexpr std::array<std::string_view, 74> kIconNames = {
    "actual_size", "alert",      "arrow_down", "arrow_in",  "arrow_out", "badge",
    "ban",         "bookmark",   "building",   "chat",      "check",     "chevron",
    "clock",       "cloud",      "connect",    "copy",      "download",  "exit_fullscreen",
    "external",    "eye",        "eye_off",    "face",      "file",      "fit",
    "folder",      "fullscreen", "gauge",      "globe",     "heart",     "heart_fill",
    "id_card",     "inbox",      "info",       "journal",   "key",       "laptop",
    "link",        "login",      "logout",     "mic",       "mic_off",   "monitor",
    "moon",        "more",       "pause",      "play",      "pointer",   "power",
    "printer",     "record",     "refresh",    "search",    "send",      "settings",
    "shield",      "sliders",    "star",       "star_fill", "stop",      "sun",
    "sunrise",     "tag",        "terminal",   "transfer",  "trash",     "tunnel",
    "upload",      "user",       "user_check", "user_plus", "volume",    "volume_off",
    "window",      "x"};

namespace icons {
inline constexpr Icon actual_size{"actual_size"};
inline constexpr Icon alert{"alert"};
inline constexpr Icon arrow_down{"arrow_down"};
inline constexpr Icon arrow_in{"arrow_in"};
inline constexpr Icon arrow_out{"arrow_out"};
inline constexpr Icon badge{"badge"};
inline constexpr Icon ban{"ban"};
inline constexpr Icon bookmark{"bookmark"};
inline constexpr Icon building{"building"};
inline constexpr Icon chat{"chat"};
inline constexpr Icon check{"check"};
inline constexpr Icon chevron{"chevron"};
inline constexpr Icon clock{"clock"};
inline constexpr Icon cloud{"cloud"};
inline constexpr Icon connect{"connect"};
inline constexpr Icon copy{"copy"};
inline constexpr Icon download{"download"};
inline constexpr Icon exit_fullscreen{"exit_fullscreen"};
inline constexpr Icon external{"external"};
inline constexpr Icon eye{"eye"};
inline constexpr Icon eye_off{"eye_off"};
inline constexpr Icon face{"face"};
inline constexpr Icon file{"file"};
inline constexpr Icon fit{"fit"};
inline constexpr Icon folder{"folder"};
inline constexpr Icon fullscreen{"fullscreen"};
inline constexpr Icon gauge{"gauge"};
inline constexpr Icon globe{"globe"};
inline constexpr Icon heart{"heart"};
inline constexpr Icon heart_fill{"heart_fill"};
inline constexpr Icon id_card{"id_card"};
inline constexpr Icon inbox{"inbox"};
inline constexpr Icon info{"info"};
inline constexpr Icon journal{"journal"};
inline constexpr Icon key{"key"};
inline constexpr Icon laptop{"laptop"};
inline constexpr Icon link{"link"};
inline constexpr Icon login{"login"};
inline constexpr Icon logout{"logout"};
inline constexpr Icon mic{"mic"};
inline constexpr Icon mic_off{"mic_off"};
inline constexpr Icon monitor{"monitor"};
inline constexpr Icon moon{"moon"};
inline constexpr Icon more{"more"};
inline constexpr Icon pause{"pause"};
inline constexpr Icon play{"play"};
inline constexpr Icon pointer{"pointer"};
inline constexpr Icon power{"power"};
inline constexpr Icon printer{"printer"};
inline constexpr Icon record{"record"};
inline constexpr Icon refresh{"refresh"};
inline constexpr Icon search{"search"};
inline constexpr Icon send{"send"};
inline constexpr Icon settings{"settings"};
inline constexpr Icon shield{"shield"};
inline constexpr Icon sliders{"sliders"};
inline constexpr Icon star{"star"};
inline constexpr Icon star_fill{"star_fill"};
inline constexpr Icon stop{"stop"};
inline constexpr Icon sun{"sun"};
inline constexpr Icon sunrise{"sunrise"};
inline constexpr Icon tag{"tag"};
inline constexpr Icon terminal{"terminal"};
inline constexpr Icon transfer{"transfer"};
inline constexpr Icon trash{"trash"};
inline constexpr Icon tunnel{"tunnel"};
inline constexpr Icon upload{"upload"};
inline constexpr Icon user{"user"};
inline constexpr Icon user_check{"user_check"};
inline constexpr Icon user_plus{"user_plus"};
inline constexpr Icon volume{"volume"};
inline constexpr Icon volume_off{"volume_off"};
inline constexpr Icon window{"window"};
inline constexpr Icon x{"x"};
}  // namespace icons

// Registers every icon document under its address with the context's bytes
// loader (done by install_fonts).
void include_icon_documents(ui::Context& ctx);

// Paints an icon fitted exactly into a rectangle, tinted.
void paint_icon(ui::Ui& ui, Icon icon, ui::Rect rect, ui::Color32 tint);
// An icon widget of a square size in points (hover only).
ui::Response icon_image(ui::Ui& ui, Icon icon, float size, ui::Color32 tint);

}  // namespace ostrel::client_ui
