#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// The files the executable carries (pulled in at build time).
namespace ostrel::client_ui {

struct EmbeddedFile {
  std::string_view name;
  std::span<const std::uint8_t> bytes;
};

// The seven font files, by key.
std::span<const EmbeddedFile> embedded_fonts();
// The icon documents, by icon name, in name order.
std::span<const EmbeddedFile> embedded_icons();

}  // namespace ostrel::client_ui
