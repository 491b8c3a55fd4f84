/*
 * Starts the Python support service as a child process and drives it from tests over its HTTP
 * control interface. start() builds the command line, spawns the interpreter and waits for the
 * state file, from which it takes the origins, the control URL and token and the certificate
 * paths. After that the scripting, logging, seeding and clock methods go through control(), which
 * turns each failure into an exception. stop() undoes it all and serves both the destructor and a
 * constructor that fails half way.
 */
#include "ostrel/testing/support_service.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "child_process.hpp"
#include "ostrel/testing/files.hpp"

extern char** environ;

namespace ostrel::testing {

namespace http = base::http;

namespace {

// Request bodies come back as base64, four characters for three bytes, so a log reply of 64 MiB
// carries less than 48 MiB of bodies.
constexpr std::size_t kControlReplyLimit = 64 * 1024 * 1024;

// The sizes are compared first because std::equal takes its length from a alone and would read
// past a shorter b. The casts matter too: tolower() is undefined for a negative char.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Collects six bits per character and emits a byte whenever eight are there. "TWE=" gives 19 and
// 22, 12 bits holding 1238: 1238 >> 4 is 77, 'M', with 4 bits left. Then 4 makes 10 bits, and the
// next byte is 97, 'a'. Bits already emitted stay in acc and fall off its top, which is well
// defined for an unsigned type; the mask hides them.
std::string decode_base64(std::string_view in) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    // Padding ends the data; the two or four bits still waiting are filler and are dropped.
    if (c == '=') {
      break;
    }
    const auto pos = kAlphabet.find(c);
    if (pos == std::string_view::npos) {
      throw std::runtime_error("support service: bad base64 in request log");
    }
    acc = (acc << 6) | static_cast<std::uint32_t>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

// The service reports header bytes as Latin-1 code points (U+0000 to
// U+00FF) in UTF-8 JSON text: back to the bytes that were sent.
std::string latin1_bytes(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      const auto d = static_cast<unsigned char>(utf8[i + 1]);
      // The bytes C3 A9 give (3 << 6) | 0x29 = E9, the one byte that was sent.
      out.push_back(static_cast<char>(((c & 0x1F) << 6) | (d & 0x3F)));
      ++i;
    } else {
      // Reached for stray continuation bytes and for longer sequences, byte by byte: a three-byte
      // character becomes three question marks.
      out.push_back('?');
    }
  }
  return out;
}

}  // namespace

// Names match without regard to case, and the first match wins; repeated headers have to be read
// from the list itself. A header with an empty value gives an empty string, not nullopt.
std::optional<std::string> LoggedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) {
      return v;
    }
  }
  return std::nullopt;
}

SupportService::SupportService() : SupportService(Options{}) {}

// The destructor does not run for an object whose constructor throws, so the child and the
// directory must be released here before the exception goes on.
SupportService::SupportService(Options options) {
  try {
    start(options);
  } catch (...) {
    stop();
    throw;
  }
}

SupportService::~SupportService() {
  stop();
}

void SupportService::start(const Options& options) {
  dir_ = std::make_unique<TempDir>("ostrel-support-service");
  const auto state_file = *dir_ / "state.json";
  const auto script_path = source_dir() / "tools" / "support-service" / "support_service.py";

  // posix_spawn() does not search PATH, hence the full path of the interpreter.
  std::vector<std::string> args = {
      "/usr/bin/python3",      script_path.string(),
      "--state-file",          state_file.string(),
      "--watch-parent",        std::to_string(::getpid()),
      "--device-token-prefix", options.device_token_prefix,
      "--guest-ticket-prefix", options.guest_ticket_prefix,
  };
  const auto dev_keys = options.dev_keys.value_or(binary_dir() / "dev-keys");
  // The option is left out when the signing key is not there, so a build without keys still starts
  // the service.
  if (std::filesystem::exists(dev_keys / "lease-signing.private")) {
    args.push_back("--dev-keys");
    args.push_back(dev_keys.string());
  }
  if (options.seed) {
    const auto seed_file = *dir_ / "seed.json";
    std::ofstream(seed_file) << options.seed->dump();
    args.push_back("--seed");
    args.push_back(seed_file.string());
  }
  if (options.verbose) {
    args.push_back("--verbose");
  }
  if (options.https_port) {
    args.push_back("--https-port");
    args.push_back(std::to_string(*options.https_port));
  }
  // The pointers lead into the strings of args, which must not be changed or extended from here
  // until the spawn.
  std::vector<char*> argv;
  for (auto& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);

  // The environment as it is, without byte-code files in the source tree.
  std::vector<std::string> env_strings = {"PYTHONDONTWRITEBYTECODE=1"};
  for (char** e = environ; *e != nullptr; ++e) {
    env_strings.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : env_strings) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output only repeats the state file; errors stay on stderr.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn() returns the error number itself and does not report through -1.
  if (rc != 0) {
    throw std::runtime_error("support service: cannot start /usr/bin/python3");
  }
  pid_ = pid;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The state file doubles as the ready signal. The child is polled as well, so an early exit is
  // reported at once and not after 30 s.
  while (!std::filesystem::exists(state_file)) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // waitpid() has reaped the child and its number may be given to another process: stop() must
      // not signal it any more.
      pid_ = -1;
      throw std::runtime_error("support service: exited before it was ready");
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // pid_ is still set here, so the stop() in the constructor ends the slow child.
      throw std::runtime_error("support service: not ready after 30 s");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  state_ = nlohmann::json::parse(read_file_text(state_file));
  https_origin_ = state_.at("https_origin").get<std::string>();
  http_origin_ = state_.at("http_origin").get<std::string>();
  control_url_ = state_.at("control_url").get<std::string>();
  control_token_ = state_.at("control_token").get<std::string>();
  ca_file_ = state_.at("ca_file").get<std::string>();
  untrusted_ca_file_ = state_.at("untrusted_ca_file").get<std::string>();
  // The key may be null in the state file and lease_public_key_ then keeps its initial value, but
  // the entry itself has to exist, or at() throws.
  if (state_.at("lease_public_key").is_string()) {
    lease_public_key_ = state_.at("lease_public_key").get<std::string>();
  }
  auto client = http::Client::create();
  if (!client) {
    throw std::runtime_error("support service: control client: " + client.error().detail);
  }
  // Comes last because control() takes the presence of the client as the sign that the service is
  // running.
  control_client_.emplace(std::move(*client));
}

