#include "ostrel/device_client/offers_page.hpp"

#include "ostrel/local_stores/capability.hpp"

namespace ostrel::device_client {
namespace json = base::json;
namespace http = base::http;

json::Reader<OffersPage> offers_page_reader() {
  static const json::Reader<OffersPage> reader = json::object<OffersPage>(
      json::UnknownMembers::Skip,
      json::member("offers", &OffersPage::offers, json::array_of(session_offer_reader())),
      json::member_or("next_cursor", &OffersPage::next_cursor, std::string()));
  return reader;
}

expected<void, ApiError> check_offers_page(const OffersPage& page, std::string_view sent_cursor) {
  const auto refuse = [] { return unexpected(ApiError::invalid_response()); };
  if (page.offers.size() > kMaxOffersPerPage)
    return refuse();
  const std::string_view next = page.next_cursor;
  if (!next.empty() && (!is_valid_id(next) || next <= sent_cursor || page.offers.empty())) {
    return refuse();
  }
  std::string_view previous = sent_cursor;
  for (const SessionOffer& offer : page.offers) {
    const std::string_view id = offer.session_id;
    if (!is_valid_id(id) || id <= previous)
      return refuse();
    previous = id;
  }
  if (!next.empty() && next != page.offers.back().session_id)
    return refuse();
  return {};
}

expected<OffersPage, ApiError> read_offers_page(std::string_view body,
                                                std::string_view sent_cursor) {
  if (body.size() > kReplyBodyLimit)
    return unexpected(ApiError::invalid_response());
  auto page = read_reply_document(body, offers_page_reader());
  if (!page)
    return unexpected(page.error());
  if (auto ok = check_offers_page(*page, sent_cursor); !ok)
    return unexpected(ok.error());
  return std::move(*page);
}

expected<OffersPage, ApiError> fetch_offers_page(const DeviceClient& client,
                                                 const DeviceCredential& credential,
                                                 std::string_view cursor) {
  if (!cursor.empty() && !is_valid_id(cursor))
    return unexpected(ApiError::invalid_response());
  std::string path(kOffersPath);
  path.append(cursor);
  auto url = client.endpoint(path);
  if (!url)
    return unexpected(url.error());
  auto token = client.check_origin(credential);
  if (!token)
    return unexpected(token.error());
  ApiRequest request(http::Method::Get, *url);
  request.with_header("X-ostrel-Capabilities",
                      std::string(local_stores::kOptionalFeatureCapabilities));
  request.with_bearer(*token);
  auto response = client.send(request);
  if (!response)
    return unexpected(response.error());
  if (response->status() < 200 || response->status() > 299) {
    return unexpected(http_status_error(*response));
  }
  auto body = read_reply_body(*response, kReplyBodyLimit);
  if (!body)
    return unexpected(body.error());
  return read_offers_page(*body, cursor);
}

}  // namespace ostrel::device_client
