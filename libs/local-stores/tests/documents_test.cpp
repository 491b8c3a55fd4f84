#include "ostrel/local_stores/documents.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <sstream>
#include <thread>

#include "ostrel/base/base64.hpp"
#include "ostrel/local_stores/account.hpp"
#include "ostrel/local_stores/favorites.hpp"
#include "ostrel/local_stores/identity.hpp"
#include "ostrel/local_stores/json_pretty.hpp"
#include "ostrel/local_stores/recent_peers.hpp"
#include "ostrel/local_stores/settings.hpp"
#include "ostrel/testing/unprivileged.hpp"
#include "test_support.hpp"

namespace ostrel::local_stores::test {
namespace {

class DocumentsTest : public StoreTest {};

TEST_F(DocumentsTest, ClientDataFolder) {
  ::setenv("OSTREL_CLIENT_DIR", "", 1);
  EXPECT_EQ(client_data_dir()->folder, fs::path(""));
  ::setenv("OSTREL_CLIENT_DIR", "/x/y", 1);
  auto paths = client_data_dir();
  EXPECT_EQ(paths->folder, fs::path("/x/y"));
  EXPECT_EQ(paths->lease_trust, fs::path("/x/y/lease-trust.json"));
  EXPECT_EQ(paths->network, fs::path("/x/y/network.json"));
  ::unsetenv("OSTREL_CLIENT_DIR");
  ::setenv("XDG_DATA_HOME", "/data", 1);
  EXPECT_EQ(client_data_dir()->folder, fs::path("/data/OstrelZelkor/device"));
  ::unsetenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  const std::string saved_home = home ? home : "";
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(client_data_dir()->folder, fs::path("/home/u/.local/share/OstrelZelkor/device"));
  ::setenv("HOME", saved_home.c_str(), 1);
  EXPECT_EQ(trim_server_origin(std::string_view("https://a//")), "https://a");
  EXPECT_EQ(trim_server_origin(std::string_view("///")), "");
  EXPECT_EQ(trim_server_origin(std::string_view("https://a/ ")), "https://a/ ");
}

TEST_F(DocumentsTest, PrivateWriteNeverOverwrites) {
  const auto path = folder_ / "once";
  ASSERT_TRUE(write_identity_file(path, as_bytes("first")));
  auto again = write_identity_file(path, as_bytes("second"));
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is_already_exists());
  EXPECT_EQ(read_text(path), "first");
  EXPECT_EQ(write_identity_file("relative", as_bytes("x")).error().text(), kMissingIdentityParent);
  // A folder that is not private refuses the write.
  const auto open_dir = dir_ / "open";
  fs::create_directory(open_dir);
  ::chmod(open_dir.c_str(), 0755);
  auto refused = write_identity_file(open_dir / "f", as_bytes("x"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), StoreError::Kind::Native);
  EXPECT_FALSE(fs::exists(open_dir / "f"));
}

TEST_F(DocumentsTest, IdentityReadBudgetAndShape) {
  ASSERT_TRUE(write_identity_file(folder_ / "exact", as_bytes(std::string(4096, 'a'))));
  EXPECT_EQ(read_identity_file(folder_ / "exact")->size(), 4096u);
  ASSERT_TRUE(write_identity_file(folder_ / "over", as_bytes(std::string(4097, 'a'))));
  EXPECT_EQ(read_identity_file(folder_ / "over").error().text(), kIdentityTooLarge);
  fs::create_symlink(folder_ / "exact", folder_ / "link");
  EXPECT_EQ(read_identity_file(folder_ / "link").error().text(), kIdentityNotRegular);
  fs::create_directory(folder_ / "dir");
  EXPECT_EQ(read_identity_file(folder_ / "dir").error().text(), kIdentityNotRegular);
  EXPECT_TRUE(read_identity_file(folder_ / "missing").error().is_not_found());
  ::chmod((folder_ / "exact").c_str(), 0640);
  EXPECT_EQ(read_identity_file(folder_ / "exact").error().text(),
            "Cihaz kimliğinin güvenlik denetimi tamamlanamadı (win_acl_principal)");
  ::chmod((folder_ / "exact").c_str(), 0600);
  fs::create_hard_link(folder_ / "exact", folder_ / "second-link");
  EXPECT_EQ(read_identity_file(folder_ / "exact").error().text(),
            "Cihaz kimliğinin güvenlik denetimi tamamlanamadı (win_file_type)");
}

TEST_F(DocumentsTest, PrivateReadTellsMissingFromUnreadable) {
  using S = PrivateDocument::State;
  EXPECT_EQ(read_private_document(folder_ / "none.json", 10).state, S::Missing);
  write_text(folder_ / "d.json", std::string(10, 'x'));
  EXPECT_EQ(read_private_document(folder_ / "d.json", 10).state, S::Read);
  EXPECT_EQ(read_private_document(folder_ / "d.json", 9).state, S::Unreadable);
  ::chmod((folder_ / "d.json").c_str(), 0604);
  EXPECT_EQ(read_private_document(folder_ / "d.json", 10).state, S::Unreadable);
}

TEST_F(DocumentsTest, ReplacesRemoveStaleTemporaryFiles) {
  const auto doc = folder_ / "known-devices.json";
  EXPECT_EQ(json_tmp_path(doc), folder_ / "known-devices.json.tmp");
  write_text(folder_ / "known-devices.json.tmp", "stale");
  ASSERT_TRUE(replace_private_file(doc, as_bytes("new")));
  EXPECT_EQ(read_text(doc), "new");
  EXPECT_FALSE(fs::exists(folder_ / "known-devices.json.tmp"));
  ASSERT_TRUE(replace_private_file(doc, as_bytes("newer")));
  EXPECT_EQ(read_text(doc), "newer");
  // A failed rename (the document is a folder with content) leaves the document and
  // removes the temporary file.
  const auto blocked = folder_ / "x.json";
  fs::create_directories(blocked / "inner");
  EXPECT_FALSE(replace_private_file(blocked, as_bytes("v")));
  EXPECT_FALSE(fs::exists(folder_ / "x.json.tmp"));
  EXPECT_TRUE(replace_plain_file(folder_ / "p.json", folder_ / "p.json.tmp", as_bytes("plain")));
  EXPECT_EQ(read_text(folder_ / "p.json"), "plain");
}

TEST_F(DocumentsTest, BuiltInDocumentsAreRefreshed) {
  using K = RefreshOutcome::Kind;
  const auto path = folder_ / "lease-trust.json";
  EXPECT_EQ(refresh_builtin_document(path, "{\"a\":1}").kind, K::Written);
  EXPECT_EQ(read_text(path), "{\"a\":1}");
  EXPECT_EQ(refresh_builtin_document(path, "{\"a\":1}").kind, K::Unchanged);
  write_text(folder_ / "lease-trust.json.new", "stale");
  EXPECT_EQ(refresh_builtin_document(path, "{\"a\":2}").kind, K::Written);
  EXPECT_EQ(read_text(path), "{\"a\":2}");
  EXPECT_FALSE(fs::exists(folder_ / "lease-trust.json.new"));
  ::chmod(folder_.c_str(), 0750);  // no longer private: the refresh fails, the old file stays
  const auto failed = refresh_builtin_document(path, "{\"a\":3}");
  ::chmod(folder_.c_str(), 0700);
  EXPECT_EQ(failed.kind, K::Failed);
  EXPECT_TRUE(failed.old_file_present);
  EXPECT_EQ(read_text(path), "{\"a\":2}");
}

TEST(JsonPretty, IndentsLikeTheStoredDocuments) {
  EXPECT_EQ(pretty_json(R"({"a":1,"b":{},"c":[],"d":{"e":"x,y:{"}})"),
            "{\n  \"a\": 1,\n  \"b\": {},\n  \"c\": [],\n  \"d\": {\n    \"e\": \"x,y:{\"\n  }\n}");
  EXPECT_EQ(pretty_json(R"([{"q":"\"]"}])"), "[\n  {\n    \"q\": \"\\\"]\"\n  }\n]");
}

// ---- device identity

class IdentityTest : public StoreTest {
 protected:
  fs::path id_dir() const { return dir_ / "identity"; }
};

TEST_F(IdentityTest, CreateLoadAndRefuseAgain) {
  std::ostringstream out;
  ASSERT_TRUE(create_device_key(id_dir(), out));
  EXPECT_EQ(out.str(),
            "Device key created; the user's data-protection key and a private folder protect the "
            "identity directory.\n");
  EXPECT_EQ(out.str().size(), 104u);
  EXPECT_TRUE(platform::check_private_acl_plain(id_dir(), true));
  const auto before = read_text(id_dir() / "device.pkcs8");
  auto key = load_device_key(id_dir());
  ASSERT_TRUE(key) << key.error().text();
  EXPECT_EQ(device_public_key_b64(*key).size(), 43u);
  auto second = create_device_key(id_dir(), out);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), kIdentityIncomplete);
  EXPECT_EQ(read_text(id_dir() / "device.pkcs8"), before);
}

