// Self-update: versions, the manifest and its signature, the stage folder and
// its sweep, the check against the local support service over TLS (every
// refusal leaves no stage behind), the updater script's own refusals, and
// the whole road in a temporary install folder: a copy of a stand-in program
// hands over to the sh updater, which swaps in a dummy new version and starts
// it, or rolls a new version that ends within 3 s back, after which the old
// version reads the failure marker. Also the service's own two-rename swap.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/app_shared.hpp"
#include "core/worker_threads.hpp"
#include "ostrel/base/base64.hpp"
#include "ostrel/base/crypto.hpp"
#include "ostrel/build_settings.hpp"
#include "ostrel/testing/files.hpp"
#include "ostrel/testing/support_service.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "update/manifest.hpp"
#include "update/service_update.hpp"
#include "update/update_check.hpp"
#include "update/update_handover.hpp"
#include "update/update_stage.hpp"
#include "update/update_texts.hpp"
#include "update/updater_script.hpp"
#include "usage/recording_usage_sink.hpp"
#include "util/session_utils.hpp"

extern char** environ;

namespace ostrel::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using nlohmann::json;

std::string b64(std::string_view bytes) {
  return base::encode_base64(bytes);
}

std::string sha_hex(std::string_view bytes) {
  const auto d = base::sha256(bytes);
  return hex_encode_bytes(d);
}

