// Offer intake against the local support service over TLS: paging with the
// cursor, the page limits (200 offers, 256 KiB), one bad or expired offer
// for each of the four users, the pending-offer lookup, the capability list
// reader, and inspect-offer on files.
#include "host/offers/offer_intake.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "errors/error_forms.hpp"
#include "ostrel/device_client/server_clock.hpp"
#include "ostrel/testing/support_service.hpp"
#include "ostrel/testing/temp_dir.hpp"

namespace ostrel::agent {
namespace {

using device_client::ApiError;
using device_client::DeviceClient;
using device_client::DeviceCredential;
using nlohmann::json;

// The zero padding makes string order match number order up to 999: id_of(2) is "s-002" and sorts
// before id_of(10), "s-010". The paging test relies on this, since it seeds the ids backwards and
// expects them back ascending.
std::string id_of(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "s-%03d", i);
  return buf;
}

// Collects what a command prints. The callback from io() holds a pointer to this object, so the
// object must stay in place while the ToolIo is in use.
struct Captured {
  std::string out;
  bool fail = false;
  ToolIo io() {
    ToolIo io;
    io.out = [this](std::string_view t) {
      out.append(t);
      return !fail;
    };
    io.err = [](std::string_view) { return true; };
    return io;
  }
};

// One service serves the whole suite, and SetUp brings it back to a known state with one seeded
// device before each test. Tests put offers on it through offers() and then call the intake
// functions with the client and credential made for that device.
class OfferIntake : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service_ = new testing::SupportService();
    service_->trust_in_environment();
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override {
    service_->reset();
    const std::string token = service_->seed_device("org-1", "dev-1");
    client_.emplace(*DeviceClient::create(service_->https_origin(), false));
    credential_ = DeviceCredential{token, client_->server_origin(), {}, 0};
  }
  // Without a page size the document has no settings key, so a size seeded earlier in the same
  // test stays in force.
  void offers(const json& list, std::optional<int> page_size = std::nullopt) {
    json doc = {{"offers", list}};
    if (page_size) {
      doc["settings"] = {{"offers_page_size", *page_size}};
    }
    service_->seed(doc);
  }
  static json offer(const std::string& id, json caps = {"view_screen", "control_input"}) {
    return {{"target_device_id", "dev-1"},
            {"session_id", id},
            {"controller_id", "c-" + id},
            {"capabilities", caps}};
  }
  static json with_document(json o, json document) {
    o["document"] = std::move(document);
    return o;
  }
  static std::uint64_t now() { return *device_client::server_clock_now(); }
  static bool invalid_response(const AnyError& e) {
    // get yields null for an error of another type, so the pointer is tested before the value is
    // compared.
    return e.get<ApiError>() && *e.get<ApiError>() == ApiError::invalid_response();
  }

  const ExpectedIds ids_{"org-1", "dev-1"};
  static testing::SupportService* service_;
  std::optional<DeviceClient> client_;
  DeviceCredential credential_;
};
testing::SupportService* OfferIntake::service_ = nullptr;

// Five offers at two a page give three pages: s-001 and s-002, s-003 and s-004, then s-005 alone.
// Each cursor is the last id of its page, and an empty one marks the final page.
TEST_F(OfferIntake, TheRuntimePagesThroughEveryOfferWithTheCursor) {
  json list = json::array();
  for (int i = 5; i >= 1; --i) {
    list.push_back(offer(id_of(i), {"control_input", "view_screen"}));
  }
  offers(list, 2);
  std::vector<PolledOffer> got;
  std::vector<std::string> cursors;
  std::string cursor;
  // An empty cursor asks for the first page when sent and means no further page when returned, so
  // the test for it has to follow the first call.
  do {
    auto next = poll_offers_for_runtime(*client_, credential_, cursor, ids_, got);
    ASSERT_TRUE(next) << next.error();
    cursor = *next;
    cursors.push_back(cursor);
  } while (!cursor.empty());
  EXPECT_EQ(cursors, (std::vector<std::string>{"s-002", "s-004", ""}));
  ASSERT_EQ(got.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(got[i].session_id, id_of(i + 1));
    EXPECT_EQ(got[i].controller_id, "c-" + id_of(i + 1));
    EXPECT_EQ(got[i].capabilities, (std::vector<std::uint8_t>{0, 1}));
    EXPECT_GT(got[i].expires_at, now());
  }
  // Each page was asked for with the optional features the host serves.
  const auto log = service_->requests();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().target, "/api/v1/devices/self/offers?after=s-004");
  EXPECT_EQ(log.back().header("X-ostrel-Capabilities"),
            "remote_terminal,tcp_tunnel,restart_device");
}

