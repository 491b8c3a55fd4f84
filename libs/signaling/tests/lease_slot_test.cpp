#include "ostrel/signaling/lease_slot.hpp"

#include <gtest/gtest.h>

namespace ostrel::signaling {
namespace {

using C = local_stores::Capability;
using E = LeaseAuthorizationError;
using local_stores::CapabilitySet;
constexpr std::uint64_t kNow = 1'000;

device_client::ValidatedOffer offer(std::uint64_t expires_at = kNow + 300) {
  device_client::ValidatedOffer v{
      {1, "s-1", "org-1", "c-1", "dev-1", {C::ViewScreen, C::ControlInput}, expires_at},
      *CapabilitySet::from_list(std::vector{C::ViewScreen, C::ControlInput})};
  return v;
}

CapabilitySet set(std::initializer_list<C> list) {
  return *CapabilitySet::from_list(std::vector<C>(list));
}

TEST(LeaseSlot, ConsentRenewalAndOperations) {
  LeaseSlot slot;
  EXPECT_EQ(slot.authorize("c-1", C::ViewScreen, kNow).error(), E::NotAuthorized);
  EXPECT_EQ(slot.renew(kNow, kNow + 15).error(), E::InvalidTransition);
  EXPECT_EQ(slot.accept_consent(offer(kNow), set({C::ViewScreen}), kNow).error(), E::Expired);
  EXPECT_EQ(slot.accept_consent(offer(), set({C::ReadFiles}), kNow).error(), E::Escalation);
  EXPECT_EQ(slot.accept_consent(offer(), set({C::ViewScreen}), kNow, 16).error(), E::InvalidLease);
  EXPECT_EQ(slot.accept_consent(offer(), set({C::ViewScreen}), kNow, 0).error(), E::InvalidLease);
  EXPECT_EQ(slot.accept_consent(offer(UINT64_MAX), set({C::ViewScreen}), UINT64_MAX - 10).error(),
            E::InvalidLease);
  ASSERT_TRUE(slot.accept_consent(offer(), set({C::ViewScreen}), kNow));
  EXPECT_EQ(slot.accept_consent(offer(), set({C::ViewScreen}), kNow).error(), E::InvalidTransition);

  EXPECT_TRUE(slot.authorize("c-1", C::ViewScreen, kNow + 14));
  EXPECT_EQ(slot.authorize("c-1", C::ViewScreen, kNow + 15).error(), E::Expired);
  EXPECT_EQ(slot.authorize("c-2", C::ViewScreen, kNow).error(), E::NotAuthorized);
  EXPECT_EQ(slot.authorize("c-1", C::ControlInput, kNow).error(), E::NotAuthorized);
  // Another controller is refused before the window is looked at.
  EXPECT_EQ(slot.authorize("c-2", C::ViewScreen, kNow + 100).error(), E::NotAuthorized);

  EXPECT_EQ(slot.renew(kNow + 10, kNow + 10).error(), E::InvalidLease);
  EXPECT_EQ(slot.renew(kNow + 10, kNow + 26).error(), E::InvalidLease);
  ASSERT_TRUE(slot.renew(kNow + 10, kNow + 25));
  EXPECT_TRUE(slot.authorize("c-1", C::ViewScreen, kNow + 24));
  EXPECT_EQ(slot.renew(kNow + 25, kNow + 30).error(), E::Expired);
  slot.clear();
  EXPECT_EQ(slot.accept_consent(offer(), set({C::ViewScreen}), kNow).error(), E::InvalidTransition);
  EXPECT_EQ(lease_authorization_error_text(E::Escalation), "permissions exceed request");
}

}  // namespace
}  // namespace ostrel::signaling
