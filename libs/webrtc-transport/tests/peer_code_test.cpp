/*
 * Checks the peer codes against literal tables: number to name and back from a byte, the two text
 * forms, and the translation of ICE codes. The expected values are written out by hand, so
 * renumbering, renaming or remapping a listed code fails a test.
 */
#include "ostrel/webrtc-transport/peer_code.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace ostrel::webrtc_transport {
namespace {

TEST(PeerCode, EveryValueKeepsItsNumberAndName) {
  // A row's position is the expected number: Description is 0 and Ok, in the last row, is 13.
  // Inserting or swapping rows shifts what the loop expects.
  const std::pair<PeerCode, std::string_view> table[] = {
      {PeerCode::Description, "Description"},   {PeerCode::Binding, "Binding"},
      {PeerCode::Handshake, "Handshake"},       {PeerCode::Network, "Network"},
      {PeerCode::Permission, "Permission"},     {PeerCode::Closed, "Closed"},
      {PeerCode::Timeout, "Timeout"},           {PeerCode::Liveness, "Liveness"},
      {PeerCode::MediaStalled, "MediaStalled"}, {PeerCode::SourceStopped, "SourceStopped"},
      {PeerCode::Resources, "Resources"},       {PeerCode::RelayCertificate, "RelayCertificate"},
      {PeerCode::RelayClock, "RelayClock"},     {PeerCode::Ok, "Ok"},
  };
  for (std::size_t i = 0; i < std::size(table); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(table[i].first), i);
    EXPECT_EQ(peer_code_name(table[i].first), table[i].second);
    // The result is an optional, so a byte wrongly refused fails this comparison too.
    EXPECT_EQ(peer_code_from_byte(static_cast<std::uint8_t>(i)), table[i].first);
  }
  // 14 is the first number past Ok, 255 the largest a byte holds.
  EXPECT_FALSE(peer_code_from_byte(14).has_value());
  EXPECT_FALSE(peer_code_from_byte(255).has_value());
}

TEST(PeerCode, DisplayTextHasThePrefixAndTheName) {
  EXPECT_EQ(peer_code_text(PeerCode::Liveness), "WebRTC transport stopped: Liveness");
  EXPECT_EQ(peer_code_text(PeerCode::RelayClock), "WebRTC transport stopped: RelayClock");
  std::ostringstream debug;
  // Streaming gives the bare name, without the prefix of the display text.
  debug << PeerCode::MediaStalled;
  EXPECT_EQ(debug.str(), "MediaStalled");
}

TEST(PeerCode, SocketFailuresMapOntoPeerCodes) {
  using ice::IceCode;
  // Several ICE codes share a peer code: Policy, Io, Protocol and Tls become Network, while
  // certificate and clock failures stay distinct.
  const std::pair<IceCode, PeerCode> table[] = {
      {IceCode::Policy, PeerCode::Network},
      {IceCode::Permission, PeerCode::Permission},
      {IceCode::Expired, PeerCode::Timeout},
      {IceCode::Io, PeerCode::Network},
      {IceCode::Protocol, PeerCode::Network},
      {IceCode::Resources, PeerCode::Resources},
      {IceCode::Timeout, PeerCode::Timeout},
      {IceCode::Closed, PeerCode::Closed},
      {IceCode::Tls, PeerCode::Network},
      {IceCode::TlsCertificate, PeerCode::RelayCertificate},
      {IceCode::TlsClock, PeerCode::RelayClock},
      {IceCode::None, PeerCode::Ok},
  };
  for (const auto& [ice_code, peer_code] : table) {
    EXPECT_EQ(peer_code_from_ice(ice_code), peer_code) << ice::ice_code_name(ice_code);
  }
}

}  // namespace
}  // namespace ostrel::webrtc_transport