TEST_F(OfferIntake, APageOf201OffersOrAboveTheBodyLimitIsRefused) {
  json list = json::array();
  for (int i = 1; i <= 200; ++i) {
    list.push_back(offer(id_of(i)));
  }
  // A page size of 201 is above the limit, so the service can put all offers on one page and the
  // client's own check of 200 is what gets tested.
  offers(list, 201);
  std::vector<PolledOffer> got;
  ASSERT_TRUE(poll_offers_for_runtime(*client_, credential_, "", ids_, got));
  EXPECT_EQ(got.size(), 200u);
  // This adds a 201st offer to the 200 already seeded. json::array is spelled out because braces
  // around a single json value may copy that value instead of making a list.
  offers(json::array({offer(id_of(201))}));
  // Emptied so that the check after the refusal shows that a refused page adds none of its offers.
  got.clear();
  auto refused = poll_offers_for_runtime(*client_, credential_, "", ids_, got);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(invalid_response(refused.error())) << refused.error();
  EXPECT_TRUE(got.empty());

  // A reply of exactly 256 KiB is read; one byte more is refused.
  const json page = {{"offers", json::array()}, {"next_cursor", ""}};
  // 262,144 is 256 times 1024. The page has no offers, so its length is the only thing that
  // differs between the two rounds.
  for (const auto& [size, ok] : {std::pair{262'144, true}, std::pair{262'145, false}}) {
    service_->script(
        {{"path", "/api/v1/devices/self/offers"}, {"body_json", page}, {"pad_to", size}});
    auto r = poll_offers_for_watch(*client_, credential_, "", ids_);
    EXPECT_EQ(r.has_value(), ok) << size;
  }
}

// The expired s-3 has valid offers on both sides, so the test tells skipping one offer from
// refusing the page: runtime and watch return three of four, the command fails, and the lookup
// depends on which session is asked for.
TEST_F(OfferIntake, OneBadOfferRefusesThePageForTheCommandAndTheLookup) {
  const std::uint64_t past = now() - 5;
  offers({offer("s-1"), offer("s-2"),
          with_document(offer("s-3"), json::object({{"expires_at", past}})), offer("s-4")});
  // The runtime and watch skip the offer that only expired.
  std::vector<PolledOffer> got;
  ASSERT_TRUE(poll_offers_for_runtime(*client_, credential_, "", ids_, got));
  EXPECT_EQ(got.size(), 3u);
  auto watched = poll_offers_for_watch(*client_, credential_, "", ids_);
  ASSERT_TRUE(watched);
  EXPECT_EQ(watched->second.size(), 3u);
  // The poll command refuses the page and prints none of it.
  Captured cap;
  auto polled = poll_offers_for_command(*client_, credential_, ids_, cap.io());
  ASSERT_FALSE(polled);
  EXPECT_TRUE(invalid_response(polled.error()));
  // s-1 and s-2 come before the bad offer and are valid, so the lack of output shows that the page
  // is checked as a whole before its first line is printed.
  EXPECT_EQ(cap.out, "");
  // The lookup fails for the expired offer itself, finds the others.
  auto found = find_pending_offer(*client_, credential_, ids_, "s-4");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->offer.controller_id, "c-s-4");
  EXPECT_TRUE(invalid_response(find_pending_offer(*client_, credential_, ids_, "s-3").error()));
  // An id that is on no page gives the not-found text, a different error from the invalid response
  // for s-3, which is there but expired.
  EXPECT_EQ(find_pending_offer(*client_, credential_, ids_, "s-9").error().display(),
            kPendingOfferNotFound);
  EXPECT_EQ(find_pending_offer(*client_, credential_, {"org 1", "dev-1"}, "s-1").error().display(),
            "invalid identifier");

  // An expiry at 2^53 or beyond fails every user.
  service_->reset();
  service_->seed_device("org-1", "dev-1");
  // The bound is 9,007,199,254,740,992. The 1 is widened first, as shifting a 32-bit int by 53
  // bits is undefined. Unlike a time that has merely passed, this value makes the runtime and
  // watch refuse the page too.
  offers(json::array(
      {with_document(offer("s-1"), json::object({{"expires_at", std::uint64_t{1} << 53}}))}));
  got.clear();
  EXPECT_FALSE(poll_offers_for_runtime(*client_, credential_, "", ids_, got));
  EXPECT_FALSE(poll_offers_for_watch(*client_, credential_, "", ids_));
  EXPECT_FALSE(poll_offers_for_command(*client_, credential_, ids_, cap.io()));
}