void write_file(const fs::path& p, std::string_view bytes, fs::perms mode = fs::perms(0600)) {
  std::ofstream(p, std::ios::binary) << bytes;
  fs::permissions(p, mode);
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = Steady::now() + limit;
  while (!done()) {
    if (Steady::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::vector<std::string> stage_folders(const fs::path& parent) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(parent, ec)) {
    if (e.path().filename().string().starts_with(kStagePrefix)) {
      out.push_back(e.path().filename().string());
    }
  }
  return out;
}

// --- versions, manifests, signatures ---

TEST(UpdateVersion, CanonicalThreeNumbers) {
  struct Case {
    std::string_view text;
    std::optional<UpdateVersion> want;
    std::string_view error = {};
  };
  const std::vector<Case> cases{
      {"0.2.21", UpdateVersion{0, 2, 21}},
      {"65535.0.65535", UpdateVersion{65535, 0, 65535}},
      {"1.2", std::nullopt, update_text::kInvalidVersion},
      {"1.2.3.4", std::nullopt, update_text::kInvalidVersion},
      {"1.2.3.", std::nullopt, update_text::kInvalidVersion},
      {"01.2.3", std::nullopt, update_text::kInvalidVersion},
      {"1.+2.3", std::nullopt, update_text::kInvalidVersion},
      {"1.2.65536", std::nullopt, "number too large to fit in target type"},
      {"1.2.x", std::nullopt, "invalid digit found in string"},
      {"1.2. 3", std::nullopt, "invalid digit found in string"},
      {"1..3", std::nullopt, "cannot parse integer from empty string"},
      {"", std::nullopt, "cannot parse integer from empty string"},
  };
  for (const auto& c : cases) {
    auto v = parse_update_version(c.text);
    if (c.want) {
      ASSERT_TRUE(v) << c.text;
      EXPECT_EQ(*v, *c.want) << c.text;
    } else {
      ASSERT_FALSE(v) << c.text;
      EXPECT_EQ(v.error().text, c.error) << c.text;
    }
  }
  EXPECT_LT(*parse_update_version("0.2.21"), *parse_update_version("0.2.22"));
  EXPECT_LT(*parse_update_version("0.2.21"), *parse_update_version("0.3.0"));
  EXPECT_LT(*parse_update_version("0.9.9"), *parse_update_version("1.0.0"));
}

struct Signer {
  base::Ed25519PrivateKey key = *base::Ed25519PrivateKey::generate();
  std::vector<std::uint8_t> public_key() const {
    return {key.public_key().begin(), key.public_key().end()};
  }
  Manifest sign(Manifest m) const {
    const auto sig = key.sign(manifest_signed_message(m));
    m.signature = base::encode_base64(std::span<const std::uint8_t>(sig));
    return m;
  }
};

TEST(UpdateManifest, StrictDocumentAndSignature) {
  const std::string good = R"({"platform":"linux","version":"0.2.22","size":5,"sha256":")" +
                           std::string(64, 'a') + R"(","signature":"AAAA"})";
  ASSERT_TRUE(read_manifest(good));
  ASSERT_TRUE(read_manifest(good + " \n"));
  for (const std::string& bad :
       {std::string(R"({"platform":"linux","version":"0.2.22","size":5,"sha256":"a"})"),
        good.substr(0, good.size() - 1) + R"(,"extra":1})",
        good.substr(0, good.size() - 1) + R"(,"size":5})", std::string("[]"),
        std::string(
            R"({"platform":"linux","version":"0.2.22","size":-5,"sha256":"a","signature":"A"})"),
        std::string(
            R"({"platform":"linux","version":"0.2.22","size":"5","sha256":"a","signature":"A"})"),
        std::string("")}) {
    auto m = read_manifest(bad);
    ASSERT_FALSE(m) << bad;
    EXPECT_EQ(m.error().kind, UpdateErrorKind::BadManifest) << bad;
    EXPECT_EQ(update_user_text(m.error()), update_text::kInvalidManifest);
  }

  Signer signer;
  const Manifest base_manifest{"linux", "0.2.22", 5, sha_hex("hello"), ""};
  const auto key = signer.public_key();
  EXPECT_TRUE(verify_update_package(signer.sign(base_manifest), key));
  struct Case {
    std::string_view what;
    Manifest m;
    std::string_view error;
  };
  auto with = [&](auto change) {
    Manifest m = base_manifest;
    change(m);
    return signer.sign(m);
  };
  std::string upper = sha_hex("hello");
  for (auto& c : upper) {
    c = static_cast<char>(std::toupper(c));
  }
  const std::vector<Case> cases{
      // The Windows program's manifest is not this build's.
      {"platform", with([](Manifest& m) { m.platform = "windows"; }),
       update_text::kInvalidPackageInfo},
      {"size 0", with([](Manifest& m) { m.size = 0; }), update_text::kInvalidPackageInfo},
      {"size 128 MiB + 1", with([](Manifest& m) { m.size = 134'217'729; }),
       update_text::kInvalidPackageInfo},
      {"upper-case digest", with([&](Manifest& m) { m.sha256 = upper; }),
       update_text::kInvalidPackageInfo},
      {"version", with([](Manifest& m) { m.version = "0.2"; }), update_text::kInvalidVersion},
  };
  for (const auto& c : cases) {
    auto r = verify_update_package(c.m, key);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text, c.error) << c.what;
  }
  // The largest size is fine.
  EXPECT_TRUE(verify_update_package(with([](Manifest& m) { m.size = 134'217'728; }), key));
  // A changed member after signing, another key, a signature of 63 bytes, no key.
  Manifest changed = signer.sign(base_manifest);
  changed.version = "0.2.23";
  Manifest short_sig = signer.sign(base_manifest);
  short_sig.signature = base::encode_base64(std::string(63, 'x'));
  for (const auto& [m, k] : std::vector<std::pair<Manifest, std::vector<std::uint8_t>>>{
           {changed, key},
           {signer.sign(base_manifest), Signer().public_key()},
           {short_sig, key},
           {signer.sign(base_manifest), {}}}) {
    auto r = verify_update_package(m, k);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, update_text::kBadSignature);
  }
  Manifest not_base64 = signer.sign(base_manifest);
  not_base64.signature = "not base64!";
  auto r = verify_update_package(not_base64, key);
  ASSERT_FALSE(r);
  EXPECT_EQ(update_user_text(r.error()), update_text::kInvalidManifest);
  EXPECT_EQ(manifest_signed_message(base_manifest),
            "kavrin-update-v1\nlinux\n0.2.22\n5\n" + sha_hex("hello"));
  EXPECT_EQ(update_public_key_from_setting(build::update_signing_public_key).size(), 32u);
  EXPECT_TRUE(update_public_key_from_setting("short").empty());
}

TEST(UpdateErrors, UserSentences) {
  EXPECT_EQ(update_user_text({UpdateErrorKind::ServerStatus, "HTTP 503"}),
            update_text::kServerUnavailable);
  EXPECT_EQ(update_user_text({UpdateErrorKind::Unreachable, "x"}), update_text::kUnreachable);
  EXPECT_EQ(update_user_text({UpdateErrorKind::HttpClient, "x"}), update_text::kDownloadFailed);
  EXPECT_EQ(update_user_text(UpdateError::other(update_text::kDigestMismatch)),
            update_text::kDigestMismatch);
  EXPECT_EQ(update_user_text(UpdateError::other("Permission denied (os error 13)")),
            update_text::kDownloadFailed);
  EXPECT_EQ(support_site("https://https://svc.example.com//"), "svc.example.com");
  EXPECT_EQ(support_site("http://127.0.0.1:8443/"), "127.0.0.1:8443");
}