TEST_F(IdentityTest, FolderRules) {
  // A private folder holding only settings.json is incomplete.
  ASSERT_TRUE(platform::create_private_dir(id_dir()));
  write_text(id_dir() / "settings.json", "{}");
  EXPECT_EQ(create_device_key(id_dir()).error().text(), kIdentityIncomplete);
  // An empty folder that is not private is refused.
  const auto open = dir_ / "open";
  fs::create_directory(open);
  ::chmod(open.c_str(), 0750);
  EXPECT_EQ(create_device_key(open).error().kind(), StoreError::Kind::Native);
  EXPECT_FALSE(fs::exists(open / "device.pkcs8"));
  // An empty key file fails in the data protection.
  const auto empty = dir_ / "empty";
  ASSERT_TRUE(platform::create_private_dir(empty));
  ASSERT_TRUE(write_identity_file(empty / "device.pkcs8", {}));
  EXPECT_EQ(load_device_key(empty).error().native_error(),
            platform::NativeError::private_check("win_dpapi_input"));
}

TEST_F(IdentityTest, KeyOfAnotherUserFailsInDataProtection) {
  ASSERT_TRUE(create_device_key(id_dir()));
  // Another user's key: another key folder.
  ::setenv("XDG_CONFIG_HOME", (dir_ / "other-config").c_str(), 1);
  auto other = load_device_key(id_dir());
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().native_error().phase, "win_dpapi_decrypt");
}

