#pragma once

// What the viewer worker shows: the main window's ViewerState (account,
// device book, device list, recent peers, page notice, focused session,
// requested view size) and the invitation displays, changed under one lock
// and followed by a repaint. The worker never holds the lock across a
// service call.
//
// The hub's own ViewerState has setters for only a few of these fields, so
// the worker writes through this interface; LocalDisplay keeps the state
// itself and repaints through the hub's hook.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "viewer/viewer_shared.hpp"

namespace ostrel::agent::supporter {

struct ActiveInvitation {
  std::string token;
  std::uint64_t expires_at = 0;  // Unix seconds, server clock
  friend bool operator==(const ActiveInvitation&, const ActiveInvitation&) = default;
};

struct InvitationDisplay {
  enum class Kind : std::uint8_t { None, Creating, Active, Expired, Cancelled, Failed };
  Kind kind = Kind::None;
  std::shared_ptr<const ActiveInvitation> active;  // Active only
  std::string text;                                // Failed only
};

// The revoke display and the add-this-computer display: none, busy, failed.
struct StepDisplay {
  enum class Kind : std::uint8_t { None, Busy, Failed };
  Kind kind = Kind::None;
  std::string text;
};

struct SupporterState {
  ViewerState view;
  InvitationDisplay invitation;
  StepDisplay revoke;
  StepDisplay add_this_computer;
};

class SupporterDisplay {
 public:
  virtual ~SupporterDisplay() = default;
  // Changes the state under the lock, then repaints.
  virtual void change(const std::function<void(SupporterState&)>& f) = 0;
  virtual SupporterState snapshot() = 0;
};

class LocalDisplay final : public SupporterDisplay {
 public:
  // repaint: called after each change (the hub's request_ui_repaint).
  explicit LocalDisplay(std::function<void()> repaint = {}) : repaint_(std::move(repaint)) {}
  void change(const std::function<void(SupporterState&)>& f) override;
  SupporterState snapshot() override;

 private:
  std::mutex mutex_;
  SupporterState state_;
  std::function<void()> repaint_;
};

}  // namespace ostrel::agent::supporter
