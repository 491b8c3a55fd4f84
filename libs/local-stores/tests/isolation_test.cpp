// A damaged document never costs another document its data: with every store
// written, each one in turn is damaged and used (read, recorded into,
// changed by the trust actions), and every other file stays byte for byte.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "ostrel/local_stores/account.hpp"
#include "ostrel/local_stores/favorites.hpp"
#include "ostrel/local_stores/known_devices.hpp"
#include "ostrel/local_stores/peer_pins.hpp"
#include "ostrel/local_stores/recent_peers.hpp"
#include "ostrel/local_stores/reentry.hpp"
#include "ostrel/local_stores/settings.hpp"
#include "ostrel/local_stores/trust_actions.hpp"
#include "ostrel/local_stores/unattended.hpp"
#include "test_support.hpp"

namespace ostrel::local_stores::test {
namespace {

using C = Capability;

// The fixture fills each store once, damages one document and then uses the stores together. The
// folder comes from StoreTest, so the helpers share one set of file names and the snapshots are
// comparable.
class IsolationTest : public StoreTest {
 protected:
  // ASSERT_TRUE returns from the function it stands in, which is why this helper returns void. A
  // failed step ends the helper, not the test that called it.
  void write_all() {
    FakeApp app;
    ASSERT_TRUE(apply_device_trust_action(app, folder_, Block{"account:bob", "Bob", std::nullopt}));
    ASSERT_TRUE(record_device_key(folder_ / "known-devices.json", "host o d", KeySide::Host,
                                  key_text('k'), "H", 1, false)
                    .kind == KeyRecordOutcome::Kind::New);
    // The pin made here is later looked up as "o d", the origin and the device identifier. The
    // organization and the controller are not part of that name.
    const PeerContext ctx{"o", "org", "c", "d", key_text('p')};
    ASSERT_TRUE(pin_peer_identity(folder_ / "peer-keys.json", ctx));
    ASSERT_TRUE(
        save_unattended_grants(folder_, {Grant{"alice", {C::ViewScreen}, 1, std::nullopt}}));
    ASSERT_TRUE(store_reentry(folder_, "alice", "dev", {C::ViewScreen}, now()));
    ASSERT_TRUE(save_settings(folder_, Settings{}));
    save_account(folder_ / "account.json", "e", "t");
    std::vector<RecentPeer> peers;
    record_recent_peer(peers, "123456789", "n", 1);
    save_recent_peers(folder_ / "recent-peers.json", peers);
    auto favs = load_favorites(folder_);
    ASSERT_TRUE(save_favorites(*favs, FavoriteSave{"123456789", "f"}, 1, clock_));
  }
  // Maps file name to bytes for the regular files directly in the folder. Subfolders are skipped,
  // so two snapshots differ only where a file appeared, vanished or changed.
  std::map<std::string, std::string> contents() {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(folder_)) {
      if (e.is_regular_file()) {
        out[e.path().filename().string()] = read_text(e.path());
      }
    }
    return out;
  }
  // Uses every store once.
  void exercise() {
    // The identifiers recorded here end in d2 while write_all used d, so both stores have to write
    // a new entry beside the old one and not just confirm it.
    FakeApp app;
    (void)load_blocked_devices(folder_ / "blocked-devices.json");
    (void)record_device_key(folder_ / "known-devices.json", "host o d2", KeySide::Host,
                            key_text('m'), "H2", 2, false);
    (void)pin_peer_identity(folder_ / "peer-keys.json",
                            PeerContext{"o", "org", "c", "d2", key_text('q')});
    (void)load_unattended_grants(folder_);
    (void)load_settings(folder_);
    (void)load_account(folder_ / "account.json");
    (void)load_recent_peers(folder_ / "recent-peers.json");
    (void)load_favorites(folder_);
    // Both calls go over the trust documents together. The Forget names an identifier that was
    // never recorded, so it has no entry to take out.
    refresh_trust_lists(app, folder_);
    (void)apply_device_trust_action(app, folder_, Forget{"host nobody"});
  }
};

TEST_F(IsolationTest, DamageStaysWithItsDocument) {
  const std::vector<std::string> documents = {
      "blocked-devices.json", "known-devices.json", "peer-keys.json",    "unattended.json",
      "settings.json",        "account.json",       "recent-peers.json", "favorites.json"};
  // One fixture serves all eight rounds. The folder is emptied first, so nothing a former round
  // left behind, such as a document moved aside, shows up in the next snapshot.
  for (const auto& damaged : documents) {
    for (const auto& e : fs::directory_iterator(folder_)) {
      fs::remove_all(e.path());
    }
    write_all();
    // The text starts with the byte 1, which cannot begin a JSON value. The escape ends at the
    // brace, because a brace is not a hexadecimal digit.
    write_text(folder_ / damaged, "\x01{ not json");
    // The snapshot is taken after the damage, so it holds the damaged text too, and any later
    // difference comes from exercise alone.
    const auto before = contents();
    exercise();
    const auto after = contents();
    for (const auto& [name, text] : before) {
      if (name == damaged) {
        continue;
      }
      // The stores that record into the known-devices and pins documents
      // change them by design; everything else is untouched.
      if (name == "known-devices.json" || name == "peer-keys.json") {
        // Only presence can be checked for these two, since exercise adds d2 entries to them when
        // they are readable. Their old entries are looked up further down.
        EXPECT_TRUE(after.contains(name)) << name << " lost while " << damaged << " was damaged";
        continue;
      }
      // A fatal check is needed here, because at() on the next line throws when the name is
      // missing.
      ASSERT_TRUE(after.contains(name)) << name << " lost while " << damaged << " was damaged";
      EXPECT_EQ(after.at(name), text) << name << " changed while " << damaged << " was damaged";
    }
    // The damaged trust documents stay in place for the person to see.
    if (damaged == "known-devices.json" || damaged == "peer-keys.json" ||
        damaged == "blocked-devices.json" || damaged == "unattended.json") {
      EXPECT_EQ(after.at(damaged), "\x01{ not json") << damaged;
    }
    // What the other stores hold still reads.
    if (damaged != "known-devices.json") {
      EXPECT_TRUE(load_known_devices(folder_ / "known-devices.json")->devices.contains("host o d"));
    }
    if (damaged != "peer-keys.json") {
      // The first pin must still hold the key made from p after exercise pinned d2 with the key
      // made from q.
      EXPECT_EQ(load_peer_pins(folder_ / "peer-keys.json")->devices.at("o d"), key_text('p'));
    }
    if (damaged != "unattended.json") {
      EXPECT_EQ(load_unattended_grants(folder_)->size(), 1u);
    }
    if (damaged != "account.json") {
      EXPECT_EQ(load_account(folder_ / "account.json")->token, "t");
    }
  }
}

// Four threads offer one key and four offer another for the same host. Whichever key is stored
// first, the four threads with the other one are refused, so the count is 4 in any order. This
// needs reading, comparing and writing to be one step: two threads that both found no pin could
// otherwise each have their key accepted.
TEST_F(IsolationTest, ConcurrentSessionsPinANewHostOnce) {
  const PeerContext ctx{"o", "org", "c", "d", key_text('p')};
  std::vector<std::thread> threads;
  std::atomic<int> refused{0};
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop goes on changing it. The other captures are
    // references, which hold because the threads are joined before the test returns.
    threads.emplace_back([&, i] {
      PeerContext mine = ctx;
      if (i % 2 == 1) {
        mine.device_key = key_text('x');  // a second key for the same host races the first
      }
      if (!pin_peer_identity(folder_ / "peer-keys.json", mine)) {
        ++refused;
      }
    });
  }
  // Joining first makes the counter and the document final before they are checked.
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(refused.load(), 4);
  EXPECT_EQ(load_peer_pins(folder_ / "peer-keys.json")->devices.size(), 1u);
}

}  // namespace
}  // namespace ostrel::local_stores::test
