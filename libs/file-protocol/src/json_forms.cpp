#include "ostrel/file-protocol/json_forms.hpp"

namespace ostrel::file_protocol::json_forms {

Form form_of(std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        continue;
      case '{':
        return Form::Object;
      case '[':
        return Form::Array;
      default:
        return Form::Other;
    }
  }
  return Form::Other;
}

std::optional<std::map<std::string, std::string>> read_members(std::string_view text) {
  static const auto reader = json::map_of(json::raw(), json::RepeatedKeys::Refuse);
  return read_value(text, reader);
}

std::optional<std::vector<std::string>> read_elements(std::string_view text) {
  static const auto reader = json::array_of(json::raw());
  return read_value(text, reader);
}

std::optional<std::string> read_string(std::string_view text) {
  static const auto reader = json::string();
  return read_value(text, reader);
}

bool is_null(std::string_view raw) {
  return raw == "null";
}

bool is_empty_object(std::string_view raw) {
  auto members = read_members(raw);
  return members && members->empty();
}

}  // namespace ostrel::file_protocol::json_forms
