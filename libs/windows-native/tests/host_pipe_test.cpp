#include "ostrel/windows-native/host_pipe.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "host_support.hpp"
#include "ostrel/platform/host_socket.hpp"
#include "ostrel/platform/session_process.hpp"
#include "ostrel/windows-native/host_admission.hpp"

namespace ostrel::windows_native {
namespace {

TEST(HostPipeRule, LogonSidOrInteractiveUsers) {
  EXPECT_EQ(host_pipe_sddl(std::string("S-1-5-5-0-123456")),
            "O:SYD:P(A;;GA;;;SY)(A;;GRGW;;;S-1-5-5-0-123456)");
  for (const char* bad : {"S-1-5-21-1-2", "S-1-5-5-0", "S-1-5-5-0-12345678901", "S-1-5-5--1",
                          "S-1-5-5-0-1-2", "S-1-5-5-a-1"}) {
    EXPECT_EQ(host_pipe_sddl(std::string(bad)), "O:SYD:P(A;;GA;;;SY)(A;;GRGW;;;IU)") << bad;
  }
  EXPECT_EQ(host_pipe_sddl(std::nullopt), "O:SYD:P(A;;GA;;;SY)(A;;GRGW;;;IU)");
}

class HostPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "the host pipe is root's";
    }
    user = testing::unprivileged_test_user();
    ASSERT_TRUE(user);
  }
  // Serves one pipe instance on a thread.
  std::future<expected<PipeConnection, NativeError>> serve(std::uint32_t session = 1) {
    return std::async(std::launch::async, [session] { return create_host_pipe(session); });
  }
  // Connects (retrying while the pipe is not there yet).
  platform::UniqueFd connect(std::uint32_t session = 1) {
    for (int i = 0; i < 500; ++i) {
      if (auto fd = platform::connect_system_socket(host_pipe_name(session))) {
        return std::move(*fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return platform::UniqueFd();
  }
  test::SystemRoot root;
  std::optional<testing::UnprivilegedUser> user;
};

TEST_F(HostPipe, TheSeatUsersSocketAndOneClientAtATime) {
  ASSERT_TRUE(root.write_seat(user->uid));
  EXPECT_EQ(host_pipe_name(1), root / "run/ostrel/input-1.sock");
  auto served = serve();
  auto client = connect();
  ASSERT_TRUE(client);
  auto pipe = served.get();
  ASSERT_TRUE(pipe) << pipe.error().debug();

  struct stat st {};
  ASSERT_EQ(::lstat(host_pipe_name(1).c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_uid, user->uid);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::lstat((root / "run/ostrel").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // While this client is served nobody listens.
  EXPECT_EQ(platform::connect_system_socket(host_pipe_name(1)).error(),
            platform::SocketConnectError::Busy);

  // The client is this process: its image, and root's session is the seat's.
  auto info = pipe_client_info(*pipe);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->image_path, std::filesystem::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(info->session, 1u);
  EXPECT_EQ(*pipe_client_process_id(*pipe), ::getpid());

  // Closing the host's end ends the client's stream.
  close_pipe_handle(*pipe);
  char c;
  EXPECT_EQ(::recv(client.get(), &c, 1, 0), 0);

  // The next instance replaces the socket the last one left.
  auto next = serve();
  auto second = connect();
  ASSERT_TRUE(second);
  EXPECT_TRUE(next.get());
}

TEST_F(HostPipe, WithoutALogonAnyInteractiveUserAndANameHeldElsewhere) {
  ASSERT_TRUE(root.write_seat(std::nullopt));
  auto served = serve();
  auto client = connect();
  ASSERT_TRUE(client);
  ASSERT_TRUE(served.get());
  struct stat st {};
  ASSERT_EQ(::lstat(host_pipe_name(1).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 0777, 0666u);

  // A listening socket of another process holds the name.
  ::unlink(host_pipe_name(1).c_str());
  auto other = platform::listen_host_socket(host_pipe_name(1), {std::nullopt, 0600});
  ASSERT_TRUE(other);
  auto held = create_host_pipe(1);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().phase, "pipe_create");
  other->reset();
  ::unlink(host_pipe_name(1).c_str());
  // So does anything that is not a socket of root's; it is left alone.
  std::ofstream(host_pipe_name(1)) << "not a socket";
  EXPECT_EQ(create_host_pipe(1).error().phase, "pipe_create");
  EXPECT_TRUE(std::filesystem::is_regular_file(host_pipe_name(1)));
}

// A copy of a program that keeps running (sleep) and the test's own files.
class Admission : public HostPipe {
 protected:
  void SetUp() override {
    HostPipe::SetUp();
    if (IsSkipped()) {
      return;
    }
    ASSERT_TRUE(root.write_seat(user->uid));
    installed = root / "opt/ostrel/ostrel-host";
    std::filesystem::create_directories(installed.parent_path());
    std::filesystem::copy_file("/bin/sleep", installed);
    std::filesystem::create_directories(root / "bin");
    ::chmod((root / "bin").c_str(), 0755);
  }
  void TearDown() override {
    for (auto& c : children) {
      c.terminate(0);
      (void)c.wait_for(std::chrono::seconds(5));
    }
  }
  // A copy of sleep (with extra bytes, so a different file) at the path.
  std::filesystem::path program(std::string name, std::string extra = {}, mode_t mode = 0755) {
    const auto path = root / "bin" / name;
    std::filesystem::copy_file("/bin/sleep", path);
    if (!extra.empty()) {
      std::ofstream(path, std::ios::app | std::ios::binary) << extra;
    }
    ::chmod(path.c_str(), mode);
    return path;
  }
  // Runs it as the user and describes the process as the pipe would.
  std::optional<PipeClientInfo> run(const std::filesystem::path& path, uid_t uid) {
    auto child = platform::spawn_restricted_child({path, {"30"}, uid});
    if (!child) {
      return std::nullopt;
    }
    auto process = platform::peer_process_of_pid(child->pid());
    children.push_back(std::move(*child));
    if (!process) {
      return std::nullopt;
    }
    auto image = platform::process_image(*process);
    if (!image) {
      return std::nullopt;
    }
    return PipeClientInfo{image->path, image->device, image->inode,
                          platform::session_of_user(process->uid), std::move(*process)};
  }
  ClientVerdict admit(const std::optional<PipeClientInfo>& info,
                      std::vector<std::string> previous = {}) {
    return admit_host_client(1, info, installed, previous, cache);
  }
  std::filesystem::path installed;
  ExecutableHashCache cache;
  std::vector<platform::SessionChild> children;
};

TEST_F(Admission, CopiesAndPreviousVersionsAreAdmittedOthersRefused) {
  EXPECT_EQ(admit(std::nullopt), ClientVerdict::no_client_info);
  // The installed file itself, a byte-identical copy, and a different program.
  EXPECT_EQ(admit(run(installed, user->uid)), ClientVerdict::admitted);
  EXPECT_EQ(admit(run(program("copy"), user->uid)), ClientVerdict::admitted);
  const auto other = program("other", "trailing bytes");
  EXPECT_EQ(admit(run(other, user->uid)), ClientVerdict::hash_mismatch);
  // ... unless it is a version the service replaced.
  const auto other_hash = sha256_file_hex(other);
  ASSERT_TRUE(other_hash);
  std::string upper = *other_hash;
  for (auto& ch : upper) {
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  EXPECT_EQ(admit(run(other, user->uid), {std::string(64, 'f'), upper}), ClientVerdict::admitted);

  auto stranger = test::other_test_user();
  ASSERT_TRUE(stranger);
  EXPECT_EQ(admit(run(program("copy2"), stranger->uid)), ClientVerdict::other_session);
  auto far = run(program("copy3"), user->uid);
  ASSERT_TRUE(far);
  far->image_path = "//server/share/ostrel-host";
  EXPECT_EQ(admit(far), ClientVerdict::not_local_path);
}

TEST_F(Admission, TheRunningImageIsHashedNotTheFileNowAtItsPath) {
  // Started from a different program whose path then gets a copy of the
  // installed executable: still refused.
  const auto swapped = program("swapped", "another build");
  auto info = run(swapped, user->uid);
  ASSERT_TRUE(info);
  const auto replacement = program("replacement");
  std::filesystem::rename(replacement, swapped);
  EXPECT_EQ(sha256_file_hex(swapped), sha256_file_hex(installed));
  EXPECT_EQ(admit(info), ClientVerdict::hash_mismatch);

  // A program the client may run but not read is not vouched for, although
  // root could read it.
  EXPECT_EQ(admit(run(program("unreadable", {}, 0711), user->uid)),
            ClientVerdict::hash_unavailable);
}

TEST(HostClientCheck, AtMostFourHashesAtOnce) {
  auto self = platform::peer_process_of_pid(::getpid());
  ASSERT_TRUE(self);
  std::promise<void> release;
  auto gate = release.get_future().share();
  auto slow = [gate](const platform::PeerProcess&) -> std::optional<std::string> {
    gate.wait();
    return std::string(64, 'a');
  };
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(check_host_client_with(*self, std::chrono::milliseconds(10), slow).outcome,
              ClientCheck::Outcome::Busy);
  }
  EXPECT_EQ(host_client_checks_running(), 4u);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(check_host_client_with(*self, std::chrono::seconds(5), slow).outcome,
            ClientCheck::Outcome::Busy);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  release.set_value();
  for (int i = 0; i < 500 && host_client_checks_running() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(host_client_checks_running(), 0u);
  auto fast = check_host_client_with(
      *self, std::chrono::seconds(5),
      [](const platform::PeerProcess&) { return std::optional<std::string>(); });
  EXPECT_EQ(fast.outcome, ClientCheck::Outcome::None);
  // The real check hashes this process's own running image.
  auto own = check_host_client(*self, std::chrono::seconds(10));
  ASSERT_EQ(own.outcome, ClientCheck::Outcome::Hash);
  EXPECT_EQ(own.hash, sha256_file_hex("/proc/self/exe"));
}

// An admission waits for the installed file's hash no longer than its
// limit: a slow read leaves nothing now (the client hears its verdict in
// time) and is picked up by the next call, and a changed file is read anew.
TEST(HostHashes, TheInstalledFileIsHashedWithinTheLimit) {
  testing::TempDir dir;
  const auto file = dir / "installed";
  std::ofstream(file) << "abc";
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<int> reads{0};
  auto slow = [gate, &reads](const std::filesystem::path& p) {
    ++reads;
    gate.wait();
    return sha256_file_hex(p);
  };
  ExecutableHashCache cache;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(cached_file_sha256_within(cache, file, std::chrono::milliseconds(50), slow));
  EXPECT_FALSE(cached_file_sha256_within(cache, file, std::chrono::seconds(0), slow));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  release.set_value();
  EXPECT_EQ(cached_file_sha256_within(cache, file, std::chrono::seconds(30), slow),
            sha256_file_hex(file));
  EXPECT_EQ(reads.load(), 1);
  // Cached now, without another read.
  EXPECT_EQ(cached_file_sha256_within(cache, file, std::chrono::seconds(0), slow),
            sha256_file_hex(file));
  EXPECT_EQ(reads.load(), 1);
  std::ofstream(file) << "abcd";
  EXPECT_EQ(cached_file_sha256_within(cache, file, std::chrono::seconds(30), slow),
            sha256_file_hex(file));
  EXPECT_EQ(reads.load(), 2);
  EXPECT_FALSE(cached_file_sha256_within(cache, dir / "missing", std::chrono::seconds(1), slow));
}

TEST(HostHashes, FilesCacheAndLists) {
  testing::TempDir dir;
  const auto file = dir / "f";
  std::ofstream(file) << "abc";
  EXPECT_EQ(sha256_file_hex(file),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_FALSE(sha256_file_hex(dir / "missing"));
  EXPECT_FALSE(sha256_file_hex(dir.path()));

  ExecutableHashCache cache;
  EXPECT_EQ(cached_file_sha256_within(cache, file, std::chrono::seconds(30)),
            sha256_file_hex(file));
  // Same path, size and time: the cached value, even if the bytes differ.
  cache.hash = "cached";
  EXPECT_EQ(cached_file_sha256_within(cache, file, std::chrono::seconds(30)), "cached");
  std::ofstream(file) << "abcd";
  EXPECT_EQ(cached_file_sha256_within(cache, file, std::chrono::seconds(30)),
            sha256_file_hex(file));

  const std::vector<std::string> old = {"b", "c", "a", "d", "e", "f"};
  EXPECT_EQ(merge_previous_hashes(old, "a"), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(merge_previous_hashes({}, "n"), (std::vector<std::string>{"n"}));

  EXPECT_TRUE(equal_ignoring_ascii_case("AbC", "aBc"));
  EXPECT_FALSE(equal_ignoring_ascii_case("abc", "abcd"));
  EXPECT_FALSE(equal_ignoring_ascii_case("\xc3\x84", "\xc3\xa4"));
}

TEST(HostVersions, DottedVersions) {
  EXPECT_EQ(parse_dotted_version("+0.2.21"), (DottedVersion{0, 2, 21}));
  EXPECT_EQ(parse_dotted_version("4294967295.0.1"), (DottedVersion{4294967295u, 0, 1}));
  for (const char* bad :
       {"0.2", "0.2.21.1", "0.-2.21", "0..21", "+.1.2", "1.2.3a", "4294967296.0.0", ""}) {
    EXPECT_FALSE(parse_dotted_version(bad)) << bad;
  }
}

}  // namespace
}  // namespace ostrel::windows_native
