// Reads arbitrary bytes as an offers page against a cursor taken from the
// input's first byte; a page that passes must obey the page rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ostrel/device_client/offers_page.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::device_client;
  static const std::string_view kCursors[] = {"", "a", "s-1", "s-0050", "zz"};
  std::string_view cursor;
  if (size > 0) {
    cursor = kCursors[data[0] % 5];
    ++data;
    --size;
  }
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto page = read_offers_page(body, cursor);
  if (!page)
    return 0;
  if (page->offers.size() > kMaxOffersPerPage)
    std::abort();
  std::string_view previous = cursor;
  for (const auto& offer : page->offers) {
    if (!is_valid_id(offer.session_id) || offer.session_id <= previous)
      std::abort();
    previous = offer.session_id;
  }
  if (!page->next_cursor.empty() && page->next_cursor != page->offers.back().session_id)
    std::abort();
  return 0;
}
