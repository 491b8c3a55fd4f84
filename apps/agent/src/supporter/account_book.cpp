// The account part of the viewer worker: restore from account.json, sign-in
// by password or browser, registration, sign-out, refused tokens, and the
// device book and device list kept in step with the service.

#include "ostrel/controller_client/book.hpp"
#include "ostrel/controller_client/devices.hpp"
#include "ostrel/controller_client/registration.hpp"
#include "ostrel/local_stores/account.hpp"
#include "ostrel/local_stores/favorites.hpp"
#include "supporter/stored_account.hpp"
#include "supporter/supporter_texts.hpp"
#include "supporter/supporter_worker.hpp"
#include "usage/usage_events.hpp"

namespace ostrel::agent::supporter {

void SupporterWorker::restore_account() {
  const auto record = local_stores::load_account(account_file());
  if (!record) {
    account_restore_at_.reset();
    return;
  }
  display_->change([](SupporterState& s) { s.view.signing_in = true; });
  auto client = fetch_auth_me(options_.server_origin, record->token, account_file(), *record);
  if (client) {
    install_signed_in_client(std::move(*client), record->email);
    return;
  }
  const auto status = cc::api_error_status(client.error());
  if (status == 401 || status == 403) {
    // The renewal may have written a new token first: the refused one is
    // whatever the file held when we started.
    const bool other = local_stores::remove_account_if_matches(account_file(), record->token);
    if (other) {
      account_restore_at_ = now() + kRestoreOtherAccount;
    } else {
      account_restore_at_.reset();
    }
  } else {
    account_restore_at_ = now() + kRestoreRetry;
  }
  display_->change([](SupporterState& s) { s.view.signing_in = false; });
}

void SupporterWorker::install_signed_in_client(cc::ControllerClient client,
                                               std::string account_name) {
  account_restore_at_.reset();
  browser_sign_in_.reset();
  client_ = std::make_shared<const cc::ControllerClient>(std::move(client));
  display_->change([&](SupporterState& s) {
    s.view.account_email = std::move(account_name);
    s.view.sign_in_organization_needed = false;
    s.view.sign_in_code_needed = false;
    s.view.browser_sign_in.second.reset();
    s.view.signing_in = false;
  });
  sync_book();
}

void SupporterWorker::sign_in_failed(const cc::LoginError& error) {
  agent_->usage_event("sign_in_failed", diagnostic_code(error.diagnostic_text()));
  display_->change([&](SupporterState& s) {
    s.view.signing_in = false;
    if (error.kind() == cc::LoginError::Kind::OrganizationRequired) {
      s.view.sign_in_organization_needed = true;
    }
    if (error.kind() == cc::LoginError::Kind::CodeRequired) {
      s.view.sign_in_code_needed = true;
    }
    s.view.page_notice = std::string(error.user_message());
  });
}

void SupporterWorker::sign_in_with_password(const SignInWithPassword& c) {
  display_->change([](SupporterState& s) {
    s.view.signing_in = true;
    s.view.page_notice.reset();
  });
  auto client = cc::login_with_password(options_.server_origin, c.email, c.password,
                                        c.organization_id.value_or(""), c.code.value_or(""));
  if (!client) {
    sign_in_failed(client.error());
    return;
  }
  local_stores::save_account(account_file(), c.email, client->token());
  install_signed_in_client(std::move(*client), c.email);
}

void SupporterWorker::register_account(const RegisterAccount& c) {
  display_->change([](SupporterState& s) {
    s.view.signing_in = true;
    s.view.page_notice.reset();
  });
  const cc::RegistrationRequest request{c.name, c.phone, c.email, c.username, c.password};
  auto done = cc::register_account(options_.server_origin, request);
  if (!done) {
    display_->change([&](SupporterState& s) {
      s.view.signing_in = false;
      s.view.page_notice = std::string(cc::user_message(done.error()));
    });
    return;
  }
  sign_in_with_password(SignInWithPassword{c.email, c.password, std::nullopt, std::nullopt});
  if (!client_) {
    set_page_notice(std::string(texts::kRegisteredNotSignedIn));
  }
}

void SupporterWorker::start_browser_sign_in() {
  base::Random& random = options_.random ? *options_.random : base::system_random();
  auto sign_in = BrowserSignIn::begin(options_.server_origin, *options_.clock, random);
  if (!sign_in) {
    set_page_notice(std::string(texts::kBrowserSignInFailed));
    return;
  }
  browser_sign_in_ = std::move(*sign_in);
  ++browser_sign_in_attempts_;
  const std::string url = browser_sign_in_->url();
  display_->change([&](SupporterState& s) {
    s.view.browser_sign_in = {browser_sign_in_attempts_, url};
    s.view.page_notice = std::string(texts::kBrowserSignInWaiting);
  });
  // The link stays shown: the person can open it by hand when no browser starts.
  (void)options_.open_browser(url);
}

void SupporterWorker::poll_browser_sign_in() {
  auto result = browser_sign_in_->poll();
  if (result.kind == SignInPoll::Kind::Pending) {
    return;
  }
  const std::string verifier = browser_sign_in_->verifier();
  browser_sign_in_.reset();
  display_->change([](SupporterState& s) {
    s.view.browser_sign_in.second.reset();
    if (s.view.page_notice == texts::kBrowserSignInWaiting) {
      s.view.page_notice.reset();
    }
  });
  if (result.kind != SignInPoll::Kind::Code) {
    return;
  }
  display_->change([](SupporterState& s) { s.view.signing_in = true; });
  auto signed_in = cc::complete_browser_sign_in(options_.server_origin, result.code, verifier);
  if (!signed_in) {
    sign_in_failed(signed_in.error());
    return;
  }
  local_stores::save_account(account_file(), signed_in->email, signed_in->client.token());
  install_signed_in_client(std::move(signed_in->client), signed_in->email);
}

void SupporterWorker::sign_out() {
  stop_sessions();
  account_restore_at_.reset();
  browser_sign_in_.reset();
  invitation_watch_ = false;
  std::error_code ec;
  std::filesystem::remove(account_file(), ec);
  if (auto client = std::move(client_)) {
    cc::sign_out_session(*client);
  }
  publish_signed_in_client();
  labels_->forget();
  display_->change([](SupporterState& s) {
    auto peers = std::move(s.view.recent_peers);
    s = SupporterState{};
    s.view.recent_peers = std::move(peers);
  });
}

void SupporterWorker::drop_refused_account(std::string_view notice) {
  auto refused = std::move(client_);
  publish_signed_in_client();
  if (refused && local_stores::remove_account_if_matches(account_file(), refused->token())) {
    restore_account();
    return;
  }
  account_restore_at_.reset();
  invitation_watch_ = false;
  labels_->forget();
  display_->change([&](SupporterState& s) {
    s.view.account_email.reset();
    s.view.sign_in_organization_needed = false;
    s.view.sign_in_code_needed = false;
    s.view.browser_sign_in.second.reset();
    s.view.devices.clear();
    s.view.book_connections.clear();
    s.view.book_entries.clear();
    s.view.book_history.clear();
    s.view.finished_sessions.clear();
    s.view.signing_in = false;
    s.view.page_notice = std::string(notice);
    s.invitation = InvitationDisplay{};
    s.revoke = StepDisplay{};
    s.add_this_computer = StepDisplay{};
  });
}

void SupporterWorker::sync_book() {
  next_book_sync_ = now() + kBookSyncEvery;
  if (!client_) {
    return;
  }
  const auto client = client_;
  const auto own_device = agent_->snapshot().device_id;
  labels_->refresh(*client, false);
  auto book = cc::get_book(*client);
  // A personal account's book takes this computer's favourites; a book the
  // carry changed is read again, so the pages show it as the service holds it.
  if (book && cc::account_ids_equal(*client) && carry_favorites_into_book(*client, *book)) {
    book = cc::get_book(*client);
  }
  auto devices = cc::list_devices_page(*client);
  if (!devices) {
    if (cc::api_error_status(devices.error()) == 401) {
      drop_refused_account(texts::kSessionExpired);
    } else {
      set_page_notice(std::string(texts::kUnreachableRetrying));
    }
    return;
  }
  display_->change([&](SupporterState& s) {
    if (book) {
      s.view.book_entries.clear();
      for (const auto& e : book->entries) {
        s.view.book_entries.push_back(BookEntry{e.code, e.label});
      }
      s.view.book_history = book->history;
      s.view.finished_sessions.clear();
      for (const auto& f : book->finished_sessions) {
        s.view.finished_sessions.emplace_back(f.begin(), f.end());
      }
      s.view.book_connections.clear();
      for (const auto& c : book->connections) {
        s.view.book_connections.push_back({c.code, c.label, c.when, c.kind, c.direction, c.peer,
                                           c.state, std::to_string(c.unix)});
      }
      for (auto& peer : s.view.recent_peers) {
        if (!peer.name.empty()) {
          continue;
        }
        for (const auto& c : book->connections) {
          if (!c.code.empty() && c.code == peer.code && !c.peer.empty()) {
            peer.name = c.peer;
            break;
          }
        }
      }
    }
    s.view.devices.clear();
    for (const auto& d : *devices) {
      s.view.devices.push_back(AccountDevice{d.id, d.name, static_cast<std::uint8_t>(d.online),
                                             own_device && *own_device == d.id});
    }
    if (s.view.page_notice == texts::kUnreachableRetrying) {
      s.view.page_notice.reset();
    }
  });
}

bool SupporterWorker::carry_favorites_into_book(const cc::ControllerClient& client,
                                                const cc::DeviceBook& book) {
  std::vector<local_stores::BookEntry> entries;
  for (const auto& e : book.entries) {
    entries.push_back(local_stores::BookEntry{e.code, e.label});
  }
  return local_stores::migrate_favorites_account_file(
      options_.data_dir / "favorites-account.json", client.user_id(), agent_->favorites().favorites,
      entries, [&](std::string_view code, std::string_view label, bool remove) {
        return cc::save_book_entry(client, code, label, remove).has_value();
      });
}

void SupporterWorker::save_book_entry(const SaveBookEntry& c) {
  if (!client_) {
    return;
  }
  auto saved = cc::save_book_entry(*client_, c.code, c.label.value_or(""), c.remove);
  if (saved) {
    sync_book();
  } else {
    set_page_notice("Rehber değişikliği kaydedilemedi.");
  }
}

void SupporterWorker::label_request(const LabelRequest& c) {
  if (!client_) {
    return;
  }
  if (auto notice = apply_label_request(*client_, c, *labels_)) {
    set_page_notice(std::move(*notice));
  }
}

}  // namespace ostrel::agent::supporter
