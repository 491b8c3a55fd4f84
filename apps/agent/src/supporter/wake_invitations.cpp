// Waking a computer of the account through the service, and device
// invitations: this computer added to the account, or an invitation made
// for another computer, watched until it expires, and revoked.

#include "ostrel/controller_client/devices.hpp"
#include "ostrel/controller_client/invitations.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "supporter/supporter_texts.hpp"
#include "supporter/supporter_worker.hpp"
#include "usage/usage_events.hpp"

namespace ostrel::agent::supporter {

namespace {

std::string fill_name(std::string_view text, const std::string& name) {
  return i18n::interpolate_placeholders(i18n::tr(text), {i18n::Placeholder("name", name)});
}

std::string_view invite_tag(const cc::InviteError& e) {
  switch (e.kind()) {
    case cc::InviteError::Kind::SessionExpired:
      return "signed_out";
    case cc::InviteError::Kind::RateLimited:
      return "rate_limited";
    case cc::InviteError::Kind::Unreachable:
      return "unreachable";
    case cc::InviteError::Kind::ServerBusy:
      return "server_busy";
    case cc::InviteError::Kind::InvalidName:
      return "invalid_name";
    case cc::InviteError::Kind::Rejected:
    case cc::InviteError::Kind::Failed:
      break;
  }
  return "refused";
}

bool only_white_space(std::string_view s) {
  for (const char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') {
      return false;
    }
  }
  return true;
}

}  // namespace

void SupporterWorker::request_wake(const WakeDevice& c) {
  if (!client_) {
    return;
  }
  const std::string name = c.name.empty() ? std::string(i18n::tr(texts::kWakeDefaultName)) : c.name;
  auto outcome = cc::request_device_wake(*client_, c.device_id);
  std::string notice;
  if (outcome) {
    switch (*outcome) {
      case cc::WakeOutcome::Sent:
        agent_->usage_event("wake_requested", "sent");
        notice = fill_name(texts::kWakeSent, name);
        break;
      case cc::WakeOutcome::NoRelay:
        agent_->usage_event("wake_requested", "no_relay");
        notice = fill_name(texts::kWakeNoRelay, name);
        break;
      case cc::WakeOutcome::NoAddress:
        agent_->usage_event("wake_requested", "no_address");
        notice = fill_name(texts::kWakeNoAddress, name);
        break;
      case cc::WakeOutcome::Unsupported:
        notice = std::string(texts::kWakeUnsupported);
        break;
      case cc::WakeOutcome::NotFound:
        agent_->usage_event("wake_requested", "not_found");
        notice = fill_name(texts::kWakeNotFound, name);
        next_book_sync_ = now();
        break;
    }
  } else {
    agent_->usage_event("wake_requested", diagnostic_code(cc::api_error_text(outcome.error())));
    const auto status = cc::api_error_status(outcome.error());
    if (outcome.error().kind == cc::ApiErrorKind::Transport) {
      notice = std::string(texts::kWakeUnreachable);
    } else if (status == 401) {
      drop_refused_account(texts::kSessionExpired);
      return;
    } else if (status == 429) {
      notice = std::string(texts::kWakeTooMany);
    } else if (status && *status >= 500 && *status <= 599) {
      notice = std::string(texts::kWakeServerDown);
    } else {
      notice = std::string(texts::kWakeFailed);
    }
  }
  set_page_notice(std::move(notice));
}

