#pragma once

// A recording AppBackend for the GUI's tests: the states it hands out are
// plain fields the test sets, and every call is written down in order
// (`calls`, by operation name), with the routed actions and commands kept
// as they came. Nothing here reaches the agent.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/client_ui/app_backend.hpp"
#include "ostrel/session-extras/state.hpp"

namespace ostrel::client_ui::test {

class FakeBackend : public AppBackend {
 public:
  // --- what the test sets
  AppView app;
  ViewerView viewer;
  std::vector<JournalEntry> journal_entries;
  bool exiting = false;
  bool show_request = false;  // taken (cleared) by take_show_request
  bool handoff_answer = false;
  std::optional<std::string> received_files_notice;  // taken by the GUI
  std::map<std::uint64_t, RemotePicture> pictures;
  std::map<std::uint64_t, RemoteCursor> cursors;
  std::map<std::uint64_t, PowerPrintView> power_prints;
  std::map<std::uint64_t, RemoteNotices> notices;
  // The sessions' device-key verdict (2: none).
  std::uint8_t device_verdict = 2;
  std::map<std::uint64_t, audio::AudioBlock> audio_blocks;
  // The session's text-input flag and its secure attention sequence.
  bool text_mode = false;
  bool sas = false;
  // None: the sessions do not offer the data saver.
  std::optional<bool> data_saver_value;
  std::int64_t utc_offset = 0;
  // Routing an action of this name sets `exiting` (a relaunch, a quit).
  std::optional<std::string> exit_on_action;
  // The extras records handed out: of the hosted session, of viewer sessions.
  std::shared_ptr<session_extras::ExtrasShared> hosted_extras;
  std::map<std::uint64_t, std::shared_ptr<session_extras::ExtrasShared>> viewer_extras;

  // --- what the GUI did
  std::vector<std::string> calls;
  std::vector<AppAction> actions;
  std::vector<ViewerCommand> commands;
  std::vector<std::string> notifications;
  std::vector<std::pair<std::uint64_t, input_protocol::InputEvent>> inputs;
  std::vector<std::pair<std::uint64_t, bool>> focus_reports;
  std::vector<std::pair<std::uint64_t, std::string>> clipboard_texts;
  std::vector<std::pair<std::uint64_t, bool>> clipboard_sync;
  std::vector<std::pair<std::uint64_t, audio::AudioCommand>> audio_commands;
  RepaintHook repaint_hook;
  RepaintAfterHook repaint_after_hook;

  // The calls of one operation name.
  std::size_t count(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& c : calls) {
      n += c == name ? 1 : 0;
    }
    return n;
  }
  // The names of the routed actions and commands, in order.
  std::vector<std::string> action_names() const {
    std::vector<std::string> out;
    for (const auto& a : actions) {
      out.emplace_back(app_action_name(a));
    }
    return out;
  }
  std::vector<std::string> command_names() const {
    std::vector<std::string> out;
    for (const auto& c : commands) {
      out.emplace_back(viewer_command_name(c));
    }
    return out;
  }
  void clear_calls() {
    calls.clear();
    actions.clear();
    commands.clear();
  }

