#include "ostrel/client_ui/pages/supporter/code_field.hpp"

#include <algorithm>

namespace ostrel::client_ui::supporter {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::size_t count_digits(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), is_digit));
}

}  // namespace

void code_field_regroup(CodeField& field) {
  std::string grouped = regroup_code(field.text);
  if (grouped != field.text) {
    const std::size_t end = std::min(field.caret, field.text.size());
    const std::size_t d = count_digits(std::string_view(field.text).substr(0, end));
    field.caret = d == 0 ? 0 : d + (d - 1) / 3;
    field.text = std::move(grouped);
  }
  field.caret = std::min(field.caret, field.text.size());
}

std::string regroup_code(std::string_view text) {
  std::string out;
  std::size_t digits = 0;
  for (char c : text) {
    if (!is_digit(c)) {
      continue;
    }
    if (digits == kCodeDigits) {
      break;
    }
    if (digits == 3 || digits == 6) {
      out.push_back(' ');
    }
    out.push_back(c);
    ++digits;
  }
  return out;
}

std::optional<std::string> code_digits(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c == ' ') {
      continue;
    }
    if (!is_digit(c) || digits.size() == kCodeDigits) {
      return std::nullopt;
    }
    digits.push_back(c);
  }
  if (digits.size() != kCodeDigits) {
    return std::nullopt;
  }
  return digits;
}

void code_field_insert(CodeField& field, std::string_view typed) {
  const std::size_t have = count_digits(field.text);
  const std::size_t room = have >= kCodeDigits ? 0 : kCodeDigits - have;
  std::string add;
  for (char c : typed) {
    if (add.size() == room) {
      break;
    }
    if (is_digit(c)) {
      add.push_back(c);
    }
  }
  if (add.empty()) {
    field.caret = std::min(field.caret, field.text.size());
    return;
  }
  const std::size_t at = std::min(field.caret, field.text.size());
  field.text.insert(at, add);
  field.caret = at + add.size();
  code_field_regroup(field);
}

void code_field_backspace(CodeField& field) {
  const std::size_t end = std::min(field.caret, field.text.size());
  if (end == 0) {
    field.caret = 0;
    return;
  }
  std::size_t start = end - 1;
  if (field.text[start] == ' ') {
    start = end < 2 ? 0 : end - 2;
  }
  field.text.erase(start, end - start);
  field.caret = start;
  code_field_regroup(field);
}

void code_field_delete(CodeField& field) {
  const std::size_t at = std::min(field.caret, field.text.size());
  if (at == field.text.size()) {
    field.caret = at;
    return;
  }
  const std::size_t count = field.text[at] == ' ' ? 2 : 1;
  field.text.erase(at, std::min(count, field.text.size() - at));
  field.caret = at;
  code_field_regroup(field);
}

bool connect_allowed(std::string_view text, ConnectGate gate) {
  return code_digits(text).has_value() && !gate.account_busy &&
         gate.session_count < kMaxViewerSessions;
}

std::optional<ViewerCommand> connect_command(std::string_view text, ConnectClicks clicks,
                                             ConnectGate gate) {
  if (!clicks.files && !clicks.view_only && !clicks.connect) {
    return std::nullopt;
  }
  if (!connect_allowed(text, gate)) {
    return std::nullopt;
  }
  auto mode = viewer::ConnectMode::Full;
  if (clicks.files) {
    mode = viewer::ConnectMode::FilesOnly;
  } else if (clicks.view_only) {
    mode = viewer::ConnectMode::ViewOnly;
  }
  return ViewerCommand{viewer::ConnectByCode{*code_digits(text), mode}};
}

std::optional<ViewerCommand> code_field_enter(const CodeField& field, ConnectGate gate) {
  return connect_command(field.text, ConnectClicks{.connect = true}, gate);
}

}  // namespace ostrel::client_ui::supporter
