#include "ostrel/device_client/offer.hpp"

#include <ostream>

namespace ostrel::device_client {
namespace json = base::json;

bool is_valid_id(std::string_view text) {
  if (text.empty() || text.size() > kMaxIdLength)
    return false;
  for (const char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok)
      return false;
  }
  return true;
}

std::string_view offer_error_name(OfferErrorKind kind) {
  switch (kind) {
    case OfferErrorKind::TooLarge:
      return "TooLarge";
    case OfferErrorKind::InvalidJson:
      return "InvalidJson";
    case OfferErrorKind::UnsupportedVersion:
      return "UnsupportedVersion";
    case OfferErrorKind::InvalidIdentifier:
      return "InvalidIdentifier";
    case OfferErrorKind::InvalidPermissions:
      return "InvalidPermissions";
    case OfferErrorKind::WrongOrganization:
      return "WrongOrganization";
    case OfferErrorKind::WrongDevice:
      return "WrongDevice";
    case OfferErrorKind::Expired:
      return "Expired";
  }
  return "Unknown";
}

std::string_view OfferError::text() const {
  switch (kind) {
    case OfferErrorKind::TooLarge:
      return "message exceeds size limit";
    case OfferErrorKind::InvalidJson:
      return "invalid session offer JSON";
    case OfferErrorKind::UnsupportedVersion:
      return "unsupported protocol version";
    case OfferErrorKind::InvalidIdentifier:
      return "invalid identifier";
    case OfferErrorKind::InvalidPermissions:
      return "invalid requested permissions";
    case OfferErrorKind::WrongOrganization:
      return "organization mismatch";
    case OfferErrorKind::WrongDevice:
      return "device mismatch";
    case OfferErrorKind::Expired:
      return "offer expired or timestamp invalid";
  }
  return "offer error";
}

std::ostream& operator<<(std::ostream& os, const OfferError& e) {
  return os << e.text();
}

void PrintTo(const OfferError& e, std::ostream* os) {
  *os << offer_error_name(e.kind);
  if (e.json)
    *os << "(" << e.json->text() << ")";
}

expected<ExpectedIds, OfferError> validated_id_pair(std::string organization_id,
                                                    std::string device_id) {
  if (!is_valid_id(organization_id) || !is_valid_id(device_id)) {
    return unexpected(OfferError(OfferErrorKind::InvalidIdentifier));
  }
  return ExpectedIds{std::move(organization_id), std::move(device_id)};
}

json::Reader<SessionOffer> session_offer_reader() {
  static const json::Reader<SessionOffer> reader = json::object<SessionOffer>(
      json::UnknownMembers::Refuse,
      json::member("protocol_version", &SessionOffer::protocol_version),
      json::member("session_id", &SessionOffer::session_id),
      json::member("organization_id", &SessionOffer::organization_id),
      json::member("controller_id", &SessionOffer::controller_id),
      json::member("target_device_id", &SessionOffer::target_device_id),
      json::member("requested_capabilities", &SessionOffer::requested_capabilities,
                   json::array_of(local_stores::capability_reader())),
      json::member("expires_at", &SessionOffer::expires_at));
  return reader;
}

expected<SessionOffer, OfferError> parse_session_offer(std::string_view text) {
  if (text.size() > kMaxOfferBytes)
    return unexpected(OfferError(OfferErrorKind::TooLarge));
  auto offer = json::read(text, session_offer_reader());
  if (!offer)
    return unexpected(OfferError::invalid_json(std::move(offer.error())));
  return std::move(*offer);
}

expected<SessionOffer, OfferError> parse_session_offer(std::span<const std::uint8_t> bytes) {
  return parse_session_offer(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

expected<ValidatedOffer, OfferError> validate_session_offer(SessionOffer offer,
                                                            const ExpectedIds& expected_ids,
                                                            std::uint64_t now) {
  if (offer.protocol_version != 1)
    return unexpected(OfferError(OfferErrorKind::UnsupportedVersion));
  for (const std::string* id :
       {&offer.session_id, &offer.organization_id, &offer.controller_id, &offer.target_device_id}) {
    if (!is_valid_id(*id))
      return unexpected(OfferError(OfferErrorKind::InvalidIdentifier));
  }
  if (offer.organization_id != expected_ids.organization_id) {
    return unexpected(OfferError(OfferErrorKind::WrongOrganization));
  }
  if (offer.target_device_id != expected_ids.device_id) {
    return unexpected(OfferError(OfferErrorKind::WrongDevice));
  }
  if (!(offer.expires_at > now && offer.expires_at < kOfferExpiryBound)) {
    return unexpected(OfferError(OfferErrorKind::Expired));
  }
  auto set = CapabilitySet::from_list(offer.requested_capabilities);
  if (!set)
    return unexpected(OfferError(OfferErrorKind::InvalidPermissions));
  return ValidatedOffer{std::move(offer), *set};
}

}  // namespace ostrel::device_client
