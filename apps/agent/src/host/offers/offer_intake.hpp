#pragma once

// How the host learns of pending session offers: one page of the device
// API's offers list, fetched and checked as a whole (device_client::
// fetch_offers_page: at most 200 offers, ascending session ids after the
// sent cursor, a next cursor equal to the last id), then one action per
// offer in page order. Four users pass four actions:
//
//   poll command      validate and print each offer; a bad one fails; all pages
//   pending lookup    validate and keep the one wanted offer; one page
//   agent runtime     validate each into a PolledOffer; expired ones skipped; one page
//   watch command     the same, keeping the validated offers; one page
//
// A page is accepted or refused whole, and so is each page of offers: one
// offer that fails validation fails the page for the poll command and the
// lookup (for the runtime and `watch`, only an offer that merely expired is
// skipped), so no caller acts on part of a page it could not trust. Nothing
// here prompts or grants anything.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/any_error.hpp"
#include "ostrel/base/clock.hpp"
#include "ostrel/device_client/device_client.hpp"
#include "ostrel/device_client/offer.hpp"
#include "tools/tool_io.hpp"

namespace ostrel::agent {

using device_client::ExpectedIds;
using device_client::SessionOffer;
using device_client::ValidatedOffer;

// The runtime's record of one pending offer.
struct PolledOffer {
  std::string session_id;
  std::string controller_id;
  std::string caller_name;                 // empty here; the runtime fills it for guest supporters
  std::vector<std::uint8_t> capabilities;  // ascending codes, no repeats
  std::optional<std::string> supporter_key;
  std::uint64_t expires_at = 0;
  friend bool operator==(const PolledOffer&, const PolledOffer&) = default;
};

// An action's error ends the page: the remaining offers are dropped.
using OfferAction = std::function<Result<>(SessionOffer offer)>;

// One page from `cursor`, then the action on each of its offers; the next
// cursor (empty after the last page). Page errors are ApiError values.
Result<std::string> poll_device_offers(const device_client::DeviceClient& client,
                                       const device_client::DeviceCredential& credential,
                                       std::string_view cursor, const OfferAction& action);

// The validation every action makes: against the binding and the service's
// clock, read afresh. An offer that fails is InvalidResponse.
Result<ValidatedOffer> validate_polled_offer(SessionOffer offer, const ExpectedIds& ids,
                                             const base::Clock& clock);

// The `poll` command's paging: every page from the empty cursor, each valid
// offer printed as "Pending session <id> from <controller>: awaiting local
// consent."; an invalid offer fails it; a failed write is a LocalIoError.
Result<> poll_offers_for_command(const device_client::DeviceClient& client,
                                 const device_client::DeviceCredential& credential,
                                 const ExpectedIds& ids, const ToolIo& io);

// One page for the runtime: the next cursor, the page's pending offers
// appended to `out`.
Result<std::string> poll_offers_for_runtime(const device_client::DeviceClient& client,
                                            const device_client::DeviceCredential& credential,
                                            std::string_view cursor, const ExpectedIds& ids,
                                            std::vector<PolledOffer>& out,
                                            const base::Clock& clock = base::system_clock());
// One page for `watch`: the next cursor and the page's valid offers.
Result<std::pair<std::string, std::vector<ValidatedOffer>>> poll_offers_for_watch(
    const device_client::DeviceClient& client, const device_client::DeviceCredential& credential,
    std::string_view cursor, const ExpectedIds& ids,
    const base::Clock& clock = base::system_clock());

inline constexpr std::string_view kPendingOfferNotFound =
    "pending offer not found; a new local consent request is required";

// The session set-up's lookup of the offer it is about to answer, page by
// page; InvalidIdentifier for a binding that breaks the identifier rule.
Result<ValidatedOffer> find_pending_offer(const device_client::DeviceClient& client,
                                          const device_client::DeviceCredential& credential,
                                          const ExpectedIds& binding, std::string_view session_id,
                                          const base::Clock& clock = base::system_clock());

// The capability-set rule over codes: each once, not empty, control_input
// only with view_screen; InvalidPermissions otherwise.
expected<local_stores::CapabilitySet, device_client::OfferError> build_capability_set(
    std::span<const std::uint8_t> codes);
expected<local_stores::CapabilitySet, device_client::OfferError> build_capability_set(
    std::vector<std::uint8_t>&& codes);

// A comma-separated capability list ("view_screen,control_input"): split at
// every comma without trimming, each piece exactly a capability name; the
// names as given and their set.
Result<std::pair<std::vector<std::string>, local_stores::CapabilitySet>> parse_capability_csv(
    std::string_view text);

inline constexpr std::string_view kInspectOfferUsage =
    "usage: ostrel-agent inspect-offer <json-file> <organization-id> <device-id>";

// `inspect-offer <json-file> <organization-id> <device-id>` (the whole list,
// its first word included): checks an offer file against the two ids and
// the local clock, offline.
Result<> run_inspect_offer(const std::vector<std::string>& args, const ToolIo& io);

}  // namespace ostrel::agent
