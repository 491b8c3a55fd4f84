#pragma once

// The commands the GUI posts to the viewer worker, with their payloads, and
// the queue that carries them (first in, first out; the worker empties it
// once per pass). Kinds 0 (AppAction) and 12 (SaveFavorite) never reach
// the worker: the GUI's router carries them out itself, so they have no
// type here.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ostrel/file-transfer/transfer_table.hpp"
#include "supporter/peer_label_requests.hpp"

namespace ostrel::agent::supporter {

enum class ConnectMode : std::uint8_t { Full = 0, FilesOnly = 1, ViewOnly = 2 };

struct SignInWithPassword {
  std::string email;
  std::string password;
  std::optional<std::string> organization_id;
  std::optional<std::string> code;
};
struct StartBrowserSignIn {};
struct RegisterAccount {
  std::string name;
  std::string phone;
  std::string email;
  std::string username;
  std::string password;
};
struct SignOut {};
struct RefreshBook {};
struct SetViewSize {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};
struct SaveBookEntry {
  std::string code;
  std::optional<std::string> label;
  bool remove = false;
};
struct ConnectToDevice {
  std::string device_id;
  std::string name;
};
struct ConnectByCode {
  std::string code;
  ConnectMode mode = ConnectMode::Full;
};
// One file-transfer command for a session's transfer table (the GUI's
// router has already turned a file-picking command into the picked paths).
struct SessionTransfer {
  std::uint64_t session = 0;
  file_transfer::TransferCommand command;
};
struct ForgetRecentPeer {
  std::string code;
};
struct PostSessionText {
  std::uint64_t session = 0;
  std::string text;
  std::uint8_t flag = 0;
};
struct FocusSession {
  std::uint64_t session = 0;
};
struct CloseSession {
  std::uint64_t session = 0;
};
struct WakeDevice {
  std::string device_id;
  std::string name;
};
struct AddThisComputer {};
struct InviteComputer {
  std::string name;
};
struct RevokeInvitation {};
struct DismissInvitation {};
using InvitationRequest =
    std::variant<AddThisComputer, InviteComputer, RevokeInvitation, DismissInvitation>;
struct Invitation {
  InvitationRequest request;
};

using SupporterCommand =
    std::variant<SignInWithPassword, StartBrowserSignIn, RegisterAccount, SignOut, RefreshBook,
                 SetViewSize, SaveBookEntry, ConnectToDevice, ConnectByCode, LabelRequest,
                 SessionTransfer, ForgetRecentPeer, PostSessionText, FocusSession, CloseSession,
                 WakeDevice, Invitation>;

class CommandQueue {
 public:
  void push(SupporterCommand command);
  // Every queued command at once, oldest first.
  std::vector<SupporterCommand> take_all();
  // Until a command waits or `limit` has passed; true when one waits. The
  // worker's pause between passes, so that a command queued during it is
  // served at once.
  bool wait_for(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<SupporterCommand> queue_;
};

// Drops an earlier AddThisComputer when a later one is in the batch, and an
// earlier InviteComputer when a later InviteComputer is (whatever the
// names); nothing else is dropped.
void coalesce_invitations(std::vector<SupporterCommand>& batch);

}  // namespace ostrel::agent::supporter