// --- the stage folder and its sweep ---

class StageFolders : public ::testing::Test {
 protected:
  // A stage folder of the given entries, last written `age` seconds ago.
  fs::path make(std::string_view name, const std::vector<std::string>& entries, int age) {
    const fs::path p = dir_.path() / name;
    fs::create_directory(p);
    fs::permissions(p, fs::perms(0700));
    for (const auto& e : entries) {
      write_file(p / e, e);
    }
    set_age(p, age);
    return p;
  }
  void set_age(const fs::path& p, int age) {
    timespec times[2];
    times[0].tv_sec = now_s() - age;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  static std::int64_t now_s() { return static_cast<std::int64_t>(std::time(nullptr)); }
  // A valid stage name (43 characters of base64url of 32 bytes).
  std::string stage_name(char fill) {
    return std::string(kStagePrefix) + base::encode_b64url(std::string(32, fill));
  }

  testing::TempDir dir_{"ostrel-stages"};
};

TEST_F(StageFolders, CreatedPrivateAndLockedAndRemovedWhenDropped) {
  base::SeededRandom random(3);
  fs::path folder;
  {
    auto stage = UpdateStage::create(dir_.path(), "/x/ostrel", random);
    ASSERT_TRUE(stage) << stage.error().text;
    folder = stage->folder();
    EXPECT_TRUE(folder.filename().string().starts_with(kStagePrefix));
    EXPECT_EQ(folder.filename().string().size(), kStagePrefix.size() + 43);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // The owner lock is held: nobody else gets it.
    const int fd = ::open((folder / ".owner").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
    // The same name again is refused (never an existing folder).
    base::SeededRandom same(3);
    auto again = UpdateStage::create(dir_.path(), "/x/ostrel", same);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text, update_text::kAppFolderNotWritable);
  }
  EXPECT_FALSE(fs::exists(folder));
  auto missing = UpdateStage::create(dir_.path() / "none", "/x/ostrel", random);
  ASSERT_FALSE(missing);  // the parent is not created
}

TEST_F(StageFolders, SweepTakesOnlyOldUnheldStagesOfKnownFiles) {
  struct Case {
    char name;
    std::vector<std::string> entries;
    int age;
    bool removed;
  };
  const std::vector<Case> cases{
      {'a', {}, 100, true},
      {'b', {}, 60, false},
      {'c', {"previous.exe", "ready"}, 100, true},
      {'d', {"previous.exe", "ready", ".owner"}, 100, true},
      {'e', {".owner", "package"}, 100, false},
      {'f', {".owner", "package"}, 90'000, true},
      {'g', {"previous.exe"}, 100, false},
      {'h', {"previous.exe", "ready", "package"}, 100, false},
      {'i', {"previous.exe", "ready", "preserve"}, 90'000, false},
      {'j', {"ready", "notes.txt"}, 90'000, false},
      {'k', {}, -600, false},  // written in the future
  };
  for (const auto& c : cases) {
    make(stage_name(c.name), c.entries, c.age);
  }
  // A stage that a running program holds, one whose package is held, a
  // link, a bad name and a folder inside a stage.
  base::SeededRandom random(11);
  auto held = UpdateStage::create(dir_.path(), "/x/ostrel", random);
  ASSERT_TRUE(held);
  set_age(held->folder(), 90'000);
  const fs::path busy = make(stage_name('m'), {"package", "ready"}, 90'000);
  const int holder = ::open((busy / "package").c_str(), O_RDONLY);
  ASSERT_EQ(::flock(holder, LOCK_SH), 0);
  set_age(busy, 90'000);
  const fs::path target = make("elsewhere", {}, 1000);
  fs::create_directory_symlink(target, dir_.path() / stage_name('n'));
  make(std::string(kStagePrefix) + "short", {}, 1000);
  const fs::path nested = make(stage_name('o'), {}, 1000);
  fs::create_directory(nested / "inner");
  set_age(nested, 1000);

  EXPECT_EQ(sweep_stage_folder(dir_.path(), base::WallClock::now()), 4u);
  for (const auto& c : cases) {
    EXPECT_EQ(!fs::exists(dir_.path() / stage_name(c.name)), c.removed) << c.name;
  }
  EXPECT_TRUE(fs::exists(held->folder()));
  EXPECT_TRUE(fs::exists(busy));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_TRUE(fs::is_symlink(dir_.path() / stage_name('n')));
  EXPECT_TRUE(fs::exists(nested / "inner"));
  ::close(holder);
  EXPECT_EQ(sweep_stage_folder(dir_.path(), base::WallClock::now()), 1u);  // now the busy one
}

TEST_F(StageFolders, StageParentIsTheTemporaryFolderOnTheSameVolume) {
  const fs::path temp = fs::temp_directory_path();
  EXPECT_EQ(choose_stage_parent(dir_.path()), temp);
  const auto a = volume_root(temp), b = volume_root("/proc/self");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(choose_stage_parent("/proc/self"), fs::path("/proc/self"));
}

// A start sweeps the update stages and the transfer folders with or without
// the marker of a failed update (the sweep itself keeps a stage the updater
// preserved, so the stages of a failed run do not stay for good), and leaves
// the marker for the notice read after it.
TEST(StartSweeps, RunAlsoWhenAFailedUpdateLeftItsMarker) {
  for (const bool marker : {false, true}) {
    testing::TempDir dir("ostrel-start-sweeps");
    if (marker) {
      write_file(dir.path() / kFailureMarkerName, "replace\n");
    }
    int update_sweeps = 0;
    std::vector<fs::path> transfer_sweeps;
    run_start_sweeps(dir.path(), {[&] { ++update_sweeps; },
                                  [&](const fs::path& p) { transfer_sweeps.push_back(p); }});
    EXPECT_EQ(update_sweeps, 1) << "marker " << marker;
    EXPECT_EQ(transfer_sweeps, std::vector<fs::path>{dir.path()}) << "marker " << marker;
    EXPECT_EQ(fs::exists(dir.path() / kFailureMarkerName), marker);
  }
}

// --- the check against the service ---

class SelfUpdate : public ::testing::Test {
 protected:
  SelfUpdate() {
    fs::create_directories(root_ / "t");
    fs::create_directories(root_ / "install");
    fs::create_directories(root_ / "client");
    ::setenv("TMPDIR", (root_ / "t").c_str(), 1);
    ::setenv("OSTREL_CLIENT_DIR", (root_ / "client").c_str(), 1);
    write_file(root_ / "install" / "ostrel", "old program", fs::perms(0755));
    recording_usage_sink().clear();
    recording_usage_sink().start();
  }
  ~SelfUpdate() override {
    recording_usage_sink().clear();
    ::unsetenv("TMPDIR");
    ::unsetenv("OSTREL_CLIENT_DIR");
  }

  json offer(std::string_view version, std::string_view package, json extra = json::object()) {
    extra["version"] = version;
    extra["package_base64"] = b64(package);
    return service_.control(base::http::Method::Post, "update/offer", extra)["manifest"];
  }
  UpdateConfig config() const {
    UpdateConfig c;
    c.origin = service_.https_origin();
    c.own_version = "0.2.21";
    c.public_key = update_public_key_from_setting(build::update_signing_public_key);
    c.executable = root_ / "install" / "ostrel";
    c.ca_file = service_.ca_file();
    return c;
  }
  std::vector<std::string> stages_left() const {
    auto a = stage_folders(root_ / "t");
    auto b = stage_folders(root_ / "install");
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  testing::SupportService service_;
  testing::TempDir dir_{"ostrel-update"};
  fs::path root_ = dir_.path();
  AppShared app_{(dir_.path() / "client").string()};
};

TEST_F(SelfUpdate, RefusalsLeaveNothingBehind) {
  const std::string package = "#!/bin/sh\nexit 0\n";
  std::string tampered = package;
  tampered[3] ^= 0x01;
  struct Case {
    std::string what;
    std::function<void()> arrange;
    UpdateOutcome::Kind kind;
    std::string_view text;
  };
  const std::vector<Case> cases{
      {"same version", [&] { offer("0.2.21", package); }, UpdateOutcome::Kind::UpToDate, ""},
      {"downgrade", [&] { offer("0.2.20", package); }, UpdateOutcome::Kind::UpToDate, ""},
      {"another key",
       [&] {
         offer("0.2.22", package, {{"key", "other"}});
       },
       UpdateOutcome::Kind::Failed, update_text::kBadSignature},
      {"tampered byte",
       [&] {
         offer("0.2.22", tampered, {{"sha256", sha_hex(package)}});
       },
       UpdateOutcome::Kind::Failed, update_text::kDigestMismatch},
      {"a byte beyond the size",
       [&] {
         offer("0.2.22", package, {{"package_extra_base64", b64("!")}});
       },
       UpdateOutcome::Kind::Failed, update_text::kDigestMismatch},
      {"oversized",
       [&] {
         offer("0.2.22", package, {{"size", 134'217'729}});
       },
       UpdateOutcome::Kind::Failed, update_text::kInvalidPackageInfo},
      {"extra member",
       [&] {
         offer("0.2.22", package, {{"members", {{"url", "x"}}}});
       },
       UpdateOutcome::Kind::Failed, update_text::kInvalidManifest},
      {"not base64",
       [&] {
         offer("0.2.22", package, {{"signature", "###"}});
       },
       UpdateOutcome::Kind::Failed, update_text::kInvalidManifest},
      {"nothing offered",
       [&] { service_.control(base::http::Method::Post, "update/clear", json::object()); },
       UpdateOutcome::Kind::Failed, update_text::kServerUnavailable},
      // The Windows program's package is never asked for here.
      {"offered for Windows only",
       [&] {
         offer("0.2.22", package, {{"target", "windows"}});
       },
       UpdateOutcome::Kind::Failed, update_text::kServerUnavailable},
      {"redirect",
       [&] {
         offer("0.2.22", package);
         service_.script({{"path", "/api/download/update/linux"}, {"redirect", "https://x/"}});
       },
       UpdateOutcome::Kind::Failed, update_text::kInvalidManifest},
      {"4,097 bytes",
       [&] {
         const json m = offer("0.2.21", package);
         service_.script(
             {{"path", "/api/download/update/linux"}, {"body_json", m}, {"pad_to", 4097}});
       },
       UpdateOutcome::Kind::Failed, update_text::kInvalidManifest},
      {"4,096 bytes",
       [&] {
         const json m = offer("0.2.21", package);
         service_.script(
             {{"path", "/api/download/update/linux"}, {"body_json", m}, {"pad_to", 4096}});
       },
       UpdateOutcome::Kind::UpToDate, ""},
      {"package 503",
       [&] {
         offer("0.2.22", package);
         service_.script(
             {{"path", "/api/download/linux/ostrel-0.2.22-linux-x64"}, {"status", 503}});
       },
       UpdateOutcome::Kind::Failed, update_text::kServerUnavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    service_.clear_scripts();
    recording_usage_sink().clear();
    recording_usage_sink().start();
    c.arrange();
    UpdateOutcome out = run_update(app_, config());
    EXPECT_EQ(out.kind, c.kind);
    EXPECT_EQ(out.user_text, c.text);
    EXPECT_FALSE(out.stage);
    EXPECT_TRUE(stages_left().empty());
    for (const auto& r : service_.requests()) {
      EXPECT_EQ(r.path.find("windows"), std::string::npos) << r.path;
    }
    const auto events = recording_usage_sink().events();
    if (c.kind == UpdateOutcome::Kind::Failed) {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].event, "update_failed");
    } else {
      EXPECT_TRUE(events.empty());
    }
  }
  // Without a service.
  const UpdateConfig c = config();
  service_.stop();
  UpdateOutcome out = run_update(app_, c);
  EXPECT_EQ(out.kind, UpdateOutcome::Kind::Failed);
  EXPECT_EQ(out.user_text, update_text::kUnreachable);
}

// A package of many pieces goes to its file as it arrives, hashed on the
// way; one cut short by the server leaves an error, not a package.
TEST_F(SelfUpdate, APackageOfManyPiecesIsWrittenAndHashedAsItComes) {
  std::string package = "#!/bin/sh\nexit 0\n";
  for (std::size_t i = 0; package.size() < 3 * 1024 * 1024 + 7; ++i) {
    package += static_cast<char>('a' + (i * 7919) % 26);
  }
  offer("0.2.22", package);
  base::http::ClientOptions o;
  o.ca_file = service_.ca_file();
  auto client = base::http::Client::create(o);
  ASSERT_TRUE(client);
  auto manifest = fetch_newer_manifest(*client, config());
  ASSERT_TRUE(manifest) << manifest.error().text;
  ASSERT_TRUE(*manifest);
  const std::string path = "/api/download/linux/ostrel-0.2.22-linux-x64";
  const fs::path file = root_ / "package";
  auto got = download_package(*client, config(), **manifest, path, file);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->bytes, package.size());
  EXPECT_EQ(got->sha256, sha_hex(package));
  std::ifstream in(file, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(written == package);

  service_.script({{"path", path}, {"body", package}, {"body_close_after", 100'000}});
  const fs::path cut = root_ / "cut";
  auto broken = download_package(*client, config(), **manifest, path, cut);
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().text, update_text::kDigestMismatch);
}

TEST_F(SelfUpdate, OutcomesReachTheApplicationState) {
  PendingUpdate pending;
  std::atomic<bool> closing{false};
  app_.show_update_checking();
  deliver_update_outcome(app_, pending, closing, {UpdateOutcome::Kind::UpToDate, {}, {}});
  EXPECT_EQ(app_.snapshot().update_notice, "Güncel sürüm kullanıyorsunuz");
  EXPECT_FALSE(app_.snapshot().update_checking);
  app_.show_update_checking();
  deliver_update_outcome(app_, pending, closing,
                         {UpdateOutcome::Kind::Failed, {}, std::string(update_text::kUnreachable)});
  EXPECT_EQ(app_.snapshot().update_notice,
            "Güncelleme tamamlanamadı: " + std::string(update_text::kUnreachable));
  closing = true;
  deliver_update_outcome(app_, pending, closing, {UpdateOutcome::Kind::UpToDate, {}, {}});
  EXPECT_NE(app_.snapshot().update_notice, "Güncel sürüm kullanıyorsunuz");  // discarded
  // Not idle, or a check running: nothing starts.
  closing = false;
  EXPECT_FALSE(start_update_check(
      app_, pending, closing, [] { return false; }, config()));
  app_.show_update_checking();
  EXPECT_FALSE(start_update_check(
      app_, pending, closing, [] { return true; }, config()));
  // Hand-over without a ready update, or not idle.
  EXPECT_FALSE(hand_over_ready_update(app_, pending, closing, [] { return true; }));
  app_.show_update_ready();
  EXPECT_FALSE(hand_over_ready_update(app_, pending, closing, [] { return false; }));
  EXPECT_FALSE(hand_over_ready_update(app_, pending, closing, [] { return true; }));  // no stage
}

// A stage holding a package, for the script's own checks.
struct StagedPackage {
  UpdateStage stage;
  std::string digest;
};
StagedPackage stage_package(const fs::path& parent, const fs::path& target,
                            std::string_view bytes) {
  static std::atomic<std::uint64_t> round{0};
  base::SeededRandom random((static_cast<std::uint64_t>(::getpid()) << 16) + ++round);
  auto stage = UpdateStage::create(parent, target, random);
  EXPECT_TRUE(stage);
  write_file(stage->folder() / "package", bytes, fs::perms(0700));
  return {std::move(*stage), sha_hex(bytes)};
}

TEST_F(SelfUpdate, TheScriptRefusesAnotherDigestAndInstallsNothingWithoutInstall) {
  const fs::path target = root_ / "install" / "ostrel";
  {
    StagedPackage s = stage_package(root_ / "t", target, "new program");
    const fs::path folder = s.stage.folder();
    auto launched =
        launch_update_script(s.stage, sha_hex("something else"), "https://svc.example/");
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error().text, update_text::kScriptEnded);
    EXPECT_FALSE(fs::exists(folder / "ready"));
  }
  EXPECT_TRUE(wait_until([&] { return stages_left().empty(); }, 10s));
  {
    StagedPackage s = stage_package(root_ / "t", target, "new program");
    const fs::path folder = s.stage.folder();
    ASSERT_TRUE(launch_update_script(s.stage, s.digest, "https://svc.example/"));
    EXPECT_EQ(testing::read_file_text(folder / "ready"), "ready");
    // Dropped before the hand-over: the script ends its input and installs nothing.
  }
  EXPECT_TRUE(wait_until([&] { return stages_left().empty(); }, 10s));
  EXPECT_EQ(testing::read_file_text(target), "old program");
  EXPECT_FALSE(fs::exists(root_ / "client" / kFailureMarkerName));
  {
    StagedPackage s = stage_package(root_ / "t", target, "new program");
    ASSERT_TRUE(launch_update_script(s.stage, s.digest, "https://svc.example/"));
    // A script that ended before the hand-over cannot take it.
    ASSERT_TRUE(s.stage.script());
    s.stage.script()->terminate();
    auto sent = send_install_command(s.stage);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), update_text::kScriptStopped);
    UpdateStage none = std::move(s.stage);
    none.script().reset();
    EXPECT_EQ(send_install_command(none).error(), update_text::kNotReady);
  }
  EXPECT_TRUE(stages_left().empty());
}

TEST_F(SelfUpdate, AFailedHandOverIsRecordedAndDropsTheStage) {
  PendingUpdate pending;
  std::atomic<bool> closing{false};
  StagedPackage s = stage_package(root_ / "t", root_ / "install" / "ostrel", "x");
  ASSERT_TRUE(launch_update_script(s.stage, s.digest, "https://svc.example/"));
  s.stage.script()->terminate();
  const fs::path folder = s.stage.folder();
  pending.stage = std::move(s.stage);
  app_.show_update_checking();
  app_.show_update_ready();
  EXPECT_FALSE(hand_over_ready_update(app_, pending, closing, [] { return true; }));
  EXPECT_FALSE(closing);
  EXPECT_FALSE(pending.stage);
  EXPECT_FALSE(fs::exists(folder));
  const AppState st = app_.snapshot();
  EXPECT_FALSE(st.update_ready);
  EXPECT_FALSE(st.update_checking);
  EXPECT_EQ(st.update_notice,
            "Güncelleme başlatılamadı: " + std::string(update_text::kScriptStopped));
  EXPECT_EQ(recording_usage_sink().events(),
            (std::vector<UsageEvent>{{"update_failed", "handoff"}}));
}

TEST(UpdateMarker, WordsAndNotices) {
  EXPECT_EQ(update_marker_meaning("exit_timeout").outcome, "timeout");
  EXPECT_EQ(update_marker_meaning(" replace\n").outcome, "replace");
  EXPECT_EQ(update_marker_meaning("  launch \r\n").outcome, "launch");
  EXPECT_EQ(update_marker_meaning("launch").notice, update_text::kMarkerLaunch);
  EXPECT_EQ(update_marker_meaning("").outcome, "other");
  EXPECT_EQ(update_marker_meaning("LAUNCH").outcome, "other");
  EXPECT_EQ(update_marker_meaning("launched").notice, update_text::kMarkerOther);

  testing::TempDir dir("ostrel-marker");
  AppShared app(dir.path().string());
  auto& usage = recording_usage_sink();
  usage.clear();
  usage.start();
  EXPECT_FALSE(read_update_failure_marker(dir.path(), app));
  write_file(dir.path() / kFailureMarkerName, "replace\n");
  EXPECT_TRUE(read_update_failure_marker(dir.path(), app));
  EXPECT_EQ(app.snapshot().update_notice, update_text::kMarkerReplace);
  EXPECT_FALSE(fs::exists(dir.path() / kFailureMarkerName));
  fs::create_directory(dir.path() / kFailureMarkerName);  // unreadable: counts as empty
  EXPECT_TRUE(read_update_failure_marker(dir.path(), app));
  EXPECT_EQ(app.snapshot().update_notice, update_text::kMarkerOther);
  EXPECT_EQ(usage.events(),
            (std::vector<UsageEvent>{{"update_failed", "replace"}, {"update_failed", "other"}}));
  usage.clear();
}

// --- the whole road with the sh updater ---

struct Child {
  int code = -1;
  bool ended = false;
};

Child run_program(const fs::path& program, const std::vector<std::string>& args,
                  std::vector<std::string> env, std::chrono::milliseconds limit) {
  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  Child c;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return c;
  }
  posix_spawn_file_actions_destroy(&actions);
  const auto until = Steady::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Steady::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return c;
    }
    std::this_thread::sleep_for(20ms);
  }
  c.ended = true;
  c.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return c;
}

class SelfUpdateRoad : public SelfUpdate {
 protected:
  SelfUpdateRoad() {
    fs::copy_file(OSTREL_UPDATE_TEST_APP, app_path_, fs::copy_options::overwrite_existing);
    fs::permissions(app_path_, fs::perms(0755));
    original_ = testing::read_file_text(app_path_);
  }
  ~SelfUpdateRoad() override {
    // A dummy new version still sleeping ends with the test.
    for (const auto& line : log_lines()) {
      if (line.starts_with("new ")) {
        ::kill(std::stoi(line.substr(4)), SIGKILL);
      }
    }
  }
  std::vector<std::string> env() const {
    std::vector<std::string> e{
        "PATH=/usr/bin:/bin", "HOME=" + root_.string(), "TMPDIR=" + (root_ / "t").string(),
        "OSTREL_CLIENT_DIR=" + (root_ / "client").string(), "UPDATE_TEST_LOG=" + log_.string()};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* v = std::getenv(name)) {
        e.push_back(std::string(name) + "=" + v);
      }
    }
    return e;
  }
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
    return lines;
  }
  std::string check() {
    const fs::path result = root_ / "result";
    fs::remove(result);
    const Child c = run_program(
        app_path_, {"check", service_.https_origin(), service_.ca_file().string(), result.string()},
        env(), 60s);
    EXPECT_TRUE(c.ended);
    EXPECT_EQ(c.code, 0);
    std::string text = testing::read_file_text(result);
    if (!text.empty() && text.back() == '\n') {
      text.pop_back();
    }
    return text;
  }

