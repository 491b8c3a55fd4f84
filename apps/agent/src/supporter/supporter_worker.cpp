/*
 * Runs the viewer side as one loop: each pass drains the command queue, hands every command to a
 * handler chosen by its type, then does the timed work and pauses until a command arrives or the
 * pause ends. Sessions run on threads of their own, and the worker shares a stop flag and a
 * finished flag with each. What the user sees goes out through the display, while live sessions
 * are reached through the hub. start has to come before the first pass because it sets the timers.
 * Every session thread is joined or detached before its handle is destroyed.
 */
#include "supporter/supporter_worker.hpp"

#include <pthread.h>

#include "ostrel/device_client/server_clock.hpp"
#include "ostrel/local_stores/recent_peers.hpp"
#include "ostrel/platform/web_browser.hpp"
#include "supporter/supporter_texts.hpp"

namespace ostrel::agent::supporter {

namespace {

// Merges one lambda per command type into a single visitor. std::visit needs a match for every
// alternative, so a new command without a handler fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

std::vector<RecentPeer> to_view(const std::vector<local_stores::RecentPeer>& list) {
  std::vector<RecentPeer> out;
  for (const auto& p : list) {
    out.push_back(RecentPeer{p.code, p.name, p.at});
  }
  return out;
}

}  // namespace

// The local static is initialised once even when threads race for it, and being atomic it can be
// read from other threads while the worker writes.
std::atomic<std::size_t>& running_viewer_sessions() {
  static std::atomic<std::size_t> count{0};
  return count;
}

// options_ is declared before labels_, so it is already filled when labels_ reads it. The body
// then supplies a default for each hook the caller left empty.
SupporterWorker::SupporterWorker(std::shared_ptr<ViewerShared> hub,
                                 std::shared_ptr<SupporterDisplay> display,
                                 std::shared_ptr<AgentLink> agent,
                                 std::shared_ptr<CommandQueue> queue, WorkerOptions options)
    : hub_(std::move(hub)),
      display_(std::move(display)),
      agent_(std::move(agent)),
      queue_(std::move(queue)),
      options_(std::move(options)),
      labels_(options_.label_reloads ? options_.label_reloads : &peer_label_reloads()) {
  if (!options_.sleep) {
    // Copies the member, since the queue parameter was moved from above; the copy keeps the queue
    // alive as long as the hook.
    options_.sleep = [queue = queue_](std::chrono::milliseconds d) {
      if (queue) {
        (void)queue->wait_for(d);
      } else {
        std::this_thread::sleep_for(d);
      }
    };
  }
  if (!options_.open_browser) {
    options_.open_browser = [](const std::string& url) {
      return platform::open_url_in_browser(url).has_value();
    };
  }
  if (!options_.server_time) {
    const base::Clock* clock = options_.clock;
    options_.server_time = [clock]() -> std::optional<std::uint64_t> {
      auto t = device_client::server_clock_now_secs(*clock);
      return t ? std::optional<std::uint64_t>(*t) : std::nullopt;
    };
  }
  if (!options_.computer_name) {
    options_.computer_name = [] {
      // The zeroed buffer is offered one byte short, so even a name cut at 255 bytes stays
      // terminated. A failed call gives an empty name.
      char name[256] = {};
      return ::gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
    };
  }
  if (!options_.session_body) {
    options_.session_body = viewer_session_body();
  }
}

SupporterWorker::~SupporterWorker() {
  stop_sessions();
}

std::filesystem::path SupporterWorker::account_file() const {
  return options_.data_dir / "account.json";
}
std::filesystem::path SupporterWorker::recent_peers_file() const {
  return options_.data_dir / "recent-peers.json";
}

void SupporterWorker::set_page_notice(std::optional<std::string> text) {
  // An empty optional clears the notice.
  display_->change([&](SupporterState& s) { s.view.page_notice = std::move(text); });
}

void SupporterWorker::start() {
  // Both timers start as due: the first pass with a client syncs the book, and the first pass with
  // a session lists the shared files.
  next_book_sync_ = now();
  next_share_listing_ = now();
  account_restore_at_.reset();
  enrol_watch_until_.reset();
  browser_sign_in_.reset();
  next_session_key_ = 0;
  browser_sign_in_attempts_ = 0;
  const auto peers = to_view(local_stores::load_recent_peers(recent_peers_file()));
  display_->change([&](SupporterState& s) { s.view.recent_peers = peers; });
  restore_account();
}

void SupporterWorker::pass() {
  auto batch = queue_->take_all();
  // Runs before any command is served, so a superseded invitation request is never started.
  coalesce_invitations(batch);
  for (auto& command : batch) {
    serve(command);
  }
  // Retries only while signed out and once the set time has come; an empty time means no retry is
  // planned.
  if (!client_ && account_restore_at_ && now() >= *account_restore_at_) {
    restore_account();
  }
  if (browser_sign_in_) {
    poll_browser_sign_in();
  }
  // Reaping only removes entries, so a smaller count proves that at least one session ended. Three
  // ending together still cause one trust-list refresh.
  const std::size_t before = sessions_.size();
  reap_sessions();
  const bool reaped = sessions_.size() < before;
  guest_attach_pass();
  if (reaped) {
    agent_->refresh_trust_lists();
  }
  share_listing();
  invitation_expiry();
  enrol_watch();
  if (client_ && now() >= next_book_sync_) {
    sync_book();
  }
}

void SupporterWorker::run(const std::atomic<bool>& stop) {
  start();
  while (!stop.load()) {
    pass();
    // A stop that came during the pass skips the pause; one that comes during the pause waits for
    // its end, by default 60 ms at most.
    if (stop.load()) {
      break;
    }
    options_.sleep(options_.pass_pause);
  }
  stop_sessions();
}

void SupporterWorker::serve(SupporterCommand& command) {
  std::visit(Overloaded{
                 [&](SignInWithPassword& c) { sign_in_with_password(c); },
                 [&](StartBrowserSignIn&) { start_browser_sign_in(); },
                 [&](RegisterAccount& c) { register_account(c); },
                 [&](SignOut&) { sign_out(); },
                 [&](RefreshBook&) { sync_book(); },
                 [&](SetViewSize& c) {
                   display_->change([&](SupporterState& s) {
                     s.view.requested_view_size = std::make_pair(c.width, c.height);
                   });
                 },
                 [&](SaveBookEntry& c) { save_book_entry(c); },
                 [&](ConnectToDevice& c) { connect_to_device(c); },
                 [&](ConnectByCode& c) { start_connect_request(c.code, c.mode); },
                 [&](LabelRequest& c) { label_request(c); },
                 [&](SessionTransfer& c) {
                   if (auto hub = hub_->find_session(c.session)) {
                     if (auto table = (*hub)->transfer_table()) {
                       file_transfer::transfer_table_push_command(**table, std::move(c.command));
                     }
                   }
                 },
                 [&](ForgetRecentPeer& c) { forget_recent_peer(c.code); },
                 [&](PostSessionText& c) {
                   // Text is taken only for a session still in the map; a reaped key is ignored.
                   if (!sessions_.contains(c.session)) {
                     return;
                   }
                   if (auto hub = hub_->find_session(c.session)) {
                     // A request already waiting stays; the new one is dropped.
                     if (auto waiting = (*hub)->take_text_request()) {
                       (*hub)->post_text_request(std::move(waiting->first), waiting->second);
                     } else {
                       (*hub)->post_text_request(std::move(c.text), c.flag);
                     }
                   }
                 },
                 [&](FocusSession& c) { focus_session(c.session); },
                 [&](CloseSession& c) { close_session(c.session); },
                 [&](WakeDevice& c) { request_wake(c); },
                 [&](Invitation& c) { handle_invitation(c.request); },
             },
             command);
}

void SupporterWorker::forget_recent_peer(const std::string& code) {
  std::vector<local_stores::RecentPeer> list;
  // Starts from the list on display, drops every entry with this code, then writes the file before
  // showing the shorter list.
  for (const auto& p : display_->snapshot().view.recent_peers) {
    if (p.code != code) {
      list.push_back(local_stores::RecentPeer{p.code, p.name, p.at});
    }
  }
  local_stores::save_recent_peers(recent_peers_file(), list);
  const auto view = to_view(list);
  display_->change([&](SupporterState& s) { s.view.recent_peers = view; });
}

void SupporterWorker::focus_session(std::uint64_t key) {
  if (!sessions_.contains(key)) {
    return;
  }
  const auto focused = display_->snapshot().view.focused_session;
  // Focusing the same session again sends no release, so input held there is not interrupted.
  if (focused != key) {
    if (auto previous = hub_->find_session(focused)) {
      (*previous)->send_input(input_protocol::ReleaseAll{});
    }
  }
  display_->change([&](SupporterState& s) { s.view.focused_session = key; });
}

void SupporterWorker::close_session(std::uint64_t key) {
  auto it = sessions_.find(key);
  if (it != sessions_.end()) {
    // Only asks: the entry stays in the map until the thread reports finished and reap_sessions
    // joins it. The flag is set before the wake so that the woken loop finds it.
    it->second.stop->store(true);
    if (auto hub = hub_->find_session(key)) {
      (*hub)->wake_session();  // an idle loop sees its stop at once
    }
  }
}

void SupporterWorker::reap_sessions() {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (it->second.finished->load()) {
      if (it->second.thread.joinable()) {
        // The finished flag is already set, so the join waits at most for the thread's last steps
        // and does not hold up the pass.
        it->second.thread.join();
      }
      // The hub lets go of the ended session and keeps it in the history.
      hub_->update_session_entry(it->first);
      // erase returns the next entry, so the loop advances in only one of the two branches.
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
  running_viewer_sessions().store(sessions_.size());
}

std::shared_ptr<GuestAttach> SupporterWorker::guest_attach(std::uint64_t key) const {
  auto it = guest_attach_.find(key);
  return it == guest_attach_.end() ? nullptr : it->second;
}

// Overwrites the slot each time, also with null when nobody is signed in or the account ids
// differ, so other threads don't keep getting an old client from it.
std::shared_ptr<const cc::ControllerClient> SupporterWorker::publish_signed_in_client() {
  std::shared_ptr<const cc::ControllerClient> out;
  if (client_ && cc::account_ids_equal(*client_)) {
    out = client_;
  }
  std::lock_guard lock(client_slot_->mutex);
  client_slot_->client = out;
  return out;
}

void SupporterWorker::guest_attach_pass() {
  // Drops the records of sessions reaped earlier in the same pass, before any sign-in is tried for
  // them.
  for (auto it = guest_attach_.begin(); it != guest_attach_.end();) {
    it = sessions_.contains(it->first) ? std::next(it) : guest_attach_.erase(it);
  }
  auto client = publish_signed_in_client();
  if (!client) {
    return;
  }
  for (auto& [key, attach] : guest_attach_) {
    std::string ticket;
    {
      // The lock covers only the copy of the ticket, so the session's thread is not blocked during
      // the service call below.
      std::lock_guard lock(attach->mutex);
      if (attach->done || attach->ticket.empty() ||
          (attach->retry_at && now() < *attach->retry_at)) {
        continue;
      }
      ticket = attach->ticket;
    }
    const auto result = cc::guest_account_sign_in(*client, ticket);
    std::lock_guard lock(attach->mutex);
    // The ticket may have been replaced during the call. If A was sent and the record now holds B,
    // the result for A is ignored and B gets its own try in a later pass.
    if (attach->ticket == ticket) {
      if (result) {
        attach->done = true;
      } else {
        attach->retry_at = now() + kGuestAttachRetry;
      }
    }
  }
}

void SupporterWorker::share_listing() {
  if (sessions_.empty() || now() < next_share_listing_) {
    return;
  }
  next_share_listing_ = now() + kShareListingEvery;
  auto names = agent_->shared_files();
  // Compares first, so an unchanged folder causes no repaint every two seconds.
  if (display_->snapshot().view.shared_files != names) {
    display_->change([&](SupporterState& s) { s.view.shared_files = std::move(names); });
  }
}

void SupporterWorker::stop_sessions() {
  for (auto& [key, entry] : sessions_) {
    entry.stop->store(true);
    if (auto hub = hub_->find_session(key)) {
      (*hub)->wake_session();
    }
  }
  // Real time: the threads end in real time whatever clock the rules use.
  const auto limit = std::chrono::steady_clock::now() + options_.stop_limit;
  // One deadline covers all sessions, not one each: with the default of 5 s, eight hung sessions
  // still cost 5 s in total. An empty map leaves at once, so a second call, as from the destructor
  // after run, does nothing more.
  while (std::chrono::steady_clock::now() < limit) {
    bool all = true;
    for (auto& [key, entry] : sessions_) {
      all = all && entry.finished->load();
    }
    if (all) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  while (!sessions_.empty()) {
    auto node = sessions_.extract(sessions_.begin());
    hub_->update_session_entry(node.key());
    auto& entry = node.mapped();
    // Destroying a joinable std::thread ends the program, so each one must be joined or detached
    // before its node goes.
    if (entry.thread.joinable()) {
      if (entry.finished->load()) {
        entry.thread.join();
      } else {
        // It holds only shared state: it ends on its own once its call returns.
        entry.thread.detach();
      }
    }
  }
  running_viewer_sessions().store(0);
}

// Blocks its caller until stop is set and the sessions are dealt with. The thread name has 14
// characters; Linux allows 15.
void viewer_worker_main(std::shared_ptr<ViewerShared> hub,
                        std::shared_ptr<SupporterDisplay> display, std::shared_ptr<AgentLink> agent,
                        std::shared_ptr<CommandQueue> queue, WorkerOptions options,
                        const std::atomic<bool>& stop) {
  ::pthread_setname_np(::pthread_self(), "remote-runtime");
  SupporterWorker worker(std::move(hub), std::move(display), std::move(agent), std::move(queue),
                         std::move(options));
  worker.run(stop);
}

}  // namespace ostrel::agent::supporter
