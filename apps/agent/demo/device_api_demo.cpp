/*
 * Walks through the device client from the command line: options and the token file are read, a
 * client is built, and one credential then serves the origin check and the paged offer requests.
 * Each offer is validated against the identifier pair and a fresh reading of the server clock. Bad
 * input is reported on stderr before a client exists, while errors of the client or the clock
 * leave through fail, which prints to stdout. An offer that fails validation is only counted, so
 * the run still ends with 0.
 */
#include "device_api_demo.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "ostrel/device_client/device_client.hpp"
#include "ostrel/device_client/offer.hpp"
#include "ostrel/device_client/offers_page.hpp"
#include "ostrel/device_client/server_clock.hpp"
#include "ostrel/local_stores/capability.hpp"

namespace ostrel::agent {
namespace dc = device_client;

namespace {

constexpr const char* kUsage =
    "usage: ostrel-device-demo --server <url> [--local-http] --organization <id> --device <id> "
    "--token-file <path>\n";

struct Options {
  std::string server;
  bool local_http = false;
  std::string organization;
  std::string device;
  std::string token_file;
};

// Scans from left to right; --local-http stands alone and any other name takes the next argument
// as its value. The result is empty for an unknown name, a name without a value, or a required
// option that is missing or empty. A repeated option keeps its last value.
std::optional<Options> parse_options(std::span<const std::string_view> args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (a == "--local-http") {
      o.local_http = true;
      continue;
    }
    if (i + 1 >= args.size())
      return std::nullopt;
    // The increment steps over the value: with "--device d1" at indexes 0 and 1, the loop goes on
    // at index 2.
    const std::string value(args[++i]);
    if (a == "--server") {
      o.server = value;
    } else if (a == "--organization") {
      o.organization = value;
    } else if (a == "--device") {
      o.device = value;
    } else if (a == "--token-file") {
      o.token_file = value;
    } else {
      return std::nullopt;
    }
  }
  if (o.server.empty() || o.organization.empty() || o.device.empty() || o.token_file.empty()) {
    return std::nullopt;
  }
  return o;
}

// The device token from its file (at most 4 KiB, one line); never printed.
std::optional<std::string> read_token(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::string text;
  // One byte more than the limit, so that an oversized file shows: 5000 bytes give a count of 4097
  // and are refused, whereas a buffer of 4096 would cut the token unnoticed.
  char buf[4097];
  in.read(buf, sizeof buf);
  text.assign(buf, static_cast<std::size_t>(in.gcount()));
  if (text.size() > 4096)
    return std::nullopt;
  // The limit was applied before this, so line ends count towards the 4096 bytes.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  if (text.empty())
    return std::nullopt;
  return text;
}

int fail(const dc::ApiError& e) {
  std::printf("device demo: %s (%s)\n", e.text().c_str(), e.debug().c_str());
  return 1;
}

}  // namespace

int run_device_api_demo(std::span<const std::string_view> args) {
  const auto options = parse_options(args);
  if (!options) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const auto token = read_token(options->token_file);
  if (!token) {
    std::fprintf(stderr, "device demo: cannot read the device token from %s\n",
                 options->token_file.c_str());
    return 2;
  }
  auto ids = dc::validated_id_pair(options->organization, options->device);
  if (!ids) {
    std::fprintf(stderr, "device demo: %s\n", std::string(ids.error().text()).c_str());
    return 2;
  }

  auto client = dc::DeviceClient::create(options->server, options->local_http);
  if (!client)
    return fail(client.error());
  std::printf("device client: server origin %s%s\n", client->server_origin().c_str(),
              options->local_http ? " (plain HTTP to loopback permitted)" : "");

  // The origin comes from the client, not from the command line, so the credential names the
  // server in the client's own form.
  const dc::DeviceCredential credential{*token, client->server_origin(), {}, 0};
  if (auto own = client->check_origin(credential); !own)
    return fail(own.error());
  // The copy differs in the origin alone, so a refusal can be put down to that field.
  dc::DeviceCredential foreign = credential;
  foreign.server_origin = "https://elsewhere.invalid/";
  const auto refused = client->check_origin(foreign);
  std::printf("origin check: credential of %s accepted; one of %s refused: %s\n",
              credential.server_origin.c_str(), foreign.server_origin.c_str(),
              refused ? "NOT REFUSED" : refused.error().text().c_str());
  // Success of the check is the failure here: an accepted foreign origin ends the run before any
  // offer is requested.
  if (refused)
    return 1;

  std::string cursor;
  int pages = 0;
  int valid = 0;
  int invalid = 0;
  // The body runs before the test because the first request goes out with the cursor still empty;
  // later, an empty next cursor marks the last page.
  do {
    auto page = dc::fetch_offers_page(*client, credential, cursor);
    if (!page)
      return fail(page.error());
    ++pages;
    std::printf("offers page after \"%s\": %zu offer(s), next cursor \"%s\"\n", cursor.c_str(),
                page->offers.size(), page->next_cursor.c_str());
    for (auto& offer : page->offers) {
      // Read again for each offer, so that a long listing is not judged by the time of its first
      // entry.
      const auto now = dc::server_clock_now_secs();
      if (!now)
        return fail(now.error());
      // Copied before the move below, because the printed lines need these values after the offer
      // has been given away.
      const std::string session = offer.session_id;
      const std::string controller = offer.controller_id;
      const std::uint64_t expires_at = offer.expires_at;
      auto validated = dc::validate_session_offer(std::move(offer), *ids, *now);
      if (validated) {
        ++valid;
        std::printf("  offer %s from %s: valid; capabilities %s; expires in %llu s\n",
                    session.c_str(), controller.c_str(),
                    local_stores::format_capability_csv(validated->requested.to_list()).c_str(),
                    static_cast<unsigned long long>(expires_at - *now));
      } else {
        ++invalid;
        std::printf("  offer %s from %s: refused: %s\n", session.c_str(), controller.c_str(),
                    std::string(validated.error().text()).c_str());
      }
    }
    cursor = page->next_cursor;
  } while (!cursor.empty());

  std::printf("server clock: offset %lld ms, now %llu (Unix seconds)\n",
              static_cast<long long>(dc::server_clock_offset_ms()),
              static_cast<unsigned long long>(dc::server_clock_now().value_or(0)));
  std::printf("done: %d page(s), %d valid offer(s), %d refused\n", pages, valid, invalid);
  return 0;
}

}  // namespace ostrel::agent
