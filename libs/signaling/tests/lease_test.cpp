#include "ostrel/signaling/lease.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "ostrel/base/base64.hpp"
#include "ostrel/build_settings.hpp"
#include "ostrel/signaling/jws.hpp"
#include "ostrel/signaling/lease_trust.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "signaling_fixture.hpp"

namespace ostrel::signaling {
namespace {

using L = LeaseError;
using nlohmann::ordered_json;
constexpr std::uint64_t kIat = 1'900'000'000;
const std::string kNonce = std::string(42, 'n') + "A";
constexpr std::string_view kIssuer = "https://support.example/";

class Lease : public ::testing::Test {
 protected:
  base::Ed25519PrivateKey key = test::key_from_byte(5);
  LeaseTrust trust = *parse_signing_key_document(
      make_signing_key_document(kIssuer, test::b64(key.public_key())), kIssuer);

  static ordered_json claims() {
    return ordered_json{{"iss", kIssuer},
                        {"aud", "ostrel-agent"},
                        {"iat", kIat},
                        {"nbf", kIat},
                        {"exp", kIat + 15},
                        {"organization_id", "org-1"},
                        {"session_id", "s-1"},
                        {"controller_id", "c-1"},
                        {"device_id", "dev-1"},
                        {"session_version", 2},
                        {"capabilities", {"view_screen", "control_input"}},
                        {"request_nonce", kNonce}};
  }
  std::string header(std::string_view typ = kTypLease) const {
    return *write_jws_header(Header{"Ed25519", std::string(typ), trust.key_id});
  }
  std::string token(const std::string& payload, const std::string& hdr) const {
    std::string input = base::encode_b64url(hdr) + "." + base::encode_b64url(payload);
    auto sig = key.sign(input);
    return input + "." + base::encode_b64url(std::span<const std::uint8_t>(sig));
  }
  std::string token(const ordered_json& c) const { return token(c.dump(), header()); }
};

TEST_F(Lease, SoundTokenGivesOrderedCapabilities) {
  auto lease = parse_lease_token(token(claims()), trust, kNonce, kIat);
  ASSERT_TRUE(lease) << lease.error();
  using C = local_stores::Capability;
  EXPECT_EQ(lease->capabilities.to_list(),
            (local_stores::CapabilityList{C::ViewScreen, C::ControlInput}));
  EXPECT_EQ(lease->claims.session_id, "s-1");
  EXPECT_EQ(lease_error_text(L::NotYetValid), "session lease rejected: NotYetValid");
}

TEST_F(Lease, ClaimTable) {
  struct Case {
    const char* name;
    void (*change)(ordered_json&);
    std::uint64_t now;
    std::optional<L> error;
  };
  const Case cases[] = {
      {"exp = iat + 15", [](ordered_json&) {}, kIat, std::nullopt},
      {"exp = iat + 16", [](ordered_json& c) { c["exp"] = kIat + 16; }, kIat, L::InvalidToken},
      {"exp = iat", [](ordered_json& c) { c["exp"] = kIat; }, kIat, L::InvalidToken},
      {"nbf differs", [](ordered_json& c) { c["nbf"] = kIat - 1; }, kIat, L::InvalidToken},
      {"session_version 1", [](ordered_json& c) { c["session_version"] = 1; }, kIat,
       L::InvalidToken},
      {"now = iat - 1", [](ordered_json&) {}, kIat - 1, L::NotYetValid},
      {"now = iat - 2", [](ordered_json&) {}, kIat - 2, L::Expired},
      {"now = exp", [](ordered_json&) {}, kIat + 15, L::Expired},
      {"only control_input", [](ordered_json& c) { c["capabilities"] = {"control_input"}; }, kIat,
       L::InvalidToken},
      {"empty capabilities", [](ordered_json& c) { c["capabilities"] = ordered_json::array(); },
       kIat, L::InvalidToken},
      {"expired with empty capabilities",
       [](ordered_json& c) { c["capabilities"] = ordered_json::array(); }, kIat + 20, L::Expired},
      {"repeated capability",
       [](ordered_json& c) {
         c["capabilities"] = {"view_screen", "view_screen"};
       },
       kIat, L::InvalidToken},
      {"unknown capability", [](ordered_json& c) { c["capabilities"] = {"View_screen"}; }, kIat,
       L::InvalidToken},
      {"wrong nonce", [](ordered_json& c) { c["request_nonce"] = std::string(43, 'B'); }, kIat,
       L::Context},
      {"wrong issuer", [](ordered_json& c) { c["iss"] = "https://support.example"; }, kIat,
       L::Context},
      {"wrong audience", [](ordered_json& c) { c["aud"] = "ostrel"; }, kIat, L::Context},
      {"thirteenth member", [](ordered_json& c) { c["x"] = 1; }, kIat, L::InvalidToken},
      {"bad identifier", [](ordered_json& c) { c["device_id"] = "dev 1"; }, kIat, L::InvalidToken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ordered_json doc = claims();
    c.change(doc);
    auto r = parse_lease_token(token(doc), trust, kNonce, c.now);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
    } else {
      EXPECT_TRUE(r) << r.error();
    }
  }
  // An expected nonce of 31 bytes fails even when the token repeats it.
  const std::string short_nonce = base::encode_b64url(std::string(31, 'z'));
  ordered_json doc = claims();
  doc["request_nonce"] = short_nonce;
  EXPECT_EQ(parse_lease_token(token(doc), trust, short_nonce, kIat).error(), L::Context);
}

TEST_F(Lease, TokenFormInTheFixedOrder) {
  const std::string good = token(claims());
  const std::string input = good.substr(0, good.rfind('.'));
  const std::string other_kid =
      *write_jws_header(Header{"Ed25519", "ostrel-lease+jwt", std::string(43, 'K')});
  std::string bad_sig = good;
  bad_sig[bad_sig.size() - 3] = bad_sig[bad_sig.size() - 3] == 'A' ? 'B' : 'A';
  struct Case {
    const char* name;
    std::string token;
    L error;
  };
  const Case cases[] = {
      {"8193 bytes", std::string(8'193, 'a'), L::InvalidToken},
      {"two segments", input, L::InvalidToken},
      {"four segments", good + ".", L::InvalidToken},
      {"signal typ", token(claims().dump(), header(kTypSignal)), L::InvalidToken},
      {"other kid", token(claims().dump(), other_kid), L::InvalidToken},
      {"extra header member", token(claims().dump(), header().insert(1, R"("x":"y",)")),
       L::InvalidToken},
      {"empty signature", input + ".", L::Signature},
      {"padded signature", good + "==", L::Signature},
      {"signature does not verify", bad_sig, L::Signature},
      {"payload not JSON, badly signed", input.substr(0, input.find('.')) + ".bm90.AAAA",
       L::Signature},
      {"payload not JSON, signed", token("not json", header()), L::InvalidToken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_lease_token(c.token, trust, kNonce, kIat);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // A sound token of exactly 8,192 bytes is accepted; one byte more is
  // InvalidToken (white space after the claims and before the header pads
  // them to the length).
  const std::string body = claims().dump();
  for (const std::size_t length : {std::size_t{8'192}, std::size_t{8'193}}) {
    std::string sized;
    for (std::size_t lead = 0; lead < 3 && sized.size() != length; ++lead) {
      const std::string hdr = std::string(lead, ' ') + header();
      const std::size_t segment = length - base::encode_b64url(hdr).size() - 2 - 86;
      if (segment % 4 != 1) {
        sized = token(body + std::string(segment * 3 / 4 - body.size(), ' '), hdr);
      }
    }
    ASSERT_EQ(sized.size(), length);
    auto r = parse_lease_token(sized, trust, kNonce, kIat);
    EXPECT_EQ(r.has_value(), length == 8'192) << length;
    if (!r) {
      EXPECT_EQ(r.error(), L::InvalidToken);
    }
  }
  // A header segment of 1024 bytes is read; 1025 is refused before decoding.
  const std::string padded = std::string(768 - header().size(), ' ') + header();
  ASSERT_EQ(base::encode_b64url(padded).size(), 1024u);
  EXPECT_TRUE(parse_lease_token(token(claims().dump(), padded), trust, kNonce, kIat));
  EXPECT_EQ(parse_lease_token(token(claims().dump(), padded + " "), trust, kNonce, kIat).error(),
            L::InvalidToken);
}

TEST_F(Lease, IssuedVerificationTakesTheTokensOwnTime) {
  const std::string good = token(claims());
  EXPECT_EQ(parse_lease_token(good, trust, kNonce, kIat + 3600).error(), L::Expired);
  EXPECT_TRUE(verify_lease_token_issued(good, trust, kNonce));
  ordered_json no_iat = claims();
  no_iat.erase("iat");
  // Refused before the signature is looked at.
  std::string t = token(no_iat);
  t.back() = t.back() == 'A' ? 'B' : 'A';
  EXPECT_EQ(verify_lease_token_issued(t, trust, kNonce).error(), L::InvalidToken);
}

TEST(SigningKeyDocument, Table) {
  const std::string key = test::b64(test::key_from_byte(3).public_key());
  const std::string good = make_signing_key_document(kIssuer, key);
  ASSERT_TRUE(parse_signing_key_document(good, kIssuer));
  const std::string kid = nlohmann::json::parse(good)["key_id"];
  auto doc = [&](const std::string& issuer, const std::string& key_id, const std::string& pub,
                 const std::string& extra = "") {
    return R"({"issuer":")" + issuer + R"(","key_id":")" + key_id + R"(","public_key":")" + pub +
           "\"" + extra + "}";
  };
  std::string padded_kid = kid + "=";
  const std::string key31 = base::encode_b64url(std::string(31, 'k'));
  struct Case {
    const char* name;
    std::string document;
    std::string expected_issuer;
  };
  const Case cases[] = {
      {"issuer without trailing slash", good, "https://support.example"},
      {"empty expected issuer", good, ""},
      {"key of 31 bytes", doc(std::string(kIssuer), kid, key31), std::string(kIssuer)},
      {"padded key", doc(std::string(kIssuer), kid, key + "="), std::string(kIssuer)},
      {"padded key id", doc(std::string(kIssuer), padded_kid, key), std::string(kIssuer)},
      {"key id over the text", doc(std::string(kIssuer), base::sha256_base64url(key), key),
       std::string(kIssuer)},
      {"fourth member", doc(std::string(kIssuer), kid, key, R"(,"comment":"x")"),
       std::string(kIssuer)},
      {"4097 bytes", good + std::string(4'097 - good.size(), ' '), std::string(kIssuer)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_signing_key_document(c.document, c.expected_issuer);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), L::InvalidTrust);
  }
  EXPECT_TRUE(parse_signing_key_document(good + std::string(4'096 - good.size(), ' '), kIssuer));
}

TEST(SigningKeyDocument, BuiltInDocumentIsAccepted) {
  const std::string& doc = builtin_signing_key_document();
  EXPECT_EQ(doc.back(), '\n');
  EXPECT_EQ(std::count(doc.begin(), doc.end(), '\n'), 1);
  auto trust = builtin_lease_trust();
  ASSERT_TRUE(trust);
  EXPECT_EQ(trust->issuer, builtin_lease_issuer());
  EXPECT_EQ(test::b64(trust->public_key), build::lease_trust_public_key);
}

TEST(LeaseTrustFile, BroughtInLineOrVerifiedAgainstTheBuiltInDocument) {
  testing::TempDir dir;
  const auto file = dir / "lease-trust.json";
  const std::string builtin = builtin_signing_key_document();
  auto slurp = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Missing: written.
  EXPECT_EQ(*refresh_lease_trust_file(dir.path()), TrustFileState::InLine);
  EXPECT_EQ(slurp(file), builtin);
  // Different: replaced through the .new sibling (a stale one is removed).
  const std::string rogue_key = test::b64(test::key_from_byte(8).public_key());
  const std::string rogue = make_signing_key_document(builtin_lease_issuer(), rogue_key);
  std::ofstream(file, std::ios::binary) << rogue;
  std::ofstream(dir / "lease-trust.json.new") << "stale";
  EXPECT_EQ(*refresh_lease_trust_file(dir.path()), TrustFileState::InLine);
  EXPECT_EQ(slurp(file), builtin);
  EXPECT_FALSE(std::filesystem::exists(dir / "lease-trust.json.new"));
  auto trust = load_session_lease_trust(dir.path(), TrustFileState::InLine, builtin_lease_issuer());
  ASSERT_TRUE(trust);
  EXPECT_EQ(test::b64(trust->public_key), build::lease_trust_public_key);

  // Rewriting fails (the sibling cannot be made) while a different copy
  // stays: start-up goes on, and sessions trust the built-in key, not the copy.
  std::ofstream(file, std::ios::binary) << rogue;
  std::filesystem::create_directories(dir / "lease-trust.json.new" / "blocker");
  auto state = refresh_lease_trust_file(dir.path());
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, TrustFileState::StaleCopyKept);
  EXPECT_EQ(slurp(file), rogue);
  trust = load_session_lease_trust(dir.path(), *state, builtin_lease_issuer());
  ASSERT_TRUE(trust);
  EXPECT_EQ(test::b64(trust->public_key), build::lease_trust_public_key);
  EXPECT_NE(test::b64(trust->public_key), rogue_key);

  // No copy and no way to write one: start-up fails.
  EXPECT_FALSE(refresh_lease_trust_file(dir / "missing-folder"));
  auto missing = load_session_lease_trust(dir / "missing-folder", TrustFileState::InLine,
                                          builtin_lease_issuer());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), SessionTrustError::Missing);
  EXPECT_EQ(session_trust_error_text(missing.error()),
            "yetki güven dosyası (lease-trust.json) bulunamadı");
}

}  // namespace
}  // namespace ostrel::signaling
