/*
 * Checks the unattended grants, which let a supporter in without a person approving, and the short
 * re-entry permission. A grant store is opened by taking the folder lock and handing it to
 * start_grant_store, which reads unattended.json and leaves a running marker until a clean stop.
 * Changes go through GrantRuntime, which saves the list and publishes it to the fake app; after a
 * failed save, approvals stay off until a save succeeds. Re-entry needs no store: store_reentry
 * writes one file, and consume_reentry checks it against a request and uses it up. Folder
 * permissions are changed on purpose to make saves fail.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ostrel/local_stores/known_devices.hpp"
#include "ostrel/local_stores/reentry.hpp"
#include "ostrel/local_stores/trust_actions.hpp"
#include "ostrel/local_stores/unattended.hpp"
#include "test_support.hpp"

namespace ostrel::local_stores::test {
namespace {

using namespace std::chrono_literals;
using C = Capability;

class GrantTest : public StoreTest {
 protected:
  // Opens the store the way a process start does. The lock moves into start_grant_store, so a
  // second call in the same test works only after the earlier store is gone. The runtime points at
  // the fixture's app_, where the tests read what was published, and any start-up notice is kept
  // in notice_.
  GrantRuntime started() {
    auto lock = try_grant_lock(folder_);
    EXPECT_TRUE(lock) << (lock ? "" : lock.error().text());
    auto start = start_grant_store(folder_, std::move(*lock));
    EXPECT_TRUE(start) << (start ? "" : start.error().text);
    GrantRuntime rt;
    rt.app = &app_;
    rt.store = std::move(start->store);
    notice_ = start->notice;
    return rt;
  }
  // Builds the grant of an account: without a code viewer, an approval by it requires no key.
  static Grant grant(std::string subject, CapabilityList caps, std::uint64_t at = 5) {
    return Grant{std::move(subject), std::move(caps), at, std::nullopt};
  }
  FakeApp app_;
  std::optional<std::string> notice_;
};

TEST_F(GrantTest, DocumentRoundTripsInItsExactForm) {
  // Covers the three shapes of a grant: an account, a code supporter with a key and one without.
  // In the file a missing key is left out and not written as null, and the order of the fields is
  // part of the expected form.
  std::vector<Grant> grants = {
      grant("alice", {C::ViewScreen, C::ControlInput}, 7),
      Grant{"code:" + key_text('k'), {C::ReadFiles}, 9, CodeViewer{"Destek", key_text('k')}},
      Grant{"code:" + key_text('m'), {C::ViewScreen}, 9, CodeViewer{"NoKey", std::nullopt}},
  };
  ASSERT_TRUE(save_unattended_grants(folder_, grants));
  EXPECT_EQ(
      read_text(folder_ / "unattended.json"),
      R"({"version":1,"grants":[{"controller_id":"alice","capabilities":["view_screen","control_input"],"created_at":7},)"
      R"({"controller_id":"code:)" +
          key_text('k') +
          R"(","capabilities":["read_files"],"created_at":9,"code_viewer":{"name":"Destek","key":")" +
          key_text('k') +
          R"("}},)"
          R"({"controller_id":"code:)" +
          key_text('m') +
          R"(","capabilities":["view_screen"],"created_at":9,"code_viewer":{"name":"NoKey"}}]})");
  auto loaded = load_unattended_grants(folder_);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, grants);
  // Saving must also leave the file with private access, not just with the right content.
  EXPECT_TRUE(platform::check_private_acl_plain(folder_ / "unattended.json", false));
}

TEST_F(GrantTest, LoadRefusesWhatTheDocumentRefuses) {
  const std::string g = R"({"controller_id":"a","capabilities":["view_screen"],"created_at":1})";
  // Each document differs from a valid one in a single point. The set with only control_input is
  // refused because that right needs view_screen beside it, and a repeated right is refused
  // instead of being merged.
  struct Case {
    std::string text, error;
  } cases[] = {
      {R"({"version":2,"grants":[]})", "unsupported unattended grant file"},
      {R"({"version":1,"grants":[{"controller_id":"a","capabilities":["view_screen"],"created_at":1,"x":1}]})",
       "unknown"},
      {R"({"version":1,"grants":[)" + g + "],\"grants\":[]}", "duplicate"},
      {R"({"version":1,"grants":[{"controller_id":"a","capabilities":["view_screen","view_screen"],"created_at":1}]})",
       "invalid requested permissions"},
      {R"({"version":1,"grants":[{"controller_id":"a","capabilities":["control_input"],"created_at":1}]})",
       "invalid requested permissions"},
      {R"({"version":1,"grants":[{"controller_id":"a","capabilities":[7],"created_at":1}]})", ""},
      {R"({"version":1,"grants":[{"controller_id":"","capabilities":["view_screen"],"created_at":1}]})",
       "invalid controller identifier in grant"},
      {R"({"version":1,"grants":[{"controller_id":"a","capabilities":["view_screen"],"created_at":1,"code_viewer":{"name":")" +
           std::string(513, 'n') + R"("}}]})",
       "invalid code supporter in grant"},
  };
  for (const auto& c : cases) {
    write_text(folder_ / "unattended.json", c.text);
    auto r = load_unattended_grants(folder_);
    ASSERT_FALSE(r) << c.text;
    // Searching for an empty text always succeeds, so the case with the number 7 only demands that
    // loading fails, whatever the message.
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
  }
  std::string many = R"({"version":1,"grants":[)";
  // 33 grants are one more than the store takes, and they give the same error as an unknown
  // version.
  for (int i = 0; i < 33; ++i) {
    many += (i ? "," : "") + g;
  }
  write_text(folder_ / "unattended.json", many + "]}");
  EXPECT_EQ(load_unattended_grants(folder_).error(), "unsupported unattended grant file");
  std::string big = R"({"version":1,"grants":[]})";
  // Padding with spaces keeps the JSON valid, so only the size of 65537 bytes can cause the error.
  big.append(65537 - big.size(), ' ');
  write_text(folder_ / "unattended.json", big);
  EXPECT_EQ(load_unattended_grants(folder_).error(),
            "unattended grant file must be a small regular file");
  fs::remove(folder_ / "unattended.json");
  // A directory under the file's name gets the same error as a file that is too large.
  fs::create_directory(folder_ / "unattended.json");
  EXPECT_EQ(load_unattended_grants(folder_).error(),
            "unattended grant file must be a small regular file");
  fs::remove(folder_ / "unattended.json");
  // A missing file means an empty list and no error; otherwise a first start could not succeed.
  EXPECT_TRUE(load_unattended_grants(folder_)->empty());
}

TEST_F(GrantTest, StartUpFailsOnADamagedDocumentAndLeavesIt) {
  write_text(folder_ / "unattended.json", R"({"version":2,"grants":[]})");
  auto lock = try_grant_lock(folder_);
  ASSERT_TRUE(lock);
  auto start = start_grant_store(folder_, std::move(*lock));
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error().text, kGrantsUnreadableUser);
  EXPECT_EQ(start.error().detail, "unsupported unattended grant file");
  // The damaged document stays byte for byte, so a failed start destroys no grants.
  EXPECT_EQ(read_text(folder_ / "unattended.json"), R"({"version":2,"grants":[]})");
  // A marker left by the failed start would make the next one drop all grants, as after an unclean
  // end.
  EXPECT_FALSE(fs::exists(folder_ / ".unattended.running"));
}

TEST_F(GrantTest, LeftoverMarkerDropsAllGrants) {
  {
    // Leaving this block destroys the runtime and frees the lock, but only a stop deletes the
    // marker.
    auto rt = started();
    EXPECT_EQ(read_text(folder_ / ".unattended.running"), "unattended grants are in use\n");
    ASSERT_TRUE(add_unattended_grant(rt, grant("alice", {C::ViewScreen})));
    // The process ends without a stop: the marker stays.
  }
  auto rt = started();
  EXPECT_EQ(notice_, kMarkerLeftNotice);
  EXPECT_TRUE(rt.store->grants.empty());
  // The emptied list has already been written, so the store counts as saved and new grants can be
  // added at once.
  EXPECT_TRUE(rt.store->saved);
  EXPECT_EQ(read_text(folder_ / "unattended.json"), R"({"version":1,"grants":[]})");
  EXPECT_FALSE(approve_by_grant(rt, PendingRequest{"s", "alice", "", {0}, 0}));
  // A clean stop deletes the marker; the next start keeps the grants.
  ASSERT_TRUE(add_unattended_grant(rt, grant("bob", {C::ViewScreen})));
  ASSERT_TRUE(stop_grant_store(*rt.store));
  EXPECT_FALSE(fs::exists(folder_ / ".unattended.running"));
  // The lock is exclusive, so the old store has to go before the folder can be opened again.
  rt.store.reset();
  auto again = started();
  EXPECT_FALSE(notice_);
  EXPECT_EQ(again.store->grants.size(), 1u);
}

TEST_F(GrantTest, TheRuntimesStopSavesAndReleasesTheLock) {
  auto rt = started();
  rt.device_key_loaded = true;
  ASSERT_TRUE(add_unattended_grant(rt, grant("alice", {C::ViewScreen})));
  // Adding a grant also carries the runtime's device_key_loaded over to the app.
  EXPECT_TRUE(app_.device_key_loaded);
  // Closing does the whole shutdown: it stops the store, which removes the marker, and then drops
  // it from the runtime.
  ASSERT_TRUE(close_grant_runtime(rt));
  EXPECT_FALSE(rt.store);
  EXPECT_FALSE(fs::exists(folder_ / ".unattended.running"));
  // The lock went with the store: the next start finds the folder free.
  EXPECT_TRUE(try_grant_lock(folder_));
  // Without a store the stop has nothing to do.
  EXPECT_TRUE(close_grant_runtime(rt));
}

TEST_F(GrantTest, MarkerMustBeARegularFile) {
  // The lock can still be taken, as only start_grant_store looks at the marker.
  fs::create_directory(folder_ / ".unattended.running");
  auto lock = try_grant_lock(folder_);
  ASSERT_TRUE(lock);
  EXPECT_EQ(start_grant_store(folder_, std::move(*lock)).error().text,
            "unattended running marker must be a regular file");
}

TEST_F(GrantTest, LockIsExclusive) {
  auto first = try_grant_lock(folder_);
  ASSERT_TRUE(first);
  // flock locks belong to the open file: a second open in this process conflicts too.
  auto second = try_grant_lock(folder_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), kAlreadyRunning);
  int sleeps = 0;
  // The sleep callback moves the fake clock itself, so the wait takes no real time and still
  // reaches its deadline.
  auto waited = acquire_grant_lock(folder_, clock_, [&](std::chrono::milliseconds d) {
    EXPECT_EQ(d, 250ms);
    ++sleeps;
    clock_.advance(d);
  });
  EXPECT_FALSE(waited);
  // 32 sleeps of 250 ms are 8 s, after which the attempt gives up.
  EXPECT_EQ(sleeps, 32);
  // Overwriting the result with an error destroys the lock it held, which frees the folder.
  first = make_unexpected(StoreError::text("released"));
  EXPECT_TRUE(try_grant_lock(folder_));
}

TEST_F(GrantTest, UpsertReplacesInPlaceAndRefusesA33rdSubject) {
  auto rt = started();
  for (int i = 0; i < 32; ++i) {
    ASSERT_TRUE(add_unattended_grant(rt, grant("user" + std::to_string(i), {C::ViewScreen})));
  }
  // Replacing a subject works even with all 32 places taken, because the count does not grow. The
  // entry keeps position 5, and its rights and time are replaced, not merged.
  EXPECT_TRUE(add_unattended_grant(rt, grant("user5", {C::ReadFiles}, 99)));
  EXPECT_EQ(rt.store->grants[5].created_at, 99u);
  EXPECT_EQ(rt.store->grants[5].capabilities, CapabilityList{C::ReadFiles});
  EXPECT_EQ(add_unattended_grant(rt, grant("user32", {C::ViewScreen})).error().text,
            kTooManyGrantsUser);
  EXPECT_EQ(rt.store->grants.size(), 32u);
  // A refused grant leaves the list alone but is still recorded as an event.
  EXPECT_EQ(events_.count("unattended_grant/grant_failed"), 1u);
  ASSERT_EQ(app_.rows.size(), 32u);
  // The published row follows the replacement too; it carries rights as numbers, with 4 for
  // ReadFiles.
  EXPECT_EQ(app_.rows[5].capabilities, std::vector<std::uint8_t>{4});
  // Removing a subject without a grant writes nothing and still records the removal.
  const auto before = fs::last_write_time(folder_ / "unattended.json");
  EXPECT_TRUE(remove_unattended_grant(rt, "nobody"));
  EXPECT_EQ(fs::last_write_time(folder_ / "unattended.json"), before);
  EXPECT_EQ(events_.count("unattended_grant/grant_removed"), 1u);
}

TEST_F(GrantTest, EditingRightsFollowsTheSetRules) {
  auto rt = started();
  ASSERT_TRUE(add_unattended_grant(rt, grant("alice", {C::ViewScreen, C::ControlInput})));
  ASSERT_TRUE(add_unattended_grant(rt, grant("bob", {C::ReadFiles})));
  // The last argument chooses between adding (true) and taking away (false). View_screen cannot go
  // while control_input stays, so the set remains as it was, and the call still succeeds.
  EXPECT_TRUE(update_unattended_grant(rt, "alice", {C::ViewScreen}, false));
  EXPECT_EQ(rt.store->grants[0].capabilities, (CapabilityList{C::ViewScreen, C::ControlInput}));
  // Adding control_input to a set without view_screen brings view_screen in as well, since the one
  // is not valid without the other.
  EXPECT_TRUE(update_unattended_grant(rt, "bob", {C::ControlInput}, true));
  EXPECT_EQ(rt.store->grants[1].capabilities,
            (CapabilityList{C::ViewScreen, C::ControlInput, C::ReadFiles}));
  EXPECT_EQ(*load_unattended_grants(folder_), rt.store->grants);
}

TEST_F(GrantTest, AutomaticApprovalCoversOnlyGrantedRights) {
  auto rt = started();
  ASSERT_TRUE(add_unattended_grant(rt, grant("alice", {C::ViewScreen, C::ReadFiles})));
  // The request asks for rights 0 and 1, view_screen and control_input, while the grant holds
  // view_screen and read_files. Only the common right is approved.
  auto ok = approve_by_grant(rt, PendingRequest{"s1", "alice", "", {0, 1}, 0});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->capabilities, CapabilityList{C::ViewScreen});
  EXPECT_FALSE(ok->required_key);
  // With no right in common the request is refused, not approved with an empty set.
  EXPECT_FALSE(approve_by_grant(rt, PendingRequest{"s2", "alice", "", {2}, 0}));
  EXPECT_FALSE(approve_by_grant(rt, PendingRequest{"s3", "carol", "", {0}, 0}));
  // After a failed save automatic access is off; a successful retry turns it on again.
  fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read);  // no longer private
  // The save fails because the folder is no longer private, but bob's grant stays in memory for a
  // later retry.
  EXPECT_FALSE(add_unattended_grant(rt, grant("bob", {C::ViewScreen})));
  EXPECT_FALSE(rt.store->saved);
  EXPECT_TRUE(app_.automatic_access_off);
  // Alice's grant is still in the list; the unsaved state alone blocks the approval.
  EXPECT_FALSE(approve_by_grant(rt, PendingRequest{"s4", "alice", "", {0}, 0}));
  // Stopping is refused as long as the list in memory has not reached the disk.
  EXPECT_EQ(stop_grant_store(*rt.store).error(), kStopUnsavedError);
  fs::permissions(folder_, fs::perms::owner_all);
  ASSERT_TRUE(save_and_publish_grants(rt));
  EXPECT_FALSE(app_.automatic_access_off);
  EXPECT_TRUE(approve_by_grant(rt, PendingRequest{"s5", "alice", "", {0}, 0}));
  // Two grants in the file show that the retry also wrote bob's, which the failed call had left in
  // memory.
  EXPECT_EQ(load_unattended_grants(folder_)->size(), 2u);
}

// The failures of the runtime keep their cause: the start-up's reading
// error, the save error of a removal and of a retry; the notice of a failed
// update or refresh carries the cause when that is a catalogue text.
TEST_F(GrantTest, FailuresCarryTheirCause) {
  write_text(folder_ / "unattended.json", R"({"version":1,"grants":[],"x":1})");
  auto lock = try_grant_lock(folder_);
  ASSERT_TRUE(lock);
  auto opened = start_grant_store(folder_, std::move(*lock));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text, kGrantsUnreadableUser);
  // The detail names the unknown key "x", so the cause is not lost behind the general text for the
  // user.
  EXPECT_NE(opened.error().detail.find("x"), std::string::npos) << opened.error().detail;
  EXPECT_EQ(error_detail_text(opened.error()), opened.error().detail);
  // A failed start leaves the damaged file in place, so it has to be removed before started() can
  // succeed.
  fs::remove(folder_ / "unattended.json");

  auto rt = started();
  ASSERT_TRUE(add_unattended_grant(rt, grant("alice", {C::ViewScreen, C::ControlInput})));
  ASSERT_TRUE(add_unattended_grant(rt, grant("bob", {C::ViewScreen})));
  fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read);  // no longer private
  auto removed = remove_unattended_grant(rt, "bob");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().text, kGrantsNotSavedUser);
  EXPECT_FALSE(removed.error().detail.empty());
  auto retried = save_and_publish_grants(rt);
  ASSERT_FALSE(retried);
  EXPECT_EQ(retried.error().text, kGrantsNotSavedUser);
  // The retry hits the same folder permissions, so its detail must equal that of the removal.
  EXPECT_EQ(retried.error().detail, removed.error().detail);
  fs::permissions(folder_, fs::perms::owner_all);
  ASSERT_TRUE(save_and_publish_grants(rt));
  // A technical cause is not shown in the notice; a catalogue text is.
  fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read);
  EXPECT_FALSE(update_unattended_grant(rt, "alice", {C::ReadFiles}, true));
  EXPECT_EQ(app_.notice, kGrantSaveFailedNotice);
  fs::permissions(folder_, fs::perms::owner_all);
  EXPECT_EQ(append_catalogued_detail(kGrantSaveFailedNotice, kTooManyGrantsUser),
            std::string(kGrantSaveFailedNotice) + ": " + std::string(kTooManyGrantsUser));
  EXPECT_EQ(append_catalogued_detail(kGrantSaveFailedNotice, "Permission denied"),
            kGrantSaveFailedNotice);
  // Without a detail, the error's own text is used instead.
  EXPECT_EQ(error_detail_text(GrantError{std::string(kTooManyGrantsUser), {}}), kTooManyGrantsUser);
}

TEST_F(GrantTest, CodeGrantRecordsTheKeyItRequires) {
  auto rt = started();
  const std::string key = key_text('c');
  // Without a remembered key a code supporter has no subject.
  EXPECT_FALSE(consent_request_grant_subject(PendingRequest{"s0", "guest_desktop", "G", {0}, 0}));
  // The key is remembered under the session id, which is how the subject and the code viewer for
  // "s1" find it below; "s0" had none.
  remember_code_viewer_key("s1", key, now() + 60);
  const PendingRequest request{"s1", "guest_desktop", "G", {0}, now() + 60};
  const auto subject = consent_request_grant_subject(request);
  // The subject is built from the key and not from guest_desktop, so a grant belongs to one key
  // and not to everyone using that controller id.
  ASSERT_EQ(subject, "code:" + key);
  ASSERT_TRUE(add_unattended_grant(
      rt,
      Grant{*subject, {C::ViewScreen}, now(), code_viewer_for_offer("guest_desktop", "G", "s1")}));
  EXPECT_EQ(rt.store->grants[0].code_viewer->key, key);
  auto approval = approve_by_grant(rt, request);
  ASSERT_TRUE(approval);
  // The approval hands on the key it depends on, so that the session can be checked against it
  // later.
  EXPECT_EQ(approval->required_key, key);
  // The session of that approval goes on only with a valid proof of exactly that key.
  app_.session = ActiveHostSession{"s1", "guest_desktop", "G", key, {0}, {}};
  KeyChangeSlot slot;
  slot.folder = folder_;
  const PeerContext ctx{"https://svc", "org", "guest_desktop", "dev", key_text('H')};
  // Checks one proof against the key the approval requires; only the proof changes between the
  // calls.
  auto check = [&](DevkeyProof proof) {
    return verify_supporter_key(slot, ctx, proof, SessionLink{&app_, "s1"}, approval->required_key,
                                clock_);
  };
  // A proof that is not valid and a valid proof of another key are refused with the same text.
  EXPECT_EQ(check(DevkeyProof{}).text, kGrantKeyMismatchText);
  EXPECT_EQ(check(DevkeyProof{DevkeyProof::State::Valid, key_text('o'), "d"}).text,
            kGrantKeyMismatchText);
  EXPECT_EQ(check(DevkeyProof{DevkeyProof::State::Valid, key, "d"}).kind,
            SupporterKeyCheck::Kind::Proceed);
  // An account's grant requires no key.
  ASSERT_TRUE(add_unattended_grant(rt, grant("acct", {C::ViewScreen})));
  EXPECT_FALSE(approve_by_grant(rt, PendingRequest{"s9", "acct", "", {0}, 0})->required_key);
  // A block by that key removes the grant; grants of accounts never match.
  EXPECT_TRUE(grant_matches_block(std::nullopt, "key:" + key, rt.store->grants[0]));
  // The names are equal here and still do not match, so a block of an account leaves that
  // account's grant in place.
  EXPECT_FALSE(
      grant_matches_block(std::string("alice"), "account:alice", grant("alice", {C::ViewScreen})));
}

TEST_F(GrantTest, PausingAndWithdrawingDuringASession) {
  auto rt = started();
  ASSERT_TRUE(
      add_unattended_grant(rt, grant("alice", {C::ViewScreen, C::ControlInput, C::ReadFiles})));
  // The session has rights 0, 1 and 4, of which 4, read_files, is paused.
  app_.session = ActiveHostSession{"sess", "alice", "", std::nullopt, {0, 1, 4}, {4}};
  rt.session_approved = CapabilityList{C::ViewScreen, C::ControlInput, C::ReadFiles};
  rt.lease_verified = true;
  // A paused right leaves the grant.
  refresh_session_grant(rt, std::nullopt);
  EXPECT_EQ(rt.store->grants[0].capabilities, (CapabilityList{C::ViewScreen, C::ControlInput}));
  EXPECT_TRUE(update_unattended_grant(rt, "alice", {C::ControlInput}, false));
  ASSERT_EQ(app_.paused_calls.size(), 1u);
  // The running session is narrowed together with the grant: without control_input and the paused
  // read_files, only right 0 is left.
  EXPECT_EQ(app_.paused_calls[0].new_set, std::vector<std::uint8_t>{0});
  EXPECT_TRUE(rt.session_grant_active);
  ASSERT_TRUE(grant_from_current_session(rt, std::nullopt)->eligible);
  EXPECT_TRUE(remove_unattended_grant(rt, "alice"));
  EXPECT_TRUE(rt.grant_withdrawn);
  // The session still runs with its approved rights, but after a withdrawal it can no longer be
  // turned into a grant.
  EXPECT_FALSE(grant_from_current_session(rt, std::nullopt)->eligible);
  // Naming a session other than the current one gives no result at all, unlike the ineligible
  // answer above.
  EXPECT_FALSE(grant_from_current_session(rt, std::string("other")));
}

TEST(CapabilitySets, TextAndEditorRules) {
  // The result comes in the fixed order of the rights, not in the order of the text.
  EXPECT_EQ(parse_capability_csv("control_input,view_screen"),
            (CapabilityList{C::ViewScreen, C::ControlInput}));
  // The trailing comma leaves an empty item, which is refused and not skipped.
  EXPECT_FALSE(parse_capability_csv("view_screen,"));
  EXPECT_FALSE(parse_capability_csv(""));
  EXPECT_EQ(parse_capability_csv("control_input").error(), kInvalidPermissions);
  EXPECT_EQ(parse_capability_csv("view_screen,view_screen").error(), kInvalidPermissions);
  // Filters the first list by the second and keeps repeats; it does not turn the request into a
  // set.
  EXPECT_EQ(covered_capabilities({C::ViewScreen, C::ControlInput, C::ViewScreen}, {C::ViewScreen}),
            (CapabilityList{C::ViewScreen, C::ViewScreen}));
  EXPECT_EQ(edit_grant_capabilities({C::ReadFiles}, {C::ControlInput}, true),
            (CapabilityList{C::ViewScreen, C::ControlInput, C::ReadFiles}));
  // No value means there is nothing to change: view_screen has to stay as long as control_input
  // does.
  EXPECT_EQ(edit_grant_capabilities({C::ViewScreen, C::ControlInput}, {C::ViewScreen}, false),
            std::nullopt);
  EXPECT_EQ(send_offer_decline(nullptr, "s").error(), "sunucuya henüz bağlanılmadı");
}

TEST_F(GrantTest, NoStoreRefusesEverything) {
  // A runtime without a store has to answer each call with an error or a refusal.
  GrantRuntime rt;
  rt.app = &app_;
  EXPECT_EQ(add_unattended_grant(rt, grant("a", {C::ViewScreen})).error().text, kStoreNotReady);
  EXPECT_EQ(remove_unattended_grant(rt, "a").error().text, kStoreNotReady);
  EXPECT_EQ(save_and_publish_grants(rt).error().text, kStoreNotReady);
  EXPECT_FALSE(approve_by_grant(rt, PendingRequest{"s", "a", "", {0}, 0}));
  // Unlike a refused 33rd subject, a call without a store records no event.
  EXPECT_TRUE(events_.take().empty());
}

// ---- re-entry

class ReentryTest : public StoreTest {
 protected:
  // Asks for one right more than the stored permissions hold, so what consume() returns is limited
  // by the file.
  PendingRequest request(std::string controller = "alice") {
    return PendingRequest{"s1", std::move(controller), "", {0, 1, 8}, 0};
  }
  // Passes the server clock's time, which is what the expiry in the file is compared with.
  std::optional<CapabilityList> consume(std::string device = "dev-1") {
    return consume_reentry(folder_, request(), device, server_clock_now_secs());
  }
};

TEST_F(ReentryTest, WindowIs600Seconds) {
  // The right to restart is taken out before storing, so a re-entry does not carry it.
  const auto granted =
      capabilities_without_restart({C::ViewScreen, C::ControlInput, C::RestartDevice});
  ASSERT_TRUE(store_reentry(folder_, "alice", "dev-1", granted, now()));
  EXPECT_EQ(
      read_text(folder_ / "reentry.json"),
      R"({"version":1,"controller_id":"alice","device_id":"dev-1","capabilities":["view_screen","control_input"],"expires_at":)" +
          std::to_string(now() + 600) + "}");
  // One second before the end of the 600 s the permission still works.
  clock_.advance(599s);
  EXPECT_EQ(consume(), (CapabilityList{C::ViewScreen, C::ControlInput}));
  // Using the permission deletes its file, which is why the second attempt below fails.
  EXPECT_FALSE(fs::exists(folder_ / "reentry.json"));
  EXPECT_EQ(events_.count("reentry_used/ok"), 1u);
  EXPECT_FALSE(consume()) << "used once";
  ASSERT_TRUE(store_reentry(folder_, "alice", "dev-1", granted, now()));
  clock_.advance(601s);
  EXPECT_FALSE(consume());
  // A lapsed permission is deleted when it is refused.
  EXPECT_FALSE(fs::exists(folder_ / "reentry.json"));
}

TEST_F(ReentryTest, OnlyTheSameSupporterAndDevice) {
  ASSERT_TRUE(store_reentry(folder_, "alice", "dev-1", {C::ViewScreen}, now()));
  // A request from the wrong supporter or device must not delete the file, or it could use up the
  // permission of the right one.
  EXPECT_FALSE(consume_reentry(folder_, request("bob"), std::string("dev-1"), now()));
  EXPECT_FALSE(consume("dev-2"));
  EXPECT_TRUE(fs::exists(folder_ / "reentry.json"));
  // An unknown device id or an unknown time is refused as well, and again the file stays, so a
  // later attempt can still succeed.
  EXPECT_FALSE(consume_reentry(folder_, request(), std::nullopt, now()));
  EXPECT_FALSE(consume_reentry(folder_, request(), std::string("dev-1"), std::nullopt));
  EXPECT_TRUE(fs::exists(folder_ / "reentry.json"));
  EXPECT_TRUE(consume());
}

TEST_F(ReentryTest, WritingRules) {
  // guest_desktop is refused as a controller, so a supporter who joined by code gets no re-entry
  // permission.
  EXPECT_EQ(store_reentry(folder_, "guest_desktop", "dev-1", {C::ViewScreen}, now()).error(),
            kInvalidReentry);
  EXPECT_EQ(store_reentry(folder_, "", "dev-1", {C::ViewScreen}, now()).error(), kInvalidReentry);
  EXPECT_EQ(store_reentry(folder_, "alice", std::string(129, 'd'), {C::ViewScreen}, now()).error(),
            kInvalidReentry);
  // Taking out the only right leaves an empty set, which is not a valid set of rights.
  EXPECT_EQ(store_reentry(folder_, "alice", "dev-1",
                          capabilities_without_restart({C::RestartDevice}), now())
                .error(),
            kInvalidPermissions);
  // None of the refused calls may leave a file behind.
  EXPECT_FALSE(fs::exists(folder_ / "reentry.json"));
  // Without the server clock the permission has already lapsed.
  ASSERT_TRUE(store_reentry(folder_, "alice", "dev-1", {C::ViewScreen}, std::nullopt));
  // A missing time counts as 0, so the expiry is 0 + 600 = 600, long past for any real clock.
  EXPECT_NE(read_text(folder_ / "reentry.json").find("\"expires_at\":600}"), std::string::npos);
  EXPECT_FALSE(consume());
  EXPECT_FALSE(fs::exists(folder_ / "reentry.json"));
  ASSERT_TRUE(store_reentry(folder_, "alice", "dev-1", {C::ViewScreen}, UINT64_MAX - 5));
  // The sum stops at the largest 64-bit value. Wrapping around would give 594 and make the
  // permission lapse at once.
  EXPECT_NE(read_text(folder_ / "reentry.json").find("\"expires_at\":18446744073709551615}"),
            std::string::npos);
}

TEST_F(ReentryTest, DamagedPermissionsAreDeleted) {
  // The two well-formed documents expire far in the future, so they are refused for the extra key
  // and the version, not for their age. Unlike a permission for someone else, a damaged one is
  // deleted.
  const std::string cases[] = {
      std::string(5000, ' '),
      R"({"version":1,"controller_id":"alice","device_id":"dev-1","capabilities":["view_screen"],"expires_at":99999999999,"x":1})",
      R"({"version":2,"controller_id":"alice","device_id":"dev-1","capabilities":["view_screen"],"expires_at":99999999999})",
      "garbage",
  };
  for (const auto& text : cases) {
    write_text(folder_ / "reentry.json", text);
    EXPECT_FALSE(consume());
    EXPECT_FALSE(fs::exists(folder_ / "reentry.json")) << text;
  }
  fs::create_directory(folder_ / "reentry.json");
  EXPECT_FALSE(consume());
  // Even a directory in the file's place is cleared away, so it cannot block later saves.
  EXPECT_FALSE(fs::exists(folder_ / "reentry.json"));
  // A leftover temporary file does not stop the next save.
  write_text(folder_ / ".reentry.json.tmp", "stale");
  EXPECT_TRUE(store_reentry(folder_, "alice", "dev-1", {C::ViewScreen}, now()));
  // The save also gets rid of the stale temporary file, leaving only the finished permission.
  EXPECT_FALSE(fs::exists(folder_ / ".reentry.json.tmp"));
}

}  // namespace
}  // namespace ostrel::local_stores::test
