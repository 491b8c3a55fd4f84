// Reads arbitrary bytes as a session offer and validates what reads; checks
// that a read offer validates deterministically and that a valid one's set
// obeys the set rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ostrel/device_client/offer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::device_client;
  auto offer = parse_session_offer(std::span<const std::uint8_t>(data, size));
  if (!offer) {
    if (size > kMaxOfferBytes && offer.error().kind != OfferErrorKind::TooLarge)
      std::abort();
    return 0;
  }
  if (size > kMaxOfferBytes)
    std::abort();
  const ExpectedIds ids{offer->organization_id, offer->target_device_id};
  const std::uint64_t now = offer->expires_at > 0 ? offer->expires_at - 1 : 0;
  auto a = validate_session_offer(*offer, ids, now);
  auto b = validate_session_offer(*offer, ids, now);
  if (a.has_value() != b.has_value())
    std::abort();
  if (a) {
    const auto& set = a->requested;
    if (set.size() == 0)
      std::abort();
    if (set.contains(Capability::ControlInput) && !set.contains(Capability::ViewScreen))
      std::abort();
    if (!is_valid_id(a->offer.session_id))
      std::abort();
  } else if (a.error().kind != b.error().kind) {
    std::abort();
  }
  return 0;
}
