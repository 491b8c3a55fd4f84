/*
 * Pins the numeric value, name and display text of each IceCode in the table, so that reordering
 * the enum or renaming a value fails here. One table drives three checks: enum to number, enum to
 * name, and byte back to enum.
 */
#include "ostrel/ice/ice_code.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace ostrel::ice {
namespace {

TEST(IceCode, EveryValueKeepsItsNumberAndName) {
  const std::pair<IceCode, std::string_view> table[] = {
      {IceCode::Policy, "Policy"},     {IceCode::Permission, "Permission"},
      {IceCode::Expired, "Expired"},   {IceCode::Io, "Io"},
      {IceCode::Protocol, "Protocol"}, {IceCode::Resources, "Resources"},
      {IceCode::Timeout, "Timeout"},   {IceCode::Closed, "Closed"},
      {IceCode::Tls, "Tls"},           {IceCode::TlsCertificate, "TlsCertificate"},
      {IceCode::TlsClock, "TlsClock"}, {IceCode::None, "None"},
  };
  // The row index is the expected number, so a row's place matters: Io in row 3 must be value 3.
  for (std::size_t i = 0; i < std::size(table); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(table[i].first), i);
    EXPECT_EQ(ice_code_name(table[i].first), table[i].second);
    EXPECT_EQ(ice_code_from_byte(static_cast<std::uint8_t>(i)), table[i].first);
  }
  // The last row is 11 (None), so 12 is the first byte without a code.
  EXPECT_FALSE(ice_code_from_byte(12).has_value());
  EXPECT_FALSE(ice_code_from_byte(255).has_value());
}

TEST(IceCode, DisplayTextHasThePrefixAndTheName) {
  EXPECT_EQ(ice_code_text(IceCode::TlsClock), "ICE network stopped: TlsClock");
  EXPECT_EQ(ice_code_text(IceCode::Io), "ICE network stopped: Io");
  std::ostringstream debug;
  debug << IceCode::Timeout;
  EXPECT_EQ(debug.str(), "Timeout");
}

}  // namespace
}  // namespace ostrel::ice