  AppView app_state() override {
    calls.emplace_back("app_state");
    return app;
  }
  ViewerView viewer_state() override {
    calls.emplace_back("viewer_state");
    return viewer;
  }
  std::vector<JournalEntry> journal() override {
    calls.emplace_back("journal");
    return journal_entries;
  }
  bool take_update_handoff() override {
    calls.emplace_back("take_update_handoff");
    if (handoff_answer) {
      exiting = true;
    }
    return handoff_answer;
  }
  bool is_exiting() override {
    calls.emplace_back("is_exiting");
    return exiting;
  }
  bool take_show_request() override {
    calls.emplace_back("take_show_request");
    return std::exchange(show_request, false);
  }
  std::optional<std::string> take_received_files_notice() override {
    calls.emplace_back("take_received_files_notice");
    return std::exchange(received_files_notice, std::nullopt);
  }
  void show_transfer_notification(const std::string& text) override {
    calls.emplace_back("show_transfer_notification");
    notifications.push_back(text);
  }
  void route_app_action(AppAction action) override {
    calls.emplace_back("route_app_action");
    if (exit_on_action && app_action_name(action) == *exit_on_action) {
      exiting = true;
    }
    actions.push_back(std::move(action));
  }
  void route_viewer_command(ViewerCommand command) override {
    calls.emplace_back("route_viewer_command");
    commands.push_back(std::move(command));
  }
  void install_repaint_hook(RepaintHook hook) override {
    calls.emplace_back("install_repaint_hook");
    repaint_hook = std::move(hook);
  }
  void install_repaint_after_hook(RepaintAfterHook hook) override {
    calls.emplace_back("install_repaint_after_hook");
    repaint_after_hook = std::move(hook);
  }
  std::optional<RemotePicture> latest_picture(std::uint64_t session) override {
    calls.emplace_back("latest_picture");
    auto it = pictures.find(session);
    return it == pictures.end() ? std::nullopt : std::optional<RemotePicture>(it->second);
  }
  void note_picture_shown(std::uint64_t, std::optional<std::uint64_t>) override {
    calls.emplace_back("note_picture_shown");
  }
  std::optional<RemoteCursor> remote_cursor(std::uint64_t session) override {
    calls.emplace_back("remote_cursor");
    auto it = cursors.find(session);
    return it == cursors.end() ? std::nullopt : std::optional<RemoteCursor>(it->second);
  }
  std::optional<PowerPrintView> power_print(std::uint64_t session) override {
    calls.emplace_back("power_print");
    auto it = power_prints.find(session);
    return it == power_prints.end() ? std::nullopt : std::optional<PowerPrintView>(it->second);
  }
  RemoteNotices remote_notices(std::uint64_t session) override {
    calls.emplace_back("remote_notices");
    auto it = notices.find(session);
    return it == notices.end() ? RemoteNotices{} : it->second;
  }
  void send_input(std::uint64_t session, input_protocol::InputEvent event) override {
    calls.emplace_back("send_input");
    inputs.emplace_back(session, std::move(event));
  }
  bool text_input(std::uint64_t) override {
    calls.emplace_back("text_input");
    return text_mode;
  }
  bool view_size_supported(std::uint64_t) override {
    calls.emplace_back("view_size_supported");
    return false;
  }
  bool sas_available(std::uint64_t) override {
    calls.emplace_back("sas_available");
    return sas;
  }
  std::optional<bool> data_saver(std::uint64_t) override {
    calls.emplace_back("data_saver");
    return data_saver_value;
  }
  void set_data_saver(std::uint64_t, bool) override { calls.emplace_back("set_data_saver"); }
  void post_view_size(std::uint64_t, std::uint16_t, std::uint16_t) override {
    calls.emplace_back("post_view_size");
  }
  audio::AudioBlock audio_state(std::uint64_t session) override {
    calls.emplace_back("audio_state");
    auto it = audio_blocks.find(session);
    return it == audio_blocks.end() ? audio::AudioBlock{} : it->second;
  }
  void audio_command(std::uint64_t session, audio::AudioCommand command) override {
    calls.emplace_back("audio_command");
    audio_commands.emplace_back(session, command);
  }
  void set_outgoing_clipboard(std::uint64_t session, std::string text) override {
    calls.emplace_back("set_outgoing_clipboard");
    clipboard_texts.emplace_back(session, std::move(text));
  }
  void set_clipboard_sync(std::uint64_t session, bool enabled) override {
    calls.emplace_back("set_clipboard_sync");
    clipboard_sync.emplace_back(session, enabled);
  }
  void set_window_focus(std::uint64_t session, bool focused) override {
    calls.emplace_back("set_window_focus");
    focus_reports.emplace_back(session, focused);
  }
  std::uint8_t known_device(std::uint64_t) override {
    calls.emplace_back("known_device");
    return device_verdict;
  }
  std::shared_ptr<session_extras::ExtrasShared> host_extras() override {
    calls.emplace_back("host_extras");
    return hosted_extras;
  }
  std::shared_ptr<session_extras::ExtrasShared> session_extras(std::uint64_t session) override {
    calls.emplace_back("session_extras");
    const auto it = viewer_extras.find(session);
    return it == viewer_extras.end() ? nullptr : it->second;
  }
  std::shared_ptr<ChatPageShared> chat_page_shared() override {
    calls.emplace_back("chat_page_shared");
    if (!chat_) {
      chat_ = std::make_shared<ChatPageShared>();
    }
    return chat_;
  }
  std::int64_t utc_offset_seconds() override {
    calls.emplace_back("utc_offset_seconds");
    return utc_offset;
  }

 private:
  std::shared_ptr<ChatPageShared> chat_;
};

}  // namespace ostrel::client_ui::test