TEST_F(IdentityTest, Bindings) {
  ASSERT_TRUE(platform::create_private_dir(id_dir()));
  std::string text;
  ASSERT_TRUE(serialize_binding(Binding{"o", "d", "s"}, text));
  EXPECT_EQ(text, R"({"organization_id":"o","device_id":"d","server_origin":"s"})");
  EXPECT_EQ(text.size(), 59u);
  EXPECT_TRUE(load_binding(id_dir()).error().is_not_found());
  ASSERT_TRUE(write_identity_file(
      id_dir() / "guest-binding.json",
      as_bytes(R"({"organization_id":"g","device_id":"gd","server_origin":"s"})")));
  EXPECT_EQ(load_binding(id_dir())->organization_id, "g");
  ASSERT_TRUE(save_binding(id_dir(), Binding{"o", "d", "s"}));
  EXPECT_EQ(load_binding(id_dir())->organization_id, "o");
  EXPECT_TRUE(save_binding(id_dir(), Binding{"x", "y", "z"}).error().is_already_exists());
  EXPECT_EQ(load_binding(id_dir())->organization_id, "o");
  fs::remove(id_dir() / "binding.json");
  ASSERT_TRUE(write_identity_file(
      id_dir() / "binding.json",
      as_bytes(
          R"({"organization_id":"o","device_id":"d","server_origin":"s","access_token":"t"})")));
  EXPECT_EQ(load_binding(id_dir()).error().kind(), StoreError::Kind::Json);
  fs::remove(id_dir() / "binding.json");
  ASSERT_TRUE(write_identity_file(
      id_dir() / "binding.json",
      as_bytes(R"({"organization_id":"o","device_id":"d","device_id":"d","server_origin":"s"})")));
  EXPECT_EQ(load_binding(id_dir()).error().kind(), StoreError::Kind::Json);
}

// ---- account