void SupporterWorker::handle_invitation(const InvitationRequest& request) {
  const auto server_now = options_.server_time().value_or(0);
  const std::string computer = options_.computer_name();
  if (std::holds_alternative<DismissInvitation>(request)) {
    invitation_watch_ = false;
    display_->change([](SupporterState& s) {
      s.invitation = InvitationDisplay{};
      s.revoke = StepDisplay{};
      s.add_this_computer = StepDisplay{};
    });
    return;
  }
  if (!client_) {
    return;
  }
  const auto client = client_;
  // The invitation shown as active whose expiry lies after the server time.
  auto active = [&]() -> std::shared_ptr<const ActiveInvitation> {
    const auto s = display_->snapshot();
    if (s.invitation.kind == InvitationDisplay::Kind::Active && s.invitation.active &&
        s.invitation.active->expires_at > server_now) {
      return s.invitation.active;
    }
    return nullptr;
  };
  if (std::holds_alternative<AddThisComputer>(request)) {
    const auto agent = agent_->snapshot();
    if (agent.account_workspace) {
      display_->change([](SupporterState& s) { s.add_this_computer = StepDisplay{}; });
      return;
    }
    if (!agent.host_session_idle) {
      display_->change([](SupporterState& s) {
        s.add_this_computer =
            StepDisplay{StepDisplay::Kind::Failed, std::string(texts::kAddDuringSession)};
      });
      return;
    }
    display_->change([](SupporterState& s) {
      s.add_this_computer = StepDisplay{StepDisplay::Kind::Busy, {}};
    });
    auto created = cc::create_device_invitation(
        *client, computer.empty() ? std::string(i18n::tr(texts::kThisComputer)) : computer);
    if (!created) {
      agent_->usage_event("invitation_failed", invite_tag(created.error()));
      if (created.error().kind() == cc::InviteError::Kind::SessionExpired) {
        display_->change([](SupporterState& s) { s.add_this_computer = StepDisplay{}; });
        drop_refused_account(texts::kSessionExpired);
      } else {
        const std::string text = created.error().user_message();
        display_->change([&](SupporterState& s) {
          s.add_this_computer = StepDisplay{StepDisplay::Kind::Failed, text};
        });
      }
      return;
    }
    agent_->usage_event("invitation_created", "ok");
    agent_->enrol_with_invitation(created->token);
    display_->change([](SupporterState& s) { s.add_this_computer = StepDisplay{}; });
    enrol_watch_until_ = now() + kEnrolWatch;
    return;
  }
  if (const auto* invite = std::get_if<InviteComputer>(&request)) {
    const auto previous = active();
    display_->change([](SupporterState& s) {
      s.invitation = InvitationDisplay{InvitationDisplay::Kind::Creating, nullptr, {}};
      s.revoke = StepDisplay{};
    });
    if (previous) {
      auto revoked = cc::revoke_device_invitation(*client, previous->token);
      if (revoked) {
        agent_->usage_event("invitation_revoked", "replaced");
      } else {
        agent_->usage_event("invitation_revoke_failed", invite_tag(revoked.error()));
      }
    }
    const std::string name =
        only_white_space(invite->name) ? std::string(i18n::tr(texts::kNewComputer)) : invite->name;
    auto created = cc::create_device_invitation(*client, name);
    if (!created) {
      agent_->usage_event("invitation_failed", invite_tag(created.error()));
      invitation_watch_ = false;
      if (created.error().kind() == cc::InviteError::Kind::SessionExpired) {
        display_->change([](SupporterState& s) { s.invitation = InvitationDisplay{}; });
        drop_refused_account(texts::kSessionExpired);
      } else {
        const std::string text = created.error().user_message();
        display_->change([&](SupporterState& s) {
          s.invitation = InvitationDisplay{InvitationDisplay::Kind::Failed, nullptr, text};
        });
      }
      return;
    }
    agent_->usage_event("invitation_created", "ok");
    auto shown = std::make_shared<const ActiveInvitation>(
        ActiveInvitation{created->token, created->expires_at});
    display_->change([&](SupporterState& s) {
      s.invitation = InvitationDisplay{InvitationDisplay::Kind::Active, shown, {}};
    });
    invitation_watch_ = true;
    invitation_expires_at_ = created->expires_at;
    return;
  }
  // RevokeInvitation
  const auto current = active();
  if (!current) {
    return;
  }
  display_->change([](SupporterState& s) { s.revoke = StepDisplay{StepDisplay::Kind::Busy, {}}; });
  auto revoked = cc::revoke_device_invitation(*client, current->token);
  if (revoked) {
    agent_->usage_event("invitation_revoked", "cancelled");
    display_->change([](SupporterState& s) {
      s.invitation = InvitationDisplay{InvitationDisplay::Kind::Cancelled, nullptr, {}};
      s.revoke = StepDisplay{};
    });
    return;
  }
  agent_->usage_event("invitation_revoke_failed", invite_tag(revoked.error()));
  if (revoked.error().kind() == cc::InviteError::Kind::SessionExpired) {
    display_->change([](SupporterState& s) { s.revoke = StepDisplay{}; });
    drop_refused_account(texts::kSessionExpired);
    return;
  }
  const std::string text = revoked.error().revoke_user_message();
  display_->change([&](SupporterState& s) {
    s.revoke = StepDisplay{StepDisplay::Kind::Failed, text};
  });
}

void SupporterWorker::invitation_expiry() {
  if (!invitation_watch_) {
    return;
  }
  const auto server_now = options_.server_time();
  if (!server_now || *server_now < invitation_expires_at_) {
    return;
  }
  invitation_watch_ = false;
  display_->change([](SupporterState& s) {
    if (s.invitation.kind == InvitationDisplay::Kind::Active) {
      s.invitation = InvitationDisplay{InvitationDisplay::Kind::Expired, nullptr, {}};
    }
  });
}

void SupporterWorker::enrol_watch() {
  if (!enrol_watch_until_) {
    return;
  }
  if (agent_->snapshot().account_workspace) {
    next_book_sync_ = now();
    enrol_watch_until_.reset();
  } else if (now() >= *enrol_watch_until_) {
    enrol_watch_until_.reset();
  }
}

}  // namespace ostrel::agent::supporter
