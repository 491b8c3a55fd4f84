#include "errors/error_forms.hpp"

namespace ostrel::agent {

std::string ErrorForms<device_client::OfferError>::debug(const device_client::OfferError& e) {
  std::string out(device_client::offer_error_name(e.kind));
  if (e.kind == device_client::OfferErrorKind::InvalidJson && e.json) {
    out += "(" + debug_quoted(e.json->text()) + ")";
  }
  return out;
}

std::optional<std::string> ErrorForms<device_client::OfferError>::cause(
    const device_client::OfferError& e) {
  if (e.kind == device_client::OfferErrorKind::InvalidJson && e.json) {
    return e.json->text();
  }
  return std::nullopt;
}

std::string ErrorForms<local_stores::StoreError>::debug(const local_stores::StoreError& e) {
  using Kind = local_stores::StoreError::Kind;
  switch (e.kind()) {
    case Kind::FileSystem:
      return "FileSystem(" + std::to_string(e.system_code()) + ")";
    case Kind::Native:
      return "Native(" + e.native_error().debug() + ")";
    case Kind::Json:
      return "Json(" + debug_quoted(e.text()) + ")";
    case Kind::Crypto:
      return "Crypto";
    case Kind::Text:
      return "Text(" + debug_quoted(e.text()) + ")";
  }
  return "StoreError";
}

}  // namespace ostrel::agent
