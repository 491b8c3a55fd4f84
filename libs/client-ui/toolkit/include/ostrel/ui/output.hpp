#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ostrel/ui/geometry.hpp"
#include "ostrel/ui/id.hpp"

namespace ostrel::ui {

// The pointer shapes a frame may ask for.
enum class CursorIcon : std::uint8_t {
  Default,
  None,
  ContextMenu,
  Help,
  PointingHand,
  Progress,
  Wait,
  Cell,
  Crosshair,
  Text,
  VerticalText,
  Alias,
  Copy,
  Move,
  NoDrop,
  NotAllowed,
  Grab,
  Grabbing,
  AllScroll,
  ResizeHorizontal,
  ResizeNeSw,
  ResizeNwSe,
  ResizeVertical,
  ResizeEast,
  ResizeSouthEast,
  ResizeSouth,
  ResizeSouthWest,
  ResizeWest,
  ResizeNorthWest,
  ResizeNorth,
  ResizeNorthEast,
  ResizeColumn,
  ResizeRow,
  ZoomIn,
  ZoomOut,
};
inline constexpr int kCursorIconCount = 35;

// A custom pointer image: RGBA bytes (4 a pixel, rows from the top) shared
// with the frames that send it, its size and hot spot in pixels.
struct CursorBitmap {
  std::shared_ptr<const std::vector<std::uint8_t>> rgba;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t hotspot_x = 0;
  std::uint16_t hotspot_y = 0;
};

struct ColorImage {
  int width = 0;
  int height = 0;
  // Premultiplied RGBA, rows from the top.
  std::vector<std::uint8_t> rgba;
  friend bool operator==(const ColorImage&, const ColorImage&) = default;
};

namespace command {
struct CopyText {
  std::string text;
  friend bool operator==(const CopyText&, const CopyText&) = default;
};
struct CopyImage {
  ColorImage image;
  friend bool operator==(const CopyImage&, const CopyImage&) = default;
};
struct OpenUrl {
  std::string url;
  bool new_tab = false;
  friend bool operator==(const OpenUrl&, const OpenUrl&) = default;
};
}  // namespace command
using OutputCommand = std::variant<command::CopyText, command::CopyImage, command::OpenUrl>;

struct ImeOutput {
  // The text-entry rectangle (points) and the cursor inside it.
  Rect rect;
  Rect cursor_rect;
  // Set when the input method should start over (a new field took focus).
  bool restart = false;
  friend bool operator==(const ImeOutput&, const ImeOutput&) = default;
};

// The kind of a control, for accessible descriptions.
enum class WidgetType : std::uint8_t {
  Label,
  Link,
  TextEdit,
  Button,
  Checkbox,
  RadioButton,
  SelectableLabel,
  ComboBox,
  Slider,
  DragValue,
  ColorButton,
  ImageButton,
  CollapsingHeader,
  ProgressIndicator,
  Window,
  Other,
};

// What a control says about itself in one frame.
struct WidgetInfo {
  WidgetType type = WidgetType::Other;
  bool enabled = true;
  std::optional<bool> selected;
  std::optional<double> value;
  std::string label;
  std::optional<std::string> current_text_value;
  std::optional<std::string> prev_text_value;
  std::optional<std::string> hint_text;
  friend bool operator==(const WidgetInfo&, const WidgetInfo&) = default;
};

enum class OutputEventKind : std::uint8_t {
  Clicked,
  DoubleClicked,
  TripleClicked,
  FocusGained,
  ValueChanged
};

struct OutputEvent {
  OutputEventKind kind = OutputEventKind::Clicked;
  Id id;
  WidgetInfo info;
};

// One control of the frame's accessible-description registry: what tests and
// an accessibility bridge read to find controls by kind and label.
struct AccessNode {
  Id id;
  Id layer;
  Rect rect;
  WidgetInfo info;
};

// What the frame asks of the window system.
struct PlatformOutput {
  std::vector<OutputCommand> commands;
  CursorIcon cursor_icon = CursorIcon::Default;
  std::optional<CursorBitmap> cursor_bitmap;
  std::optional<ImeOutput> ime;
  std::vector<OutputEvent> events;
  std::vector<AccessNode> accessibility;
  // Kept for the next frame's event ordering only.
  bool mutable_text_under_cursor = false;
};

}  // namespace ostrel::ui