// The child ends before its directory is removed, since its state and seed files are in there.
// Each step leaves its member empty, so a second call does nothing.
void SupportService::stop() {
  control_client_.reset();
  if (pid_ > 0) {
    detail::stop_child(pid_, std::chrono::seconds(5));
    pid_ = -1;
  }
  dir_.reset();
}

void SupportService::trust_in_environment() const {
  ::setenv("SSL_CERT_FILE", ca_file_.c_str(), 1);
}

// Sends one authorised request and returns the parsed reply. Transport errors, an unreadable or
// too long body and any status but 200, even 201 or 204, become a runtime_error. The reply is
// parsed even where the caller drops it, so an empty 200 would throw as well.
nlohmann::json SupportService::control(http::Method method, std::string_view path,
                                       const std::optional<nlohmann::json>& body) {
  if (!control_client_) {
    throw std::runtime_error("support service: not running");
  }
  std::string p(path);
  // The URL is joined by plain concatenation; without this, "/model" would bring a second slash.
  if (!p.empty() && p.front() == '/') {
    p.erase(0, 1);
  }
  http::Request req(method, control_url_ + p);
  req.with_bearer(control_token_);
  if (body) {
    req.with_body(body->dump(), "application/json");
  }
  auto response = control_client_->send(req);
  if (!response) {
    throw std::runtime_error("support service: control " + p + ": " +
                             std::string(http::kind_name(response.error().kind)) + ": " +
                             response.error().detail);
  }
  auto text = response->read_body(kControlReplyLimit);
  if (!text) {
    throw std::runtime_error("support service: control " + p + ": reply unreadable");
  }
  if (response->status() != 200) {
    throw std::runtime_error("support service: control " + p + ": HTTP " +
                             std::to_string(response->status()) + ": " + *text);
  }
  return nlohmann::json::parse(*text);
}

// Posts one rule and returns the first id of the reply.
int SupportService::script(const nlohmann::json& rule) {
  const auto reply = control(http::Method::Post, "script", rule);
  return reply.at("ids").at(0).get<int>();
}

void SupportService::clear_scripts() {
  // The braces make an empty optional, not an empty JSON value: the POST goes out without a body.
  control(http::Method::Post, "scripts/clear", {});
}

std::vector<LoggedRequest> SupportService::requests(int since) {
  const auto reply = control(http::Method::Get, "log?since=" + std::to_string(since));
  std::vector<LoggedRequest> out;
  for (const auto& e : reply.at("requests")) {
    LoggedRequest r;
    r.id = e.at("id").get<int>();
    r.scheme = e.at("scheme").get<std::string>();
    r.method = e.at("method").get<std::string>();
    r.target = e.at("target").get<std::string>();
    r.path = e.at("path").get<std::string>();
    r.query = e.at("query").get<std::string>();
    // Headers arrive as a list of pairs, so their order and repeated names are kept.
    for (const auto& h : e.at("headers")) {
      r.headers.emplace_back(latin1_bytes(h.at(0).get<std::string>()),
                             latin1_bytes(h.at(1).get<std::string>()));
    }
    r.body = decode_base64(e.at("body_base64").get<std::string>());
    r.connection = e.at("connection").get<int>();
    // Anything but a number leaves r.script at its default.
    if (e.at("script").is_number()) {
      r.script = e.at("script").get<int>();
    }
    out.push_back(std::move(r));
  }
  return out;
}

void SupportService::clear_log() {
  control(http::Method::Post, "log/clear", {});
}

void SupportService::reset() {
  control(http::Method::Post, "reset", {});
}

nlohmann::json SupportService::seed(const nlohmann::json& doc) {
  return control(http::Method::Post, "seed", doc);
}

// Seeds {"devices": [{"id": ..., "organization_id": ...}]} and returns the access token the
// service made for that one device.
std::string SupportService::seed_device(std::string_view organization_id,
                                        std::string_view device_id) {
  const auto made = seed(nlohmann::json{
      {"devices",
       nlohmann::json::array({{{"id", device_id}, {"organization_id", organization_id}}})}});
  return made.at("devices").at(0).at("access_token").get<std::string>();
}

nlohmann::json SupportService::model() {
  return control(http::Method::Get, "model");
}

void SupportService::set_clock_skew(double seconds) {
  control(http::Method::Post, "clock", nlohmann::json{{"skew_seconds", seconds}});
}

}  // namespace ostrel::testing