TEST_F(OfferIntake, ThePollCommandPrintsEveryPageAndReportsAFailedWrite) {
  // Three offers at two a page need two requests, so the output shows that the command follows the
  // cursor itself.
  offers({offer("s-1"), offer("s-2"), offer("s-3")}, 2);
  Captured cap;
  ASSERT_TRUE(poll_offers_for_command(*client_, credential_, ids_, cap.io()));
  EXPECT_EQ(cap.out,
            "Pending session s-1 from c-s-1: awaiting local consent.\n"
            "Pending session s-2 from c-s-2: awaiting local consent.\n"
            "Pending session s-3 from c-s-3: awaiting local consent.\n");
  cap.fail = true;
  auto failed = poll_offers_for_command(*client_, credential_, ids_, cap.io());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is<LocalIoError>());
  // rfind from position 0 can match only at the start, so this tests a prefix and leaves the rest
  // of the message open.
  EXPECT_EQ(failed.error().display().rfind("local I/O error: standard output", 0), 0u);
}

TEST_F(OfferIntake, PageErrorsComeBackAsServiceErrors) {
  service_->script(
      {{"path", "/api/v1/devices/self/offers"}, {"status", 503}, {"retry_after", "7"}});
  auto r = poll_offers_for_watch(*client_, credential_, "", ids_);
  ASSERT_FALSE(r);
  EXPECT_EQ(*r.error().get<ApiError>(), ApiError::http(503, std::chrono::seconds(7)));
  // A cursor that is no identifier is refused before anything is sent.
  const auto before = service_->requests().size();
  EXPECT_TRUE(invalid_response(poll_offers_for_watch(*client_, credential_, "a b", ids_).error()));
  EXPECT_EQ(service_->requests().size(), before);
}

TEST(CapabilityList, ReadsExactNamesSeparatedByCommas) {
  auto both = parse_capability_csv("view_screen,control_input");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->first, (std::vector<std::string>{"view_screen", "control_input"}));
  EXPECT_EQ(both->second.codes(), (std::vector<std::uint8_t>{0, 1}));
  // The refusals include a list without view_screen, a repeated name, a trailing comma, a space
  // after the comma and a capital letter.
  for (const char* bad : {"control_input", "view_screen,view_screen", "", "view_screen,",
                          "view_screen, control_input", "View_screen"}) {
    EXPECT_FALSE(parse_capability_csv(bad)) << bad;
  }
  EXPECT_EQ(parse_capability_csv("control_input").error().display(),
            "invalid requested permissions");
  EXPECT_EQ(build_capability_set(std::vector<std::uint8_t>{8, 0}).value().codes(),
            (std::vector<std::uint8_t>{0, 8}));
  EXPECT_FALSE(build_capability_set(std::vector<std::uint8_t>{}));
  EXPECT_FALSE(build_capability_set(std::vector<std::uint8_t>{9}));
}

