// The trust roots of TURN over TLS and the operator's files: PEM bundles and
// their limits, the system store under SSL_CERT_FILE / SSL_CERT_DIR, the
// regular-file rule (a link is refused), the size limits, the network
// profile and OSTREL_TURN_CA_FILE.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "ostrel/base/base64.hpp"
#include "ostrel/ice/operator_config.hpp"
#include "ostrel/ice/tls_trust.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "test_pki.hpp"

namespace ostrel::ice {
namespace {

namespace fs = std::filesystem;
using Kind = OperatorConfigError::Kind;

// Sets an environment variable for one scope (unset, or the old value, after).
class EnvVar {
 public:
  // The old value is copied into a string before the variable changes, because the pointer from
  // getenv may not survive setenv. The name is kept as a bare pointer and read again in the
  // destructor, so it must outlive the object; the tests pass string literals.
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvVar() {
    // An empty optional means the variable did not exist, which differs from being set to an empty
    // string, so it is removed again.
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

void write_file(const fs::path& path, std::string_view content) {
  // The temporary stream is closed at the end of this statement, so the content is written out
  // before the caller goes on to read the file. Binary mode keeps the size exact, which the limit
  // tests depend on.
  std::ofstream(path, std::ios::binary)
      .write(content.data(), static_cast<std::streamsize>(content.size()));
}

expected<TlsConfigPtr, IceCode> pem_roots(const std::string& text) {
  return load_pem_roots(base::text_bytes(text));
}

TEST(TlsTrust, PemBundles) {
  testing::TestCa ca;
  const std::string one = ca.cert_pem();
  auto loaded = pem_roots(one);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(trusted_root_count(**loaded), 1u);

  std::string sixty_four;
  std::string sixty_five;
  for (int i = 0; i < 64; ++i) {
    // Each pass makes a new key, name and serial (10 to 73), so the 64 roots all differ and none
    // can be dropped as a duplicate.
    sixty_four += testing::TestCa("CA " + std::to_string(i), i + 10).cert_pem();
  }
  // The same 64 certificates plus one good one: only the count separates this text from the
  // accepted one.
  sixty_five = sixty_four + one;
  auto full = pem_roots(sixty_four);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(trusted_root_count(**full), 64u);

  const auto issued = ca.issue({"127.0.0.1"});
  struct Case {
    const char* what;
    std::string text;
    IceCode code;
  };
  // Resources is expected for empty input and exceeded limits, Tls for content that is refused.
  // The oversized text is one good certificate followed by newlines, so neither the count nor the
  // certificate explains its refusal. The key case shows that a good certificate does not save a
  // bundle that also holds a private key.
  const Case cases[] = {
      {"empty", "", IceCode::Resources},
      {"over 131,072 bytes", one + std::string(kMaxTrustFileBytes, '\n'), IceCode::Resources},
      {"65 certificates", sixty_five, IceCode::Resources},
      {"a private key block", one + issued.key_pem, IceCode::Tls},
      {"no PEM at all", "hello, trust me", IceCode::Tls},
      {"a broken certificate", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
       IceCode::Tls},
  };
  for (const Case& c : cases) {
    auto got = pem_roots(c.text);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error(), c.code) << c.what;
  }
  // Text around the sections is no section.
  auto commented = pem_roots("# the operator's CA\n" + one + "\n# end\n");
  ASSERT_TRUE(commented) << commented.error();
}

TEST(TlsTrust, SystemRootsHonourTheEnvironment) {
  // Here testing:: alone means ostrel::ice::testing, where TestCa lives, so TempDir needs its
  // longer name.
  ostrel::testing::TempDir dir;
  testing::TestCa a("CA a", 2);
  testing::TestCa b("CA b", 3);
  write_file(dir / "a.pem", a.cert_pem());
  fs::create_directory(dir / "certs");
  write_file(dir / "certs" / "b.pem", b.cert_pem());
  write_file(dir / "certs" / "readme", "not a certificate file\n");
  {
    EnvVar file("SSL_CERT_FILE", (dir / "a.pem").string());
    EnvVar folder("SSL_CERT_DIR", std::nullopt);
    auto roots = load_system_roots();
    ASSERT_TRUE(roots) << roots.error();
    // Exactly one root: with SSL_CERT_DIR unset, nothing from the machine's own store is added to
    // the named file.
    EXPECT_EQ(trusted_root_count(**roots), 1u);
  }
  {
    EnvVar file("SSL_CERT_FILE", (dir / "a.pem").string());
    EnvVar folder("SSL_CERT_DIR", (dir / "certs").string());
    auto roots = load_system_roots();
    ASSERT_TRUE(roots) << roots.error();
    // One root from a.pem and one from certs/b.pem. The readme neither counts nor spoils the load,
    // and b.pem counts without a subject-hash file name.
    EXPECT_EQ(trusted_root_count(**roots), 2u);
  }
  {
    // A named file that is missing is an error; the load does not fall back to the machine's own
    // store.
    EnvVar file("SSL_CERT_FILE", (dir / "missing.pem").string());
    EnvVar folder("SSL_CERT_DIR", std::nullopt);
    auto roots = load_system_roots();
    ASSERT_FALSE(roots);
    EXPECT_EQ(roots.error(), IceCode::Tls);
  }
  {
    // A file without certificates: an empty store.
    EnvVar file("SSL_CERT_FILE", (dir / "certs" / "readme").string());
    EnvVar folder("SSL_CERT_DIR", std::nullopt);
    auto roots = load_system_roots();
    ASSERT_FALSE(roots);
    EXPECT_EQ(roots.error(), IceCode::Tls);
  }
  {
    // The machine's own store, when it has one.
    EnvVar file("SSL_CERT_FILE", std::nullopt);
    EnvVar folder("SSL_CERT_DIR", std::nullopt);
    auto roots = load_system_roots();
    // The outcome depends on the machine, so success and a Tls error both pass, but success with
    // no roots does not.
    if (roots) {
      EXPECT_GT(trusted_root_count(**roots), 0u);
    } else {
      EXPECT_EQ(roots.error(), IceCode::Tls);
    }
  }
}

TEST(OperatorConfig, OnlyARegularFileWithinTheLimit) {
  ostrel::testing::TempDir dir;
  // The limit is inclusive: 8,192 bytes are read with a limit of 8,192, and 8,193 are refused.
  write_file(dir / "exact", std::string(8'192, 'x'));
  write_file(dir / "over", std::string(8'193, 'x'));
  write_file(dir / "empty", "");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "exact", dir / "link");
  fs::create_symlink(dir / "folder", dir / "folder-link");
  // Nothing ever writes to this pipe, so a plain blocking open for reading would hang the test
  // instead of returning an error.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  auto exact = read_operator_config(dir / "exact", 8'192);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->size(), 8'192u);
  auto empty = read_operator_config(dir / "empty", 8'192);
  // An empty file is a successful read at this level; it is the PEM loader that refuses empty
  // text.
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  struct Case {
    const char* what;
    fs::path path;
    OperatorConfigError error;
  };
  const Case cases[] = {
      {"one byte over", dir / "over", {Kind::TooLarge}},
      {"a folder", dir / "folder", {Kind::NotRegularFile}},
      // The link is refused, although it names a good file.
      {"a link to a file", dir / "link", {Kind::NotRegularFile}},
      {"a link to a folder", dir / "folder-link", {Kind::NotRegularFile}},
      {"a pipe", dir / "fifo", {Kind::NotRegularFile}},
      {"missing", dir / "missing", {Kind::Io, ENOENT}},
  };
  for (const Case& c : cases) {
    auto got = read_operator_config(c.path, 8'192);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error(), c.error) << c.what;
  }
  EXPECT_EQ(OperatorConfigError{Kind::TooLarge}.text(),
            "operator configuration exceeds size limit");
  EXPECT_EQ(OperatorConfigError{Kind::NotRegularFile}.text(),
            "operator configuration must be a regular file");
  EXPECT_EQ(OperatorConfigError{Kind::InvalidHandle}.text(), "invalid operator configuration");
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ((OperatorConfigError{Kind::Io, ENOENT}.text()),
            "No such file or directory (os error 2)");
  EXPECT_EQ((OperatorConfigError{Kind::Io, ENOENT}.debug()), "Io(2)");
}

TEST(OperatorConfig, NetworkProfiles) {
  ostrel::testing::TempDir dir;
  write_file(dir / "lan.json", R"({"version": 1, "bind_ip": "10.1.2.3", "scope": {"mode": "lan",)"
                               R"( "peer_ips": ["10.1.2.4"], "relay_ips": ["10.1.2.5"]}})");
  write_file(dir / "bad.json", R"({"version": 2})");
  auto lan = load_network_profile_file(dir / "lan.json");
  ASSERT_TRUE(lan);
  EXPECT_EQ(lan->mode(), device_client::ScopeMode::Lan);
  ASSERT_TRUE(lan->bind_ip());
  EXPECT_EQ(*lan->bind_ip(), device_client::make_ipv4(10, 1, 2, 3));

  auto bad = load_network_profile_file(dir / "bad.json");
  ASSERT_FALSE(bad);
  // The error is a variant: PolicyError when the file was read but its content refused,
  // OperatorConfigError when the reading failed, as for none.json below.
  ASSERT_TRUE(std::holds_alternative<PolicyError>(bad.error()));
  EXPECT_EQ(std::get<PolicyError>(bad.error()).text(), "invalid or disallowed network profile");
  EXPECT_EQ(std::get<PolicyError>(bad.error()).debug(), "PolicyError");

  auto missing = load_network_profile_file(dir / "none.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(std::get<OperatorConfigError>(missing.error()),
            (OperatorConfigError{Kind::Io, ENOENT}));
}

TEST(OperatorConfig, TheTurnCaFile) {
  ostrel::testing::TempDir dir;
  testing::TestCa ca;
  write_file(dir / "ca.pem", ca.cert_pem());
  // A good certificate padded with newlines, so the file passes the limit by exactly the length of
  // the certificate text.
  write_file(dir / "huge.pem", ca.cert_pem() + std::string(kMaxTrustFileBytes, '\n'));
  write_file(dir / "key.pem", ca.issue({"127.0.0.1"}).key_pem);
  fs::create_directory(dir / "folder");
  {
    EnvVar env("OSTREL_TURN_CA_FILE", (dir / "ca.pem").string());
    auto config = load_turn_ca();
    ASSERT_TRUE(config);
    // Only the root of the named file counts; the system store is not mixed in.
    EXPECT_EQ(trusted_root_count(**config), 1u);
  }
  {
    EnvVar env("OSTREL_TURN_CA_FILE", (dir / "folder").string());
    auto config = load_turn_ca();
    ASSERT_FALSE(config);
    EXPECT_EQ(std::get<OperatorConfigError>(config.error()),
              (OperatorConfigError{Kind::NotRegularFile}));
  }
  {
    EnvVar env("OSTREL_TURN_CA_FILE", (dir / "huge.pem").string());
    auto config = load_turn_ca();
    ASSERT_FALSE(config);
    // The size is refused as a file error, while the PEM loader reports Resources for such a text
    // when it is given directly.
    EXPECT_EQ(std::get<OperatorConfigError>(config.error()), (OperatorConfigError{Kind::TooLarge}));
  }
  {
    EnvVar env("OSTREL_TURN_CA_FILE", (dir / "key.pem").string());
    auto config = load_turn_ca();
    ASSERT_FALSE(config);
    // The file itself can be read, so the variant holds the IceCode of the PEM step. A wrong
    // alternative would make std::get throw and fail the test.
    EXPECT_EQ(std::get<IceCode>(config.error()), IceCode::Tls);
  }
  {
    // Unset: the system store (here the test CA through SSL_CERT_FILE).
    EnvVar env("OSTREL_TURN_CA_FILE", std::nullopt);
    EnvVar file("SSL_CERT_FILE", (dir / "ca.pem").string());
    // An inherited SSL_CERT_DIR could add roots and upset the count of one, so it is cleared for
    // this scope.
    EnvVar folder("SSL_CERT_DIR", std::nullopt);
    auto config = load_turn_ca();
    ASSERT_TRUE(config);
    EXPECT_EQ(trusted_root_count(**config), 1u);
  }
}

}  // namespace
}  // namespace ostrel::ice