TEST_F(DocumentsTest, AccountRecordRoundTripsProtected) {
  const auto path = folder_ / "account.json";
  EXPECT_FALSE(remove_account_if_matches(path, "t"));
  save_account(path, "a@example.com", "tok");
  EXPECT_EQ(load_account(path), (AccountRecord{"a@example.com", "tok"}));
  EXPECT_TRUE(remove_account_if_matches(path, "other"));
  EXPECT_TRUE(fs::exists(path));
  EXPECT_FALSE(remove_account_if_matches(path, "tok"));
  EXPECT_FALSE(fs::exists(path));
  // Bounds of the record.
  save_account(path, "a", std::string(128, 't'));
  EXPECT_TRUE(load_account(path));
  save_account(path, "a", std::string(129, 't'));
  EXPECT_FALSE(load_account(path));
  save_account(path, std::string(255, 'e'), "t");
  EXPECT_FALSE(load_account(path));
  // An unprotected record of an older version loads and is protected at the next save.
  write_text(path, R"({"email":"e","token":"plain-token","extra":[1]})");
  EXPECT_EQ(load_account(path)->token, "plain-token");
  write_text(path, R"({"email":"e","email":"e","token":"t"})");
  EXPECT_FALSE(load_account(path));
  std::string big = R"({"email":"e","token":"t"})";
  big.append(4096 - big.size(), ' ');
  write_text(path, big);
  EXPECT_TRUE(load_account(path));
  write_text(path, big + " ");
  EXPECT_FALSE(load_account(path));
  // A stale temporary file does not stop the next save.
  write_text(folder_ / "account.json.tmp", "stale");
  save_account(path, "e", "fresh");
  EXPECT_EQ(load_account(path)->token, "fresh");
  // A folder that is not private: nothing is written, the old file stays.
  ::chmod(folder_.c_str(), 0750);
  save_account(path, "e", "newest");
  ::chmod(folder_.c_str(), 0700);
  EXPECT_EQ(load_account(path)->token, "fresh");
  // Copied to another account, it does not load.
  ::setenv("XDG_CONFIG_HOME", (dir_ / "other-config").c_str(), 1);
  EXPECT_FALSE(load_account(path));
}

// The plain reads of the stored documents: a link to a valid document, a
// FIFO (whose open would wait for a writer) and a file one byte over the
// budget are all refused, and read as the document's default.
TEST_F(DocumentsTest, PlainReadsKeepTheBudgetAndFollowNoLink) {
  struct Case {
    const char* name;
    std::string valid;
    std::size_t budget;
    std::function<bool()> read_something;
  };
  const std::string favorites_doc = R"({"version":1,"favorites":[{"code":"123456789"}]})";
  const Case cases[] = {
      {"settings.json", R"({"theme":"dark"})", 16384,
       [&] { return load_settings(folder_).theme == Theme::Dark; }},
      {"recent-peers.json", R"([{"code":"123456789","at":1}])", 1'048'576,
       [&] { return !load_recent_peers(folder_ / "recent-peers.json").empty(); }},
      {"account.json", R"({"email":"e","token":"t"})", 4096,
       [&] { return load_account(folder_ / "account.json").has_value(); }},
      {"favorites.json", favorites_doc, 65536,
       [&] { return !favorites_snapshot(*load_favorites(folder_)).favorites.empty(); }},
  };
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directory(elsewhere);
  for (const auto& c : cases) {
    const fs::path path = folder_ / c.name;
    write_text(path, c.valid);
    EXPECT_TRUE(c.read_something()) << c.name;
    std::string padded = c.valid;
    padded.append(c.budget - padded.size(), ' ');
    write_text(path, padded);
    EXPECT_TRUE(c.read_something()) << c.name << " at its budget";
    write_text(path, padded + " ");
    EXPECT_FALSE(c.read_something()) << c.name << " one byte over";
    fs::remove(path);
    write_text(elsewhere / c.name, c.valid);
    fs::create_symlink(elsewhere / c.name, path);
    EXPECT_FALSE(c.read_something()) << c.name << " through a link";
    fs::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_FALSE(c.read_something()) << c.name << " as a FIFO";
    fs::remove(path);
  }
  // Saving settings over a linked document replaces the link, never the target.
  write_text(elsewhere / "settings.json", R"({"x":1})");
  fs::create_symlink(elsewhere / "settings.json", folder_ / "settings.json");
  ASSERT_TRUE(save_settings(folder_, Settings{}));
  EXPECT_EQ(read_text(elsewhere / "settings.json"), R"({"x":1})");
  EXPECT_EQ(read_text(folder_ / "settings.json").find("\"x\""), std::string::npos);
}

