#pragma once

// One page of the offers poll: GET "api/v1/devices/self/offers?after=" and
// the cursor, with the X-ostrel-Capabilities header and the device's bearer
// token; the page is read and checked as a whole before any offer is used.
// Validating each offer (validate_session_offer against the binding and the
// server clock) is left to the poll's user.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/expected.hpp"
#include "ostrel/base/json_read.hpp"
#include "ostrel/device_client/api.hpp"
#include "ostrel/device_client/device_client.hpp"
#include "ostrel/device_client/offer.hpp"

namespace ostrel::device_client {

inline constexpr std::size_t kMaxOffersPerPage = 200;
inline constexpr std::string_view kOffersPath = "api/v1/devices/self/offers?after=";

// The reply: `offers` (required array of offers) and `next_cursor` (text;
// absent or empty means no further page). Other members are skipped.
struct OffersPage {
  std::vector<SessionOffer> offers;
  std::string next_cursor;
};

base::json::Reader<OffersPage> offers_page_reader();

// The page rules, against the cursor that was sent; InvalidResponse for the
// first that fails:
// - at most 200 offers;
// - a non-empty next_cursor is an identifier, sorts after the sent cursor,
//   and comes with at least one offer;
// - every session_id is an identifier, they ascend strictly (byte order),
//   the first sorts after the sent cursor;
// - a non-empty next_cursor equals the last offer's session_id.
expected<void, ApiError> check_offers_page(const OffersPage& page, std::string_view sent_cursor);

// Reads a page body (already bounded to the reply limit) and checks it.
expected<OffersPage, ApiError> read_offers_page(std::string_view body,
                                                std::string_view sent_cursor);

// Fetches and checks one page: InvalidResponse for a non-empty cursor that is
// no identifier (nothing sent), InvalidUrl, OriginMismatch (nothing sent),
// Transport, Http, and InvalidResponse for a reply above the limit or a page
// that fails to read or to pass the page rules.
expected<OffersPage, ApiError> fetch_offers_page(const DeviceClient& client,
                                                 const DeviceCredential& credential,
                                                 std::string_view cursor);

}  // namespace ostrel::device_client
