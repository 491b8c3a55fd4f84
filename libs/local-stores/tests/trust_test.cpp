/*
 * Tests the trust documents: blocked devices, known device keys and pinned host keys. Many tests
 * write a document, run a store call or a trust action, and then check three things: the result,
 * what FakeApp received, and the bytes left on disk. Keys are trusted on first use and compared
 * afterwards. A changed supporter key goes to the person as a prompt, while a changed host key is
 * refused against its pin. What happens to an unreadable document differs per store, and the tests
 * fix that choice for each.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "ostrel/local_stores/blocked_devices.hpp"
#include "ostrel/local_stores/known_devices.hpp"
#include "ostrel/local_stores/peer_pins.hpp"
#include "ostrel/local_stores/trust_actions.hpp"
#include "test_support.hpp"

namespace ostrel::local_stores::test {
namespace {

using namespace std::chrono_literals;

class TrustTest : public StoreTest {
 protected:
  fs::path blocked() const { return folder_ / "blocked-devices.json"; }
  fs::path known() const { return folder_ / "known-devices.json"; }
  fs::path pins() const { return folder_ / "peer-keys.json"; }

  PeerContext context(std::string controller = "ctl-1") const {
    return PeerContext{"https://svc.example", "org-1", std::move(controller), "dev-9",
                       key_text('H')};
  }
  static DevkeyProof proof(const std::string& key) {
    return DevkeyProof{DevkeyProof::State::Valid, key, "sup-dev"};
  }
};

// ---- block list

TEST_F(TrustTest, BlockListReadsAndRefusesAsItsRulesSay) {
  // A missing document loads as an empty list that accepts requests. It has to stay distinct from
  // an unreadable one, which loads as no value and blocks.
  EXPECT_EQ(load_blocked_devices(blocked())->accept_requests, true);  // missing: default
  const std::string entry = R"({"name":"n","blocked_at":1})";
  // The reader is strict: an unknown member, a missing or different version, or a malformed key
  // makes the whole document unreadable and not just the entry. The one tolerated repetition is a
  // key inside blocked.
  struct Case {
    std::string name, text;
    bool readable;
  } cases[] = {
      {"valid", R"({"version":1,"accept_requests":false,"blocked":{"account:bob":)" + entry + "}}",
       true},
      {"extra member", R"({"version":1,"accept_requests":true,"blocked":{},"x":1})", false},
      {"missing version", R"({"accept_requests":true,"blocked":{}})", false},
      {"version 2", R"({"version":2,"accept_requests":true,"blocked":{}})", false},
      {"guest_desktop account",
       R"({"version":1,"accept_requests":true,"blocked":{"account:guest_desktop":)" + entry + "}}",
       false},
      {"42-character key",
       R"({"version":1,"accept_requests":true,"blocked":{"key:)" + key_text('a').substr(1) +
           "\":" + entry + "}}",
       false},
      {"44-character key",
       R"({"version":1,"accept_requests":true,"blocked":{"key:)" + key_text('a') + "A\":" + entry +
           "}}",
       false},
      {"extra entry member",
       R"({"version":1,"accept_requests":true,"blocked":{"account:bob":{"name":"n","blocked_at":1,"y":2}}})",
       false},
      {"repeated key keeps the later",
       R"({"version":1,"accept_requests":true,"blocked":{"account:bob":)" + entry +
           R"(,"account:bob":{"name":"m","blocked_at":2}}})",
       true},
      {"repeated member", R"({"version":1,"version":1,"accept_requests":true,"blocked":{}})",
       false},
      {"trailing data", R"({"version":1,"accept_requests":true,"blocked":{}} x)", false},
  };
  for (const auto& c : cases) {
    write_text(blocked(), c.text);
    const auto load = load_blocked_devices(blocked());
    EXPECT_EQ(load.has_value(), c.readable) << c.name;
    if (c.name == "repeated key keeps the later" && load) {
      EXPECT_EQ(load->blocked.at("account:bob").name, "m");
    }
  }
  // Not private, not regular, oversized: unreadable.
  write_text(blocked(), R"({"version":1,"accept_requests":true,"blocked":{}})", 0644);
  // The same bytes load once the mode is back at 0600, so the mode alone caused the refusal.
  EXPECT_FALSE(load_blocked_devices(blocked()));
  ::chmod(blocked().c_str(), 0600);
  EXPECT_TRUE(load_blocked_devices(blocked()));
  fs::remove(blocked());
  // The link is made before its target exists. The target then gets valid text and mode 0600,
  // which leaves being a link as the only reason to refuse it.
  fs::create_symlink(folder_ / "elsewhere.json", blocked());
  write_text(folder_ / "elsewhere.json", R"({"version":1,"accept_requests":true,"blocked":{}})");
  EXPECT_FALSE(load_blocked_devices(blocked()));
  fs::remove(blocked());
  std::string big = R"({"version":1,"accept_requests":true,"blocked":{}})";
  // One space too many for the budget makes the document unreadable. Without it the document has
  // exactly the allowed size and loads, so the limit is inclusive.
  big.append(kBlockedBudget + 1 - big.size(), ' ');
  write_text(blocked(), big);
  EXPECT_FALSE(load_blocked_devices(blocked()));
  big.pop_back();
  write_text(blocked(), big);
  EXPECT_TRUE(load_blocked_devices(blocked()));
  // Only root may give a file away. Root can also read any file, so the refusal comes from the
  // check of the owner and not from a failed open.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(blocked().c_str(), 4242, 4242), 0);
    EXPECT_FALSE(load_blocked_devices(blocked())) << "a file of another owner is refused";
  }
}

TEST_F(TrustTest, BlockListOf500EntriesReadsAnd501DoNot) {
  BlockStore store;
  // The encoder does not enforce the limit of 500 entries; the reader does. That is why the text
  // for 501 can be produced here and fails only on load.
  for (int i = 0; i < 501; ++i) {
    store.blocked["account:user" + std::to_string(i)] = BlockEntry{"n", 1};
  }
  auto text = encode_blocked_devices(store);
  ASSERT_TRUE(text);
  write_text(blocked(), *text);
  EXPECT_FALSE(load_blocked_devices(blocked()));
  store.blocked.erase("account:user0");
  write_text(blocked(), *encode_blocked_devices(store));
  ASSERT_TRUE(load_blocked_devices(blocked()));
  EXPECT_EQ(load_blocked_devices(blocked())->blocked.size(), 500u);
}

TEST_F(TrustTest, ClassificationOrder) {
  BlockStore store;
  store.blocked["account:bob"] = {};
  store.blocked["key:" + key_text('k')] = {};
  const BlockLoad load = store;
  // Either the account or the key is enough to block: bob matches without a key, and alice matches
  // through hers.
  EXPECT_EQ(classify_request_block(load, "bob", std::nullopt), "blocked");
  EXPECT_EQ(classify_request_block(load, "alice", key_text('k')), "blocked");
  EXPECT_EQ(classify_request_block(load, "alice", std::nullopt), std::nullopt);
  // The guest_desktop account stands for callers who came by code, so only the key can identify
  // them. Without a key there is nothing to match and the request passes.
  EXPECT_EQ(classify_request_block(load, "guest_desktop", key_text('k')), "blocked");
  EXPECT_EQ(classify_request_block(load, "guest_desktop", std::nullopt), std::nullopt);
  BlockStore off = store;
  off.accept_requests = false;
  // The switch for all requests is looked at before the entries, so bob gets requests_off although
  // he is blocked too.
  EXPECT_EQ(classify_request_block(BlockLoad(off), "bob", std::nullopt), "requests_off");
  // An unreadable list gives a reason to refuse even for an account that nobody blocked.
  EXPECT_EQ(classify_request_block(BlockLoad(std::nullopt), "alice", std::nullopt), "unreadable");
}

TEST_F(TrustTest, ScreeningDeclinesEachBlockedRequestOnce) {
  FakeApp app;
  ASSERT_TRUE(apply_device_trust_action(app, folder_, Block{"account:bob", "Bob", std::nullopt}));
  int declines = 0;
  DeclineSender decline = [&](std::string_view id) -> expected<void, std::string> {
    EXPECT_EQ(id, "s-bob");
    ++declines;
    return {};
  };
  // Links the session s-guest to a key for 100 seconds. Without this, a guest request offers
  // nothing that could be blocked later.
  remember_code_viewer_key("s-guest", key_text('g'), now() + 100);
  events_.clear();
  // The vector is built anew in each round because the call removes blocked requests from it. This
  // mimics a server that goes on listing s-bob after the decline.
  for (int round = 0; round < 3; ++round) {
    std::vector<PendingRequest> requests = {
        {"s-bob", "bob", "", {0}, now() + 60},
        {"s-alice", "alice", "", {0}, now() + 60},
        {"s-guest", "guest_desktop", "Guest", {0}, now() + 60},
        {"s-anon", "guest_desktop", "", {0}, now() + 60},
    };
    refresh_blocked_devices(&decline, folder_, requests, app);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].session_id, "s-alice");
  }
  // The request was removed in all three rounds, but the decline, the event and the journal entry
  // happened once, since the session identifier is remembered.
  EXPECT_EQ(declines, 1);
  EXPECT_EQ(events_.count("request_blocked/blocked"), 1u);
  EXPECT_EQ(events_.journal, std::vector<std::string>{"bob"});
  // The code request without a remembered key has no block target.
  ASSERT_EQ(app.targets.size(), 2u);
  EXPECT_EQ(app.targets[0].key, "account:alice");
  EXPECT_EQ(app.targets[1].key, "key:" + key_text('g'));
  EXPECT_EQ(app.targets[1].name, "Guest");
  // Without a device client the decline fails and is recorded.
  reset_request_memories();
  events_.clear();
  std::vector<PendingRequest> again = {{"s-bob", "bob", "", {0}, now() + 60}};
  // The request is hidden from the person even though the decline could not be sent.
  refresh_blocked_devices(nullptr, folder_, again, app);
  EXPECT_TRUE(again.empty());
  EXPECT_EQ(events_.count("request_blocked/decline_failed"), 1u);
}

TEST_F(TrustTest, RefusalMemoryExpiresAndIsBounded) {
  // The calls fill the memory to its 256 places. The result is true when a refusal is seen for the
  // first time and should be reported.
  for (int i = 0; i < 256; ++i) {
    ASSERT_TRUE(note_refusal_once("r" + std::to_string(i), now() + 10));
  }
  EXPECT_FALSE(note_refusal_once("r5", now() + 10));
  EXPECT_TRUE(note_refusal_once("new", now() + 10));  // full: reported, not kept
  EXPECT_TRUE(note_refusal_once("new", now() + 10));
  // The entries were noted to expire at now + 10, so after ten seconds the expiry equals the clock
  // and they are dropped. The first r5 is then new, and the second is refused because there was
  // room to keep it.
  clock_.advance(10s);  // expiry equal to the time: removed
  EXPECT_TRUE(note_refusal_once("r5", now() + 10));
  EXPECT_FALSE(note_refusal_once("r5", now() + 10));
}

TEST_F(TrustTest, GateTexts) {
  PendingRequest r{"s1", "bob", "", {0}, 0};
  EXPECT_TRUE(gate_incoming_request(folder_, r));
  FakeApp app;
  ASSERT_TRUE(apply_device_trust_action(app, folder_, SetAcceptRequests{false}));
  EXPECT_EQ(gate_incoming_request(folder_, r).error(), kRequestsOffText);
  EXPECT_TRUE(app.lists.incoming_requests_off);
  // Requests have to be accepted again first, since the switch would otherwise hide the text for a
  // blocked account.
  ASSERT_TRUE(apply_device_trust_action(app, folder_, SetAcceptRequests{true}));
  ASSERT_TRUE(apply_device_trust_action(app, folder_, Block{"account:bob", "Bob", std::nullopt}));
  EXPECT_EQ(gate_incoming_request(folder_, r).error(), kBlockedText);
  // With a damaged list even alice, who was never blocked, is turned away, and the text is the
  // same as for a blocked caller.
  write_text(blocked(), "damaged");
  EXPECT_EQ(gate_incoming_request(folder_, PendingRequest{"s2", "alice", "", {0}, 0}).error(),
            kBlockedText);
  // Only "unavailable" has a text of its own. Any other reason, such as "busy", and a missing
  // reason share the general one.
  EXPECT_EQ(refusal_notice_text(std::optional<std::string>("unavailable")),
            "Karşı taraf şu anda bağlantı isteklerini kabul etmiyor.");
  EXPECT_EQ(refusal_notice_text(std::optional<std::string>("busy")), "Bağlantı isteği reddedildi");
  EXPECT_EQ(refusal_notice_text(std::nullopt), "Bağlantı isteği reddedildi");
}

TEST_F(TrustTest, BlockActions) {
  FakeApp app;
  // A key must start with "account:" or "key:", so "bogus" names nothing that could be blocked.
  EXPECT_EQ(apply_device_trust_action(app, folder_, Block{"bogus", "x", std::nullopt}).error(),
            "Bu cihaz engellenemiyor.");
  // A damaged list is moved aside and a fresh one holds only the new entry.
  write_text(blocked(), "{ damaged");
  ASSERT_TRUE(
      apply_device_trust_action(app, folder_, Block{"account:bob", "B\x01ob", std::nullopt}));
  EXPECT_EQ(read_text(folder_ / "blocked-devices.json.unreadable"), "{ damaged");
  // The control character in the given name is gone and "Bob" is stored. The fresh list starts
  // with requests accepted, because the damaged one could not say otherwise.
  auto store = load_blocked_devices(blocked());
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->accept_requests);
  ASSERT_EQ(store->blocked.size(), 1u);
  EXPECT_EQ(store->blocked.at("account:bob").name, "Bob");
  EXPECT_EQ(store->blocked.at("account:bob").blocked_at, now());
  // Fixes the exact bytes: an indent of two spaces, version first, and no newline at the end.
  EXPECT_EQ(read_text(blocked()),
            "{\n  \"version\": 1,\n  \"accept_requests\": true,\n  \"blocked\": {\n    "
            "\"account:bob\": {\n      \"name\": \"Bob\",\n      \"blocked_at\": " +
                std::to_string(now()) + "\n    }\n  }\n}");
  ASSERT_EQ(app.lists.blocked_devices.size(), 1u);
  EXPECT_EQ(app.lists.blocked_devices[0].kind, "Hesap");
  // Full list: a new key is refused, a present key is refreshed.
  BlockStore full;
  for (int i = 0; i < 500; ++i) {
    full.blocked["account:u" + std::to_string(i)] = BlockEntry{"old", 1};
  }
  write_text(blocked(), *encode_blocked_devices(full));
  EXPECT_EQ(
      apply_device_trust_action(app, folder_, Block{"account:new", "n", std::nullopt}).error(),
      "Engel listesi dolu; önce eski engelleri kaldırın.");
  // The list is full at 500, but u7 is already in it. The entry is replaced, so the count does not
  // grow and the action succeeds.
  ASSERT_TRUE(apply_device_trust_action(app, folder_, Block{"account:u7", "fresh", std::nullopt}));
  EXPECT_EQ(load_blocked_devices(blocked())->blocked.at("account:u7").name, "fresh");
  ASSERT_TRUE(apply_device_trust_action(app, folder_, Unblock{"account:u7"}));
  EXPECT_EQ(load_blocked_devices(blocked())->blocked.size(), 499u);
  // A key entry shows its fingerprint; an empty name shows the unnamed text.
  ASSERT_TRUE(
      apply_device_trust_action(app, folder_, Block{"key:" + key_text('z'), "", std::nullopt}));
  // The row is built from the key and the entry alone, so the folder plays no part here.
  const auto row = blocked_device_row("key:" + key_text('z'), BlockEntry{"", 0});
  EXPECT_EQ(row.name, "Adsız cihaz");
  EXPECT_EQ(row.kind, "Cihaz anahtarı \u00B7 " + device_key_fingerprint(key_text('z')));
  // An unreadable list also turns incoming requests off in the published state.
  write_text(blocked(), "x");
  // Nobody switched requests off. The published state says so because the gate refuses everyone
  // while the list is unreadable.
  refresh_trust_lists(app, folder_);
  EXPECT_TRUE(app.lists.incoming_requests_off);
  EXPECT_TRUE(app.lists.trust_unreadable);
}

// A list that was read and is malformed is moved aside, each time to a new
// numbered copy; a list that cannot be read at all stays, and every action
// that would write it fails, so no block is silently lost.
TEST_F(TrustTest, UnreadableBlockListIsMovedAsideOnlyWhenMalformed) {
  FakeApp app;
  const fs::path aside = folder_ / "blocked-devices.json.unreadable";
  write_text(blocked(), "{ first");
  // Changing the switch also rewrites the document, so it moves a malformed list aside just as a
  // block does.
  ASSERT_TRUE(apply_device_trust_action(app, folder_, SetAcceptRequests{false}));
  write_text(blocked(), R"({"version":2,"accept_requests":true,"blocked":{}})");
  // Version 2 is proper JSON but not a document this store accepts, so it counts as malformed and
  // gets the next free name, ending in .1. Unblocking an account that the fresh list lacks still
  // succeeds.
  ASSERT_TRUE(apply_device_trust_action(app, folder_, Unblock{"account:bob"}));
  write_text(blocked(), "{ third");
  ASSERT_TRUE(apply_device_trust_action(app, folder_, Block{"account:bob", "Bob", std::nullopt}));
  EXPECT_EQ(read_text(aside), "{ first");
  EXPECT_EQ(read_text(folder_ / "blocked-devices.json.unreadable.1"),
            R"({"version":2,"accept_requests":true,"blocked":{}})");
  EXPECT_EQ(read_text(folder_ / "blocked-devices.json.unreadable.2"), "{ third");
  EXPECT_EQ(load_blocked_devices(blocked())->blocked.size(), 1u);

  // Readable in principle but refused by the private read: wrong mode, a
  // link, too large, another owner. Each keeps the document and fails the action.
  BlockStore kept;
  // This entry must outlast every failed action below. Losing it would lift a block without the
  // person knowing.
  kept.blocked["account:carol"] = BlockEntry{"Carol", 3};
  const std::string text = *encode_blocked_devices(kept);
  std::string big = text;
  big.append(kBlockedBudget + 1 - big.size(), ' ');
  struct Case {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"group-readable", [&] { write_text(blocked(), text, 0640); }},
      {"too large", [&] { write_text(blocked(), big); }},
      {"a link",
       [&] {
         write_text(folder_ / "target.json", text);
         fs::create_symlink(folder_ / "target.json", blocked());
       }},
  };
  const DeviceTrustAction actions[] = {Block{"account:dave", "Dave", std::nullopt},
                                       Unblock{"account:carol"}, SetAcceptRequests{true}};
  for (const auto& c : cases) {
    for (const auto& action : actions) {
      // The former document has to go first: creating a link fails where a name exists, and
      // writing through a link left behind would change its target and not the document.
      fs::remove(blocked());
      c.make();
      const auto before = read_text(blocked());
      auto r = apply_device_trust_action(app, folder_, action);
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), kBlockListUnreadableText) << c.name;
      EXPECT_EQ(read_text(blocked()), before) << c.name;
      // Three copies exist from the first part, so .3 is the name a fourth one would take.
      EXPECT_FALSE(fs::exists(folder_ / "blocked-devices.json.unreadable.3")) << c.name;
      // The lists are published even when the action fails, so the person learns that the records
      // are unreadable.
      EXPECT_TRUE(app.lists.trust_unreadable) << c.name;
    }
  }
  if (::geteuid() == 0) {
    fs::remove(blocked());
    write_text(blocked(), text);
    ASSERT_EQ(::chown(blocked().c_str(), 4242, 4242), 0);
    EXPECT_EQ(apply_device_trust_action(app, folder_, Unblock{"account:carol"}).error(),
              kBlockListUnreadableText);
    // Given back to its owner, the file loads and still holds carol, which shows that the failed
    // action wrote nothing.
    ASSERT_EQ(::chown(blocked().c_str(), ::geteuid(), ::getegid()), 0);
    EXPECT_EQ(load_blocked_devices(blocked())->blocked.count("account:carol"), 1u);
  }
}

// ---- known devices

TEST_F(TrustTest, SupporterSideRecordsHostKeys) {
  const auto pins_path = std::optional<fs::path>(pins());
  // The call gets the path of the pins, yet the record lands in known-devices.json in the same
  // folder.
  EXPECT_EQ(check_known_device(pins_path, context(), "Host"), kKeyNew);
  EXPECT_EQ(events_.take(), std::vector<std::string>{"device_key/key_first"});
  clock_.advance(5s);
  // An empty name keeps the stored "Host". The match moves last_seen forward by five seconds and
  // leaves first_seen as it was.
  EXPECT_EQ(check_known_device(pins_path, context(), ""), kKeyVerified);
  auto store = load_known_devices(known());
  ASSERT_TRUE(store);
  const auto& e = store->devices.at("host https://svc.example dev-9");
  EXPECT_EQ(e.last_seen, now());
  EXPECT_EQ(e.first_seen, now() - 5);
  EXPECT_EQ(e.name, "Host");
  // Without a path, or with a broken document, the verdict is unknown and not new. Calling the key
  // new would hide that nothing could be compared.
  EXPECT_EQ(check_known_device(std::nullopt, context(), "Host"), kKeyUnknown);
  write_text(known(), "broken");
  EXPECT_EQ(check_known_device(pins_path, context(), "Host"), kKeyUnknown);
  EXPECT_EQ(read_text(known()), "broken");
}

TEST_F(TrustTest, KnownDeviceDocumentLimits) {
  const std::string k = key_text('q');
  auto doc = [&](std::string devices) { return R"({"version":1,"devices":{)" + devices + "}}"; };
  auto entry = [&](std::string name) {
    return R"({"side":"host","key":")" + k + R"(","name":")" + name +
           R"(","first_seen":1,"last_seen":2})";
  };
  // The reader takes names of up to 512 characters, more than recording ever stores, which is 128.
  // One more makes the whole document unreadable.
  write_text(known(), doc("\"a\":" + entry(std::string(512, 'n'))));
  EXPECT_TRUE(load_known_devices(known()));
  write_text(known(), doc("\"a\":" + entry(std::string(513, 'n'))));
  EXPECT_FALSE(load_known_devices(known()));
  write_text(known(), doc(R"("a":{"side":"viewer","key":")" + k +
                          R"(","name":"","first_seen":1,"last_seen":2})"));
  EXPECT_FALSE(load_known_devices(known()));
  write_text(known(), doc("\"a\":" + entry("x") + ",\"a\":" + entry("y")));
  ASSERT_TRUE(load_known_devices(known()));
  EXPECT_EQ(load_known_devices(known())->devices.at("a").name, "y");
  // A name of 200 characters is stored as its first 128.
  fs::remove(known());
  ASSERT_EQ(
      record_device_key(known(), "id", KeySide::Host, k, std::string(200, 'N'), 1, false).kind,
      KeyRecordOutcome::Kind::New);
  EXPECT_EQ(load_known_devices(known())->devices.at("id").name.size(), 128u);
}

TEST_F(TrustTest, EvictionOnlyOnRealInsertion) {
  KnownStore store;
  // Fills the store to its limit of 1000, with last_seen rising from 100 to 1099. The two entries
  // set to 1 afterwards are then the oldest and tie with each other.
  for (int i = 0; i < 1000; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "d%04d", i);
    store.devices[id] =
        KnownEntry{KeySide::Host, key_text('a'), "", 5, 100 + static_cast<std::uint64_t>(i)};
  }
  store.devices["d0500"].last_seen = 1;
  store.devices["d0600"].last_seen = 1;
  ASSERT_TRUE(save_known_devices(known(), store));
  // Replacing an entry (changed key, replace flag) keeps all 1000.
  EXPECT_EQ(record_device_key(known(), "d0010", KeySide::Host, key_text('b'), "", 7, true).kind,
            KeyRecordOutcome::Kind::Changed);
  EXPECT_EQ(load_known_devices(known())->devices.size(), 1000u);
  EXPECT_TRUE(load_known_devices(known())->devices.contains("d0500"));
  // A new device removes the oldest, the lower identifier among equals.
  EXPECT_EQ(record_device_key(known(), "new", KeySide::Host, key_text('c'), "", 7, false).kind,
            KeyRecordOutcome::Kind::New);
  auto after = load_known_devices(known());
  EXPECT_EQ(after->devices.size(), 1000u);
  EXPECT_FALSE(after->devices.contains("d0500"));
  EXPECT_TRUE(after->devices.contains("d0600"));
  // 1001 entries: unreadable.
  after->devices["another"] = KnownEntry{KeySide::Host, key_text('d'), "", 1, 1};
  ASSERT_TRUE(save_known_devices(known(), *after));
  EXPECT_FALSE(load_known_devices(known()));
}

// Plays a host that checks the key of a connecting supporter. The slot lives as long as the
// fixture, so repeated check calls act as further offers of one session and can continue a
// question that is still waiting.
class HostKeyCheck : public TrustTest {
 protected:
  void SetUp() override {
    app_.session = ActiveHostSession{"peer-1", "ctl-1", "", std::nullopt, {0}, {}};
    slot_.folder = folder_;
  }
  SupporterKeyCheck check(const DevkeyProof& p,
                          std::optional<std::string> required = std::nullopt) {
    return verify_supporter_key(slot_, context(), p, SessionLink{&app_, "peer-1"}, required,
                                clock_);
  }
  FakeApp app_;
  KeyChangeSlot slot_;
};

TEST_F(HostKeyCheck, FirstSightMatchAndMissingProof) {
  EXPECT_EQ(check(proof(key_text('s'))).kind, SupporterKeyCheck::Kind::Proceed);
  EXPECT_EQ(app_.verdict, kKeyNew);
  EXPECT_EQ(app_.lists.known_devices.size(), 1u);
  EXPECT_TRUE(app_.lists.known_devices[0].is_supporter);
  // The supporter's row can be blocked through the account, because the controller has a name of
  // its own and is not a guest.
  EXPECT_EQ(app_.lists.known_devices[0].block_key, "account:ctl-1");
  EXPECT_EQ(check(proof(key_text('s'))).kind, SupporterKeyCheck::Kind::Proceed);
  EXPECT_EQ(app_.verdict, kKeyVerified);
  // A missing proof lets the session go on with the verdict unknown and reports no event, which is
  // why the list below has three entries for four checks. An invalid proof ends the attempt.
  EXPECT_EQ(check(DevkeyProof{}).kind, SupporterKeyCheck::Kind::Proceed);
  EXPECT_EQ(app_.verdict, kKeyUnknown);
  const auto invalid = check(DevkeyProof{DevkeyProof::State::Invalid, {}, {}});
  EXPECT_EQ(invalid.kind, SupporterKeyCheck::Kind::Refuse);
  EXPECT_EQ(invalid.text, kInvalidProofText);
  EXPECT_EQ(events_.take(),
            (std::vector<std::string>{"device_key/key_first", "device_key/key_match",
                                      "device_key/key_invalid"}));
  // Blocked after acceptance: refused late.
  ASSERT_TRUE(
      apply_device_trust_action(app_, folder_, Block{"key:" + key_text('s'), "", std::nullopt}));
  // Here the key is blocked and not the account, so the block applies whichever account presents
  // that key.
  EXPECT_EQ(check(proof(key_text('s'))).text, kBlockedText);
}

TEST_F(HostKeyCheck, ChangedKeyPromptAcceptedAndRefused) {
  ASSERT_EQ(check(proof(key_text('s'))).kind, SupporterKeyCheck::Kind::Proceed);
  const auto first_seen = now();
  clock_.advance(100s);
  // The answer comes from a person, so the check does not block: it puts up the prompt and returns
  // Wait, and the caller asks again with the same proof.
  EXPECT_EQ(check(proof(key_text('t'))).kind, SupporterKeyCheck::Kind::Wait);
  ASSERT_TRUE(app_.prompt);
  EXPECT_EQ(app_.prompt->peer, "peer-1");
  // The session carries no display name, so the prompt falls back to the controller's identifier.
  EXPECT_EQ(app_.prompt->name, "ctl-1");
  EXPECT_EQ(app_.prompt->old_fingerprint, device_key_fingerprint(key_text('s')));
  EXPECT_EQ(app_.prompt->new_fingerprint, device_key_fingerprint(key_text('t')));
  EXPECT_EQ(app_.prompt->first_seen, first_seen);
  EXPECT_EQ(app_.prompt->deadline, now() + 75);
  EXPECT_EQ(app_.verdict, kKeyUnknown);
  // An answer for another peer changes nothing.
  ASSERT_TRUE(apply_device_trust_action(app_, folder_, AnswerKeyPrompt{"peer-2", 1}));
  EXPECT_EQ(check(proof(key_text('t'))).kind, SupporterKeyCheck::Kind::Wait);
  ASSERT_TRUE(apply_device_trust_action(app_, folder_, AnswerKeyPrompt{"peer-1", 1}));
  // This call finds the decision 1 on the prompt, stores the key and removes the prompt. The next
  // check then compares against the stored key and reports it as verified.
  EXPECT_EQ(check(proof(key_text('t'))).kind, SupporterKeyCheck::Kind::Proceed);
  EXPECT_EQ(app_.verdict, kKeyNew) << "an accepted key is new, not verified";
  EXPECT_FALSE(app_.prompt);
  EXPECT_EQ(check(proof(key_text('t'))).kind, SupporterKeyCheck::Kind::Proceed);
  EXPECT_EQ(app_.verdict, kKeyVerified);
  // Refusing the next change ends the attempt.
  EXPECT_EQ(check(proof(key_text('u'))).kind, SupporterKeyCheck::Kind::Wait);
  ASSERT_TRUE(apply_device_trust_action(app_, folder_, AnswerKeyPrompt{"peer-1", 0}));
  EXPECT_EQ(check(proof(key_text('u'))).text, kKeyRejectedText);
  EXPECT_FALSE(app_.prompt);
  auto evs = events_.take();
  // The checks that only waited report nothing. The two events belong to the two changes, first to
  // key t and then to key u.
  EXPECT_EQ(std::count(evs.begin(), evs.end(), "device_key/key_changed"), 2);
  EXPECT_EQ(std::count(evs.begin(), evs.end(), "device_key/key_accepted"), 1);
  EXPECT_EQ(std::count(evs.begin(), evs.end(), "device_key/key_rejected"), 1);
}

TEST_F(HostKeyCheck, ChangedKeyTimesOutAfter75Seconds) {
  ASSERT_EQ(check(proof(key_text('s'))).kind, SupporterKeyCheck::Kind::Proceed);
  EXPECT_EQ(check(proof(key_text('t'))).kind, SupporterKeyCheck::Kind::Wait);
  // The deadline is inclusive: after 74 seconds the check still waits, and at 75 the clock equals
  // the deadline and the attempt is refused.
  clock_.advance(74s);
  EXPECT_EQ(check(proof(key_text('t'))).kind, SupporterKeyCheck::Kind::Wait);
  clock_.advance(1s);
  const auto r = check(proof(key_text('t')));
  EXPECT_EQ(r.kind, SupporterKeyCheck::Kind::Refuse);
  EXPECT_EQ(r.text, kKeyTimeoutText);
  EXPECT_EQ(events_.count("device_key/key_timeout"), 1u);
  EXPECT_FALSE(app_.prompt);
  // The remembered key is unchanged.
  EXPECT_EQ(load_known_devices(known())->devices.begin()->second.key, key_text('s'));
}

// What the host remembers cannot be read: the key goes unchecked with no
// verdict, nobody is asked (an acceptance could not be remembered, so every
// offer of the session would ask again), the damaged file stays for the
// person, and the published lists say the records are unreadable. Each
// further offer goes on the same way.
TEST_F(HostKeyCheck, UnreadableStoreGoesOnUncheckedAndKeepsTheFile) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Saves a real document and keeps its text, so that half of it gives a file that starts properly
  // and then breaks off.
  const std::string whole = [&] {
    KnownStore s;
    s.devices["supporter a"] = KnownEntry{KeySide::Supporter, key_text('s'), "A", 5, 6};
    EXPECT_TRUE(save_known_devices(known(), s));
    return read_text(known());
  }();
  const std::vector<Case> cases = {
      {"malformed", "{ damaged"},
      {"cut to half", whole.substr(0, whole.size() / 2)},
      {"unknown member", R"({"version": 1, "devices": {}, "extra": 1})"},
  };
  for (const auto& c : cases) {
    write_text(known(), c.text);
    events_.clear();
    // The verdict starts from another value, so reading unknown afterwards proves that the check
    // set it. The lists are emptied for the same reason.
    app_.verdict = kKeyNew;
    app_.lists = {};
    for (int offer = 0; offer < 3; ++offer) {
      EXPECT_EQ(check(proof(key_text('t'))).kind, SupporterKeyCheck::Kind::Proceed) << c.name;
      EXPECT_FALSE(app_.prompt) << c.name;
      EXPECT_EQ(app_.verdict, kKeyUnknown) << c.name;
      EXPECT_TRUE(app_.lists.trust_unreadable) << c.name;
    }
    // Each of the three offers reports the store once, and no event about the key itself is mixed
    // in.
    EXPECT_EQ(events_.take(), std::vector<std::string>(3, "device_key/store_unreadable")) << c.name;
    EXPECT_EQ(read_text(known()), c.text) << c.name;
  }
}

// The key matches the remembered one and only the save of the new last-seen
// time fails: the supporter is verified, and nobody is asked.
TEST_F(HostKeyCheck, MatchWhoseSaveFailsGoesOnWithoutAQuestion) {
  ASSERT_EQ(check(proof(key_text('s'))).kind, SupporterKeyCheck::Kind::Proceed);
  events_.clear();
  ::chmod(folder_.c_str(), 0750);  // readable documents, but no private write
  // The key can be compared because the document is still readable. The failed write concerns only
  // the time, which says nothing about trust.
  const auto r = check(proof(key_text('s')));
  ::chmod(folder_.c_str(), 0700);
  EXPECT_EQ(r.kind, SupporterKeyCheck::Kind::Proceed);
  EXPECT_EQ(app_.verdict, kKeyVerified);
  EXPECT_FALSE(app_.prompt);
  EXPECT_EQ(events_.take(), std::vector<std::string>{"device_key/key_match"});
  // A changed key whose record cannot be saved is still a question.
  ::chmod(folder_.c_str(), 0750);
  // The question needs only the stored key, which can be read. Skipping it because of the failed
  // save would let an unknown key pass.
  EXPECT_EQ(check(proof(key_text('t'))).kind, SupporterKeyCheck::Kind::Wait);
  ::chmod(folder_.c_str(), 0700);
  EXPECT_TRUE(app_.prompt);
}

// An identifier the document could not hold is refused before anything is
// written, so the store stays readable.
TEST_F(TrustTest, OverlongIdentifierIsRefusedBeforeWriting) {
  ASSERT_EQ(
      record_device_key(known(), "supporter a", KeySide::Supporter, key_text('a'), "A", 1, false)
          .kind,
      KeyRecordOutcome::Kind::New);
  const std::string before = read_text(known());
  // The limit is 2400 characters: 2401 and 5000 fail as Invalid, and 2400 is stored further down.
  // A longer identifier on disk would cost every other entry, since the reader refuses whole
  // documents.
  for (std::size_t size : {std::size_t{2401}, std::size_t{5000}}) {
    const auto r = record_device_key(known(), std::string(size, 'x'), KeySide::Supporter,
                                     key_text('b'), "B", 2, false);
    EXPECT_EQ(r.kind, KeyRecordOutcome::Kind::Failed) << size;
    EXPECT_EQ(r.failure, KeyRecordOutcome::Failure::Invalid) << size;
  }
  EXPECT_EQ(read_text(known()), before);
  ASSERT_TRUE(load_known_devices(known()));
  EXPECT_EQ(record_device_key(known(), std::string(2400, 'x'), KeySide::Supporter, key_text('b'),
                              "B", 2, false)
                .kind,
            KeyRecordOutcome::Kind::New);
  EXPECT_EQ(load_known_devices(known())->devices.size(), 2u);
}

TEST_F(HostKeyCheck, CodeGrantApprovesOnlyTheRememberedKey) {
  const std::string granted = key_text('g');
  // A missing proof normally goes on unchecked. With a required key it is refused, because nothing
  // shows that the caller holds the granted key.
  EXPECT_EQ(check(DevkeyProof{}, granted).text, kGrantKeyMismatchText);
  EXPECT_EQ(check(proof(key_text('h')), granted).text, kGrantKeyMismatchText);
  EXPECT_EQ(check(proof(granted), granted).kind, SupporterKeyCheck::Kind::Proceed);
  EXPECT_EQ(events_.count("device_key/grant_key_mismatch"), 2u);
  // The rule holds for a session that makes no key check (no link, no folder).
  KeyChangeSlot no_folder;
  const SessionLink linked{&app_, "peer-1"};
  struct Case {
    KeyChangeSlot* slot;
    std::optional<SessionLink> link;
  };
  // In both cases there is nothing to compare with or to publish to, and the required key is still
  // enforced. Without a required key, the last expectation, the session simply goes on.
  for (const Case& c : {Case{&no_folder, linked}, Case{&slot_, std::nullopt}}) {
    EXPECT_EQ(
        verify_supporter_key(*c.slot, context(), proof(key_text('h')), c.link, granted, clock_)
            .text,
        kGrantKeyMismatchText);
    EXPECT_EQ(verify_supporter_key(*c.slot, context(), DevkeyProof{}, c.link, granted, clock_).text,
              kGrantKeyMismatchText);
    EXPECT_EQ(
        verify_supporter_key(*c.slot, context(), proof(granted), c.link, granted, clock_).kind,
        SupporterKeyCheck::Kind::Proceed);
    EXPECT_EQ(
        verify_supporter_key(*c.slot, context(), DevkeyProof{}, c.link, std::nullopt, clock_).kind,
        SupporterKeyCheck::Kind::Proceed);
  }
}

// ---- pins

TEST_F(TrustTest, PinsTrustOnFirstUseAndRefuseAChangedKey) {
  const auto path = std::optional<fs::path>(pins());
  // Looking up only compares. With no pin stored it succeeds and does not create the document;
  // only pin_peer_identity writes.
  EXPECT_TRUE(lookup_peer_pin(path, context()));
  EXPECT_FALSE(fs::exists(pins()));
  EXPECT_TRUE(pin_peer_identity(path, context()));
  EXPECT_TRUE(fs::exists(pins()));
  EXPECT_TRUE(lookup_peer_pin(path, context()));
  EXPECT_TRUE(pin_peer_identity(path, context()));
  auto changed = context();
  changed.device_key = key_text('X');
  EXPECT_EQ(lookup_peer_pin(path, changed).error(), PinRefusal::Changed);
  EXPECT_EQ(pin_peer_identity(path, changed).error(), PinRefusal::Changed);
  // The lookup and the pin attempt each report the refusal, and each under both event names, which
  // gives two of each.
  EXPECT_EQ(events_.count("peer_identity/peer_key_changed"), 2u);
  EXPECT_EQ(events_.count("device_key/key_changed"), 2u);
  // Another origin, same device identifier: a pin of its own.
  auto other = changed;
  // Pins are kept per origin and device. The key refused a moment ago is therefore a first sight
  // under the other origin.
  other.origin = "https://other.example";
  EXPECT_TRUE(pin_peer_identity(path, other));
  EXPECT_EQ(load_peer_pins(pins())->devices.size(), 2u);
  // Forgetting the host removes its pin and its known-device entry; the next attempt pins anew.
  EXPECT_EQ(check_known_device(path, context(), "H"), kKeyNew);
  FakeApp app;
  ASSERT_TRUE(apply_device_trust_action(app, folder_, Forget{"host https://svc.example dev-9"}));
  // This key was refused before the Forget. That it is accepted now shows the old pin is gone and
  // not only the known-device entry.
  EXPECT_TRUE(pin_peer_identity(path, changed));
  EXPECT_FALSE(load_known_devices(known())->devices.contains("host https://svc.example dev-9"));
  // Forgetting an unknown identifier writes nothing.
  const auto before = fs::last_write_time(known());
  ASSERT_TRUE(apply_device_trust_action(app, folder_, Forget{"host nowhere"}));
  EXPECT_EQ(fs::last_write_time(known()), before);
  // Without a path nothing is touched.
  EXPECT_TRUE(pin_peer_identity(std::nullopt, changed));
}

TEST_F(TrustTest, DamagedPinsRefuseEveryAttempt) {
  const auto path = std::optional<fs::path>(pins());
  const std::string k = key_text('p');
  // The cases are a wrong version, an unknown member, an identifier of 2201 characters and a key
  // of 42. Each one spoils the whole document.
  const std::string cases[] = {
      R"({"version":2,"devices":{}})",
      R"({"version":1,"devices":{},"x":1})",
      R"({"version":1,"devices":{")" + std::string(2201, 'i') + R"(":")" + k + R"("}})",
      R"({"version":1,"devices":{"a":")" + k.substr(1) + R"("}})",
  };
  for (const auto& text : cases) {
    write_text(pins(), text);
    EXPECT_EQ(lookup_peer_pin(path, context()).error(), PinRefusal::Unreadable) << text;
    // Pinning must not start over with a fresh document, because that would accept any key for
    // hosts already pinned.
    EXPECT_EQ(pin_peer_identity(path, context()).error(), PinRefusal::Unreadable) << text;
    EXPECT_EQ(read_text(pins()), text) << "the damaged file stays in place";
  }
  EXPECT_EQ(unpin_peer_key(pins(), "x").error(), pin_refusal_text(PinRefusal::Unreadable));
  // Four documents with a lookup and a pin attempt each give eight events. The unpin call above
  // adds none.
  EXPECT_EQ(events_.count("peer_identity/peer_pins_unreadable"), 8u);
}

TEST_F(TrustTest, TrustListRowsAndOrder) {
  KnownStore store;
  store.devices["host https://s d1"] =
      KnownEntry{KeySide::Host, key_text('a'), "Ofis · 123 456 789", 1, 10};
  store.devices["host https://s d2"] = KnownEntry{KeySide::Host, key_text('b'), "", 1, 30};
  // The account in this identifier is guest_desktop, which many callers share, so the row offers
  // the key for blocking and not the account.
  store.devices["supporter https://s o guest_desktop d"] =
      KnownEntry{KeySide::Supporter, key_text('c'), "G", 1, 10};
  store.devices["supporter short"] = KnownEntry{KeySide::Supporter, key_text('d'), "S", 1, 20};
  ASSERT_TRUE(save_known_devices(known(), store));
  FakeApp app;
  refresh_trust_lists(app, folder_);
  const auto& rows = app.lists.known_devices;
  // Rows are sorted by last_seen, newest first: 30, 20, 10, 10.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].id, "host https://s d2");
  EXPECT_EQ(rows[0].name, "Adsız cihaz");
  EXPECT_EQ(rows[1].id, "supporter short");
  // The identifier has too few parts to name an account, so the row offers nothing to block.
  EXPECT_EQ(rows[1].block_key, std::nullopt);
  EXPECT_EQ(rows[2].id, "host https://s d1");  // equal times keep identifier order
  // The code is taken from the end of the stored name, with the spaces between its digits removed.
  EXPECT_EQ(rows[2].code, "123456789");
  EXPECT_EQ(rows[2].block_key, "key:" + key_text('a'));
  EXPECT_EQ(rows[3].block_key, "key:" + key_text('c'));
  EXPECT_FALSE(app.lists.trust_unreadable);
  // Five groups of four digits and four spaces make 24 characters.
  EXPECT_EQ(device_key_fingerprint(key_text('a')).size(), 24u);
  // These are the first ten bytes of the well-known SHA-256 digest of "abc", so the fingerprint
  // hashes the text as given and does not decode it first.
  EXPECT_EQ(device_key_fingerprint("abc"), "BA78 16BF 8F01 CFEA 4141");
}

}  // namespace
}  // namespace ostrel::local_stores::test