// Saves of account.json hold one process-wide lock while they replace the file.
TEST_F(DocumentsTest, AccountSavesTakeTheProcessWideLock) {
  const auto path = folder_ / "account.json";
  std::unique_lock held(account_save_lock());
  std::atomic<bool> done{false};
  std::thread saver([&] {
    save_account(path, "e", "locked-out");
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done.load());
  EXPECT_FALSE(fs::exists(path));
  held.unlock();
  saver.join();
  EXPECT_EQ(load_account(path)->token, "locked-out");
  // Many threads saving at once: every save lands whole, no temporary file stays.
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 20; ++k) {
        save_account(path, "e", "t" + std::to_string(i));
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_TRUE(load_account(path));
  EXPECT_FALSE(fs::exists(folder_ / "account.json.tmp"));
}

TEST_F(DocumentsTest, NoSecretOnDiskInTheClear) {
  const auto id = dir_ / "identity";
  ASSERT_TRUE(create_device_key(id));
  auto key = load_device_key(id);
  ASSERT_TRUE(key);
  const base::SecretBytes pkcs8 = key->to_pkcs8();
  const std::string seed(reinterpret_cast<const char*>(pkcs8.data()) + 16, 32);
  const std::string token = "bearer-token-0123456789-secret";
  save_account(id / "account.json", "person@example.com", token);
  const std::string b64_seed = base::encode_b64url(std::string_view(seed));
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
    if (!entry.is_regular_file()) {
      continue;
    }
    const std::string text = read_text(entry.path());
    EXPECT_EQ(text.find(seed), std::string::npos) << entry.path();
    EXPECT_EQ(text.find(b64_seed), std::string::npos) << entry.path();
    if (entry.path().parent_path() == id) {
      EXPECT_EQ(text.find(token), std::string::npos) << entry.path();
      EXPECT_EQ(text.find("person@example.com"), std::string::npos) << entry.path();
    }
  }
  // The master key lives outside the client data folder.
  EXPECT_TRUE(fs::exists(dir_ / "config" / "ostrel-keys" / "user.key"));
  EXPECT_EQ(load_account(id / "account.json")->token, token);
}

TEST_F(DocumentsTest, StoresRefuseForeignOwnerAsAnOrdinaryUser) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to make files of another owner";
  }
  auto user = ostrel::testing::unprivileged_test_user();
  ASSERT_TRUE(user);
  // The user's client data folder, with one document of root's inside.
  const auto base_dir = dir_ / "as-user";
  fs::create_directory(base_dir);
  ::chmod(dir_.path().c_str(), 0755);
  ASSERT_EQ(::chown(base_dir.c_str(), user->uid, user->gid), 0);
  const auto client = base_dir / "client";
  const auto config = base_dir / "config";
  fs::create_directory(client);
  ::chmod(client.c_str(), 0700);
  ASSERT_EQ(::chown(client.c_str(), user->uid, user->gid), 0);
  write_text(client / "peer-keys.json", R"({"version":1,"devices":{}})");  // root's
  auto lines = ostrel::testing::run_as_user(*user, [&] {
    std::vector<std::string> out;
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    if (read_private_document(client / "peer-keys.json", 100).state !=
        PrivateDocument::State::Unreadable) {
      out.push_back("a document of another owner was read");
    }
    if (!write_identity_file(client / "mine", as_bytes("x"))) {
      out.push_back("the user's own private write failed");
    }
    if (!read_identity_file(client / "mine")) {
      out.push_back("the user's own identity read failed");
    }
    if (!create_device_key(client / "id")) {
      out.push_back("creating the device key failed");
    } else if (!load_device_key(client / "id")) {
      out.push_back("loading the device key failed");
    }
    ::chmod((client / "mine").c_str(), 0644);
    if (read_identity_file(client / "mine")) {
      out.push_back("a file readable by others was accepted");
    }
    save_account(client / "account.json", "e", "t");
    if (!load_account(client / "account.json")) {
      out.push_back("the account did not round-trip");
    }
    return out;
  });
  for (const auto& l : lines) {
    ADD_FAILURE() << l;
  }
}

}  // namespace
}  // namespace ostrel::local_stores::test
