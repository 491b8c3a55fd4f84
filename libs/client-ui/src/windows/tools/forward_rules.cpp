#include "ostrel/client_ui/windows/tools/forward_rules.hpp"

#include <algorithm>

#include "ostrel/i18n/format.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace ostrel::client_ui::tools {

namespace se = session_extras;

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_space(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && is_space(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

std::string address(std::string_view host, std::uint16_t port) {
  std::string out(host);
  out += ':';
  out += std::to_string(port);
  return out;
}

}  // namespace

std::uint16_t parse_forward_port(std::string_view text) {
  std::string_view s = trimmed(text);
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
  }
  if (s.empty()) {
    return 0;
  }
  std::uint32_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') {
      return 0;
    }
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) {
      return 0;
    }
  }
  return static_cast<std::uint16_t>(value);
}

bool submit_forward_form(ForwardForm& form, se::ExtrasShared& extras) {
  const std::uint16_t local_port = parse_forward_port(form.local_port_text);
  const std::uint16_t target_port = parse_forward_port(form.target_port_text);
  std::string_view host = trimmed(form.target_host_text);
  if (host.empty()) {
    host = "127.0.0.1";
  }
  auto refusal = extras.request_port_forward(local_port, host, target_port);
  if (refusal) {
    form.forward_error = std::move(refusal);
    return false;
  }
  form.forward_error.reset();
  form.local_port_text.clear();
  form.target_port_text.clear();
  return true;
}

std::string format_tunnel_bytes(std::uint64_t bytes) {
  if (bytes < 1024) {
    return std::to_string(bytes) + " B";
  }
  if (bytes < 1024 * 1024) {
    return i18n::format_decimal(static_cast<double>(bytes) / 1024.0, 1) + " KB";
  }
  return i18n::format_decimal(static_cast<double>(bytes) / (1024.0 * 1024.0), 1) + " MB";
}

ForwardFieldWidths forward_field_widths(float available) {
  const float port = std::max((available - 40.0f) * 0.27f, 64.0f);
  return {port, std::max(available - 2.0f * port - 40.0f, 90.0f)};
}

std::string forward_row_title(const se::TunnelEntry& entry) {
  return address("127.0.0.1", entry.local_port) + "  →  " + address(entry.host, entry.target_port);
}

StatePill forward_state_pill(se::TunnelStatus::Kind state, bool dark) {
  using S = se::TunnelStatus;
  switch (state) {
    case S::Waiting:
      return {
          std::string(i18n::tr("Onay bekleniyor")),
          dark ? ui::Color32::from_rgb(0xF5, 0xA9, 0x3A) : ui::Color32::from_rgb(0xD9, 0x8E, 0x04)};
    case S::Active:
      return {std::string(i18n::tr("Etkin")), dark ? ui::Color32::from_rgb(0x3D, 0xD6, 0x8C)
                                                   : ui::Color32::from_rgb(0x00, 0xAE, 0x45)};
    case S::Refused:
      return {std::string(i18n::tr("Reddedildi")), dark ? ui::Color32::from_rgb(0xFF, 0x70, 0x81)
                                                        : ui::Color32::from_rgb(0xB5, 0x30, 0x41)};
    case S::Failed:
      break;
  }
  return {std::string(i18n::tr("Hata")),
          dark ? ui::Color32::from_rgb(0xFF, 0x70, 0x81) : ui::Color32::from_rgb(0xB5, 0x30, 0x41)};
}

std::string forward_detail_line(const se::TunnelEntry& entry) {
  switch (entry.status.kind) {
    case se::TunnelStatus::Waiting:
      return std::string(i18n::tr("Uzak taraf hedefi onaylamalı"));
    case se::TunnelStatus::Active: {
      const std::string sent = format_tunnel_bytes(entry.bytes_sent);
      const std::string received = format_tunnel_bytes(entry.bytes_received);
      return i18n::tr_plural("{n} bağlantı · ↑ {sent} · ↓ {received}", entry.connections,
                             {{"n", entry.connections}, {"sent", sent}, {"received", received}});
    }
    case se::TunnelStatus::Refused:
    case se::TunnelStatus::Failed:
      break;
  }
  return i18n::tr_composite(entry.status.reason);
}

std::string host_consent_text(const se::PendingTunnelRequest& request) {
  const std::string target = address(request.host, request.port);
  return i18n::interpolate_placeholders(
      i18n::tr("Destekçi bu bilgisayar üzerinden {address} adresine bağlanmak istiyor."),
      {{"address", target}});
}

std::string host_forward_target(const se::TunnelEntry& entry) {
  return address(entry.host, entry.target_port);
}

std::string host_forward_traffic(const se::TunnelEntry& entry) {
  const std::string sent = format_tunnel_bytes(entry.bytes_sent);
  const std::string received = format_tunnel_bytes(entry.bytes_received);
  return i18n::tr_plural("{n} bağlantı · {sent} / {received}", entry.connections,
                         {{"n", entry.connections}, {"sent", sent}, {"received", received}});
}

std::string host_terminal_text(std::uint8_t shell_choice, std::string_view shell_name) {
  const std::string name = shell_name.empty()
                               ? i18n::tr_composite(se::shell_choice_label(shell_choice))
                               : std::string(shell_name);
  return i18n::interpolate_placeholders(i18n::tr("Uzak terminal açık · {name}"), {{"name", name}});
}

bool host_tools_card_shown(const se::ExtrasState& state) {
  const bool features = state.chat_enabled || state.terminal_enabled || state.tunnel_enabled;
  const bool something = !state.pending_requests.empty() || !state.tunnels.empty() ||
                         state.terminal_status.kind == se::TerminalStatus::Open ||
                         !state.terminal_refusal.empty();
  return features && something;
}

void close_forward_row(se::ExtrasShared& extras, const se::TunnelEntry& entry) {
  extras.close_forward(entry.id);
}

}  // namespace ostrel::client_ui::tools
