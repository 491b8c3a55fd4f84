#pragma once

// Starts the local support service (tools/support-service) for one test or
// test suite and talks to its control interface.
//
//   ostrel::testing::SupportService service;              // starts, waits until it listens
//   auto client = http::Client::create({.ca_file = service.ca_file()});
//   service.script({{"path", "/test/echo"}, {"status", 503}, {"retry_after", "7"}});
//   ... client->send(http::Request(http::Method::Get, service.https_origin() + "test/echo"));
//   auto log = service.requests();                       // what arrived, exactly
//
// The service runs on free loopback ports with its own temporary folder and
// a fresh test CA; the destructor stops it (SIGTERM, then SIGKILL if it
// hangs) and the service also stops by itself when the test process is gone.
// Control calls throw std::runtime_error when the service refuses them.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/base/http.hpp"
#include "ostrel/testing/temp_dir.hpp"

namespace ostrel::testing {

// One request as the service received it.
struct LoggedRequest {
  int id = 0;
  std::string scheme;  // "https" or "http"
  std::string method;
  std::string target;  // path with query, as sent
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
  std::string body;                                          // raw bytes
  int connection = 0;         // the service's number of the TCP connection
  std::optional<int> script;  // the scripted reply that answered it

  // First header of that name (case-insensitive), or none.
  std::optional<std::string> header(std::string_view name) const;
};

class SupportService {
 public:
  struct Options {
    // Development key folder (lease-signing.private); default: the build
    // tree's dev-keys folder when it exists.
    std::optional<std::filesystem::path> dev_keys;
    std::string device_token_prefix = "dvt_";
    std::string guest_ticket_prefix = "gst_";
    // Seed document loaded at start (see the service's README).
    std::optional<nlohmann::json> seed;
    bool verbose = false;
    // The HTTPS port; none picks a free one. The desktop programs of a
    // default build talk to 127.0.0.1:8443 (OSTREL_DEFAULT_SERVER_ORIGIN).
    std::optional<int> https_port;
  };

  SupportService();
  explicit SupportService(Options options);
  ~SupportService();
  SupportService(const SupportService&) = delete;
  SupportService& operator=(const SupportService&) = delete;

  // "https://127.0.0.1:<port>/" and "http://127.0.0.1:<port>/".
  const std::string& https_origin() const { return https_origin_; }
  const std::string& http_origin() const { return http_origin_; }
  // The test CA that signed the server certificate, and a CA that did not.
  const std::filesystem::path& ca_file() const { return ca_file_; }
  const std::filesystem::path& untrusted_ca_file() const { return untrusted_ca_file_; }
  // Public half of the lease-signing key (base64url), empty without one.
  const std::string& lease_public_key() const { return lease_public_key_; }
  const nlohmann::json& state() const { return state_; }
  pid_t pid() const { return pid_; }

  // Sets SSL_CERT_FILE to ca_file() in this process (clients built after it
  // trust the service through the "system" store).
  void trust_in_environment() const;

  // Control interface. script() takes one rule (or an array of rules) and
  // returns the id of the first.
  int script(const nlohmann::json& rule);
  void clear_scripts();
  std::vector<LoggedRequest> requests(int since = 0);
  void clear_log();
  // Clears scripts, the log, the clock skew and the model.
  void reset();
  nlohmann::json seed(const nlohmann::json& doc);
  // Seeds one device (and its organisation) and returns its access token.
  std::string seed_device(std::string_view organization_id, std::string_view device_id);
  nlohmann::json model();
  // Moves the service's clock (Date headers and the model's times).
  void set_clock_skew(double seconds);
  // Any control route ("/control/" + path), for routes that later modules add.
  nlohmann::json control(base::http::Method method, std::string_view path,
                         const std::optional<nlohmann::json>& body = std::nullopt);

  // Stops the service now (the destructor does it otherwise). Idempotent.
  void stop();

 private:
  void start(const Options& options);

  std::unique_ptr<TempDir> dir_;
  pid_t pid_ = -1;
  nlohmann::json state_;
  std::string https_origin_;
  std::string http_origin_;
  std::string control_url_;
  std::string control_token_;
  std::filesystem::path ca_file_;
  std::filesystem::path untrusted_ca_file_;
  std::string lease_public_key_;
  std::optional<base::http::Client> control_client_;
};

}  // namespace ostrel::testing