  fs::path app_path_ = root_ / "install" / "ostrel-app";
  fs::path log_ = root_ / "log";
  std::string original_;
};

TEST_F(SelfUpdateRoad, TheUpdaterSwapsInTheNewVersionAndStartsIt) {
  const std::string dummy = "#!/bin/sh\necho \"new $$\" >>\"$UPDATE_TEST_LOG\"\nexec sleep 6\n";
  offer("0.2.22", dummy);
  EXPECT_EQ(check(), "handed-over");
  // The script waits for the program to end, swaps, starts the new version
  // and watches it for 3 s, then removes the stage.
  ASSERT_TRUE(wait_until([&] { return !log_lines().empty(); }, 15s));
  EXPECT_TRUE(log_lines()[0].starts_with("new ")) << log_lines()[0];
  EXPECT_TRUE(wait_until([&] { return stages_left().empty(); }, 15s));
  EXPECT_EQ(testing::read_file_text(app_path_), dummy);
  EXPECT_EQ(fs::status(app_path_).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_FALSE(fs::exists(root_ / "client" / kFailureMarkerName));
  EXPECT_EQ(log_lines().size(), 1u);
  const auto requests = service_.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[requests.size() - 2].path, "/api/download/update/linux");
  EXPECT_EQ(requests.back().path, "/api/download/linux/ostrel-0.2.22-linux-x64");
}

