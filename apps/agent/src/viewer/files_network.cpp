/*
 * Checks the words of a file-sharing command one after another and turns them into a
 * SessionRequest, with which it starts the host session. The rights text, network profile,
 * transport and budget are each worked out first, and the first one that fails ends the run before
 * any session starts. The budget begins with the defaults of FileSharingOptions, takes over the
 * limits found in the environment and is validated as a whole together with the shared folder.
 */
#include "viewer/files_network.hpp"

#include <cstdlib>

#include "host/session/session_common.hpp"
#include "host/session/session_worker.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/file-transfer/store.hpp"
#include "ostrel/ice/operator_config.hpp"

namespace ostrel::agent {

namespace {

AnyError text(std::string t) {
  return AnyError(TextError{std::move(t)});
}

// A decimal number with an optional "+", at most `max`.
Result<std::uint64_t> parse_limit(std::string_view value, std::uint64_t max) {
  // Only one sign is taken off: "+5" gives 5, while "++5" fails at the second plus and "+" alone
  // counts as empty.
  if (!value.empty() && value.front() == '+') {
    value.remove_prefix(1);
  }
  if (value.empty()) {
    return make_unexpected(text("cannot parse integer from empty string"));
  }
  std::uint64_t v = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') {
      return make_unexpected(text("invalid digit found in string"));
    }
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so v can neither wrap nor pass max. With max 4294967295 and v
    // 429496729, the digit 5 is accepted because (max - 5) / 10 is 429496729; the digit 6 is
    // refused because (max - 6) / 10 is 429496728.
    if (v > (max - d) / 10) {
      return make_unexpected(text("number too large to fit in target type"));
    }
    v = v * 10 + d;
  }
  return v;
}

// A value that is not valid UTF-8 keeps the default.
bool valid_unicode(std::string_view s) {
  for (std::size_t at = 0; at < s.size();) {
    const auto seq = base::decode_utf8_at(s, at);
    if (seq.length == 0) {
      return false;
    }
    at += seq.length;
  }
  return true;
}

}  // namespace

Result<FileSharingOptions> files_budget_from_environment(const EnvReader& env) {
  FileSharingOptions o;
  struct Row {
    const char* name;
    std::uint64_t max;
    std::uint64_t* target64;
    std::uint32_t* target32;
  };
  // Each row sets exactly one of the two targets. The 32-bit row's max is what keeps the narrowing
  // cast below from losing bits.
  const Row rows[] = {
      {"OSTREL_FILES_MAX_BYTES", ~std::uint64_t{0}, &o.max_file_bytes, nullptr},
      {"OSTREL_FILES_SESSION_BYTES", ~std::uint64_t{0}, &o.session_bytes, nullptr},
      {"OSTREL_FILES_MAX_OPERATIONS", 0xFFFFFFFFu, nullptr, &o.max_operations},
  };
  for (const Row& row : rows) {
    auto value = env(row.name);
    // An unset variable keeps the default, but one set to an empty string goes on to parse_limit
    // and is an error.
    if (!value || !valid_unicode(*value)) {
      continue;
    }
    auto parsed = parse_limit(*value, row.max);
    if (!parsed) {
      return make_unexpected(parsed.error());
    }
    if (row.target64) {
      *row.target64 = *parsed;
    } else {
      *row.target32 = static_cast<std::uint32_t>(*parsed);
    }
  }
  return o;
}

Result<std::string> files_rights(std::string_view word, bool control, bool picture) {
  const std::string view = picture ? "view_screen," : "";
  if (word == "read-write") {
    return view + (control ? "control_input,read_files,write_files" : "read_files,write_files");
  }
  // Input control goes only with "read-write"; "read" with control falls through to the error.
  // With a picture and no control, "read" gives "view_screen,read_files".
  if (word == "read" && !control) {
    return view + "read_files";
  }
  return make_unexpected(text("file access must be read or read-write"));
}

Result<> run_files_network_test(const std::vector<std::string>& args, bool local_http) {
  // Words 0 to 8 are read by index below, and the copy of the extra words starts at index 9, so
  // nine words must be present.
  if (args.size() < 9) {
    return make_unexpected(text(std::string(kFilesNetworkUsage)));
  }
  // 2. --control and the extra words.
  std::vector<std::string> extra(args.begin() + 9, args.end());
  bool control = false;
  // Recognised only as the last word. Removing it leaves just the helper to count in the next
  // check.
  if (!extra.empty() && extra.back() == "--control") {
    control = true;
    extra.pop_back();
  }
  const bool stream = args[0] == "stream-files-network";
  // The streaming command needs exactly one extra word, its helper, and the plain one needs none.
  // This also refuses any other command name.
  if (!(stream && extra.size() == 1) && !(args[0] == "files-network" && extra.empty())) {
    return make_unexpected(text("invalid file sharing arguments"));
  }
  // 3. The rights.
  auto rights = files_rights(args[6], control, stream);
  if (!rights) {
    return make_unexpected(rights.error());
  }
  // 4. The network profile.
  auto scope = ice::load_network_profile_file(args[7]);
  if (!scope) {
    // The profile error is a variant; whichever alternative it holds is wrapped as an AnyError.
    return std::visit([](const auto& e) -> Result<> { return make_unexpected(AnyError(e)); },
                      scope.error());
  }
  // 5. The transport.
  TransportChoice transport = TransportChoice::Direct;
  if (args[8] == "udp") {
    transport = TransportChoice::UdpRelay;
  } else if (args[8] == "tcp") {
    transport = TransportChoice::TcpRelay;
  } else if (args[8] == "tls") {
    transport = TransportChoice::TlsRelay;
  } else if (args[8] != "direct") {
    return make_unexpected(text("invalid network transport"));
  }
  // 6. and 7. The budget.
  auto budget = files_budget_from_environment([](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (v == nullptr) {
      return std::nullopt;
    }
    return std::string(v);
  });
  if (!budget) {
    return make_unexpected(budget.error());
  }
  budget->share_folder = args[5];
  // The limits are filled from the same budget that goes into the request, so what is validated
  // here is what the session is given.
  file_transfer::StoreLimits limits;
  limits.root = budget->share_folder;
  limits.idle_timeout = std::chrono::seconds(budget->idle_seconds);
  limits.max_file_bytes = budget->max_file_bytes;
  limits.session_bytes = budget->session_bytes;
  limits.max_operations = budget->max_operations;
  if (!file_transfer::validate_files_limits(limits)) {
    return make_unexpected(text("invalid file sharing budget"));
  }
  // 8. The host session with the budget.
  SessionRequest r;
  r.kind = SessionKind::ScopedWebRtc;
  r.transport = transport;
  r.scope = *scope;
  if (stream) {
    r.source = extra[0];
  }
  r.server = args[1];
  r.identity_dir = args[2];
  r.session_id = args[3];
  r.lease_trust_path = args[4];
  r.permissions = *rights;
  r.sharing = *budget;
  r.status_sink = cli_status_sink(r.input_running);
  r.allow_local_http = local_http;
  return start_agent_session(std::move(r));
}

}  // namespace ostrel::agent