// Each test writes offer files to a temporary directory and runs the command on them. doc() gives
// an offer for org-1 and dev-1 that varies only in its expiry.
class InspectOffer : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& text) {
    const auto path = dir_ / name;
    // Binary mode keeps the byte count exact, which the size limit test needs. The stream is a
    // temporary, so the file is flushed and closed before the path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  static json doc(std::uint64_t expires_at) {
    return {{"protocol_version", 1},       {"session_id", "s-1"},
            {"organization_id", "org-1"},  {"controller_id", "c-1"},
            {"target_device_id", "dev-1"}, {"requested_capabilities", {"view_screen"}},
            {"expires_at", expires_at}};
  }
  Result<> inspect(std::vector<std::string> args) { return run_inspect_offer(args, cap_.io()); }
  testing::TempDir dir_;
  Captured cap_;
  std::uint64_t later_ = base::unix_seconds(base::system_clock().wall_now()) + 600;
};

TEST_F(InspectOffer, AValidFileIsReportedWithoutContactingAnyone) {
  const auto file = write("offer.json", doc(later_).dump());
  ASSERT_TRUE(inspect({"inspect-offer", file, "org-1", "dev-1"}));
  EXPECT_EQ(cap_.out,
            "Offer shape and target validated. Local policy: AwaitingConsent.\n"
            "No peer authentication, connection or remote control has been performed.\n");
}

TEST_F(InspectOffer, FilesAndArgumentsThatFail) {
  std::string padded = doc(later_).dump();
  // The limit is 16,384 bytes. Trailing spaces are valid JSON whitespace, so the padded file stays
  // a valid offer and only the length decides: 16,384 passes and 16,385 fails.
  padded.resize(16'384, ' ');
  const auto at_limit = write("limit.json", padded);
  EXPECT_TRUE(inspect({"inspect-offer", at_limit, "org-1", "dev-1"}));
  padded.push_back(' ');
  const auto over = write("over.json", padded);
  const auto good = write("good.json", doc(later_).dump());
  const auto expired = write("expired.json", doc(1000).dump());
  const auto broken = write("broken.json", "{\"protocol_version\":1");
  // The rows using good.json change one argument at a time, so each message can be traced to that
  // argument. The usage text answers both one argument too many and one too few, while a wrong
  // command word gives its own error.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"inspect-offer", over, "org-1", "dev-1"}, "message exceeds size limit"},
      {{"inspect-offer", broken, "org-1", "dev-1"}, "invalid session offer JSON"},
      {{"inspect-offer", expired, "org-1", "dev-1"}, "offer expired or timestamp invalid"},
      {{"inspect-offer", good, "org-2", "dev-1"}, "organization mismatch"},
      {{"inspect-offer", good, "org-1", "dev-2"}, "device mismatch"},
      {{"inspect-offer", good, "org 1", "dev-1"}, "invalid identifier"},
      {{"inspect-offer", good, "org-1", "dev-1", "--local-http"}, std::string(kInspectOfferUsage)},
      {{"inspect-offer", good, "org-1"}, std::string(kInspectOfferUsage)},
      {{"inspect", good, "org-1", "dev-1"}, "unknown command"},
      {{"inspect-offer", (dir_ / "missing.json").string(), "org-1", "dev-1"},
       "cannot read " + (dir_ / "missing.json").string() + ": No such file or directory"},
  };
  for (const auto& [args, text] : cases) {
    auto r = inspect(args);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().display(), text);
  }
}

}  // namespace
}  // namespace ostrel::agent