TEST_F(SelfUpdateRoad, ANewVersionThatEndsAtOnceIsRolledBackAndTheMarkerRead) {
  const std::string dummy = "#!/bin/sh\necho \"quick\" >>\"$UPDATE_TEST_LOG\"\nexit 0\n";
  offer("0.2.22", dummy);
  EXPECT_EQ(check(), "handed-over");
  ASSERT_TRUE(wait_until([&] { return log_lines().size() >= 2; }, 20s)) << log_lines().size();
  const auto lines = log_lines();
  EXPECT_EQ(lines[0], "quick");
  EXPECT_EQ(lines[1], "old launch " + std::string(update_text::kMarkerLaunch));
  EXPECT_TRUE(wait_until([&] { return stages_left().empty(); }, 15s));
  EXPECT_EQ(testing::read_file_text(app_path_), original_);
  EXPECT_FALSE(fs::exists(root_ / "client" / kFailureMarkerName));  // read and deleted
}

// --- the service's own update ---

TEST_F(SelfUpdate, TheServiceSwapsItsExecutableByTwoRenames) {
  const fs::path exe = root_ / "install" / "ostrel-host";
  write_file(exe, "host 0.2.21", fs::perms(0755));
  write_file(root_ / "install" / "ostrel-host.exe.new", "left by an earlier attempt");
  offer("0.2.21", "host 0.2.21");
  auto same = apply_staged_update(exe, config());
  ASSERT_TRUE(same) << same.error().text;
  EXPECT_FALSE(*same);
  offer("0.2.22", "host 0.2.22", {{"package_extra_base64", b64("!")}});
  auto bad = apply_staged_update(exe, config());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, update_text::kDigestMismatch);
  EXPECT_FALSE(fs::exists(root_ / "install" / "ostrel-host.exe.new"));
  EXPECT_EQ(testing::read_file_text(exe), "host 0.2.21");
  offer("0.2.22", "host 0.2.22");
  auto done = apply_staged_update(exe, config());
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_TRUE(*done);
  EXPECT_EQ(testing::read_file_text(exe), "host 0.2.22");
  EXPECT_EQ(testing::read_file_text(root_ / "install" / "ostrel-host.exe.old"), "host 0.2.21");
}

}  // namespace
}  // namespace ostrel::agent
