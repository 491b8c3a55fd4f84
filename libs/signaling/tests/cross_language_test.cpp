// The service's Python signing code and this library check each other, byte
// for byte: envelopes, device-key proofs, lease tokens, challenge statements,
// signing-key documents and key fingerprints made on one side verify (or are
// refused with the same kind) on the other.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "ostrel/base/base64.hpp"
#include "ostrel/device_client/device_auth.hpp"
#include "ostrel/signaling/description_signing.hpp"
#include "ostrel/signaling/devkey_proof.hpp"
#include "ostrel/signaling/jws.hpp"
#include "ostrel/signaling/lease.hpp"
#include "ostrel/signaling/lease_trust.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "signaling_fixture.hpp"

namespace ostrel::signaling {
namespace {

using namespace test;
using nlohmann::json;
using nlohmann::ordered_json;

// Runs the service's signing tool on a batch of requests.
json python(const json& requests) {
  // Each call starts one process for the whole batch. The tests pick replies by index, so reply i
  // has to belong to request i.
  testing::TempDir dir;
  const auto in = dir / "in.json";
  const auto out = dir / "out.json";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the command reads it.
  std::ofstream(in) << requests.dump();
  const std::string tool =
      (testing::source_dir() / "tools/support-service/signing_tool.py").string();
  // The quotes keep a path with spaces in one piece when the shell splits the command.
  const std::string cmd =
      "/usr/bin/python3 '" + tool + "' < '" + in.string() + "' > '" + out.string() + "'";
  // EXPECT is used because ASSERT macros need a function returning void. After a failed run the
  // parse below still happens, and it throws if the output is empty.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream f(out);
  std::stringstream s;
  s << f.rdbuf();
  return json::parse(s.str());
}

// Thirty-two equal bytes, encoded. seed_text(1) is thus the seed of keys.controller and
// seed_text(2) that of keys.device, which lets Python sign with the same keys.
std::string seed_text(std::uint8_t b) {
  return base::encode_b64url(std::string(32, char(b)));
}

// Parsed back from the library's own writer, so that the context goes into a request as an object
// and not as quoted text.
json context_json(const Context& c) {
  return json::parse(device_client::write_context(c));
}

class CrossLanguage : public ::testing::Test {
 protected:
  Keys keys;  // controller seed bytes 1, device seed bytes 2
  // Built from keys, so it must stay declared after them: members are initialised in order of
  // declaration.
  Context ctx = make_context(keys);
  LocalDescription local{std::string(kSdp), kFingerprint};
};

// Everything is made in C++ first, then Python remakes the same items from the same inputs and
// also checks the C++ ones.
TEST_F(CrossLanguage, EnvelopesAndProofsAgreeByteForByte) {
  // The proof is signed with the device key although it is meant for the controller's offer: it
  // carries a key of its own, apart from the one that signs the envelope. The matching request
  // further down therefore uses seed_text(2).
  auto proof =
      *sign_devkey_session_proof(keys.device, ctx, Role::Controller, kFingerprint, "viewer-pc");
  // The proof lines are part of the SDP text, so the envelope's signature covers them as well.
  LocalDescription with_proof{"v=0\r\n" + proof + "m=application 9 x\r\n", kFingerprint};
  const std::string cpp_offer =
      *sign_offer_description(keys.controller, ctx, with_proof, kOrigin, kNow);
  const VerifiedSignal checked =
      *verify_signal_envelope(cpp_offer, ctx, Role::Controller, "", kOrigin, kNow);
  // Takes the verified offer and not its text, because the answer carries the offer's digest.
  const std::string cpp_answer =
      *sign_answer_description(keys.device, ctx, checked, local, kOrigin, kNow);
  const Description offer_desc = checked.description;
  const Description answer_desc =
      verify_signal_envelope(cpp_answer, ctx, Role::Device, checked.digest, kOrigin, kNow)
          ->description;
  // nlohmann::json keeps object keys sorted, so the field order of the C++ payload is not passed
  // on. Equal envelopes therefore show that Python arrives at the same order by itself.
  auto desc_json = [](const Description& d) {
    return json::parse(*write_signed_description_payload(d));
  };

  const json ctxj = context_json(ctx);
  // Replies 0 and 1 are Python's envelopes, 2 and 3 its verdicts on the C++ ones, 4 its check of
  // the proof and 5 its own proof lines.
  const json replies = python(json::array({
      {{"op", "sign_description"}, {"description", desc_json(offer_desc)}, {"seed", seed_text(1)}},
      {{"op", "sign_description"}, {"description", desc_json(answer_desc)}, {"seed", seed_text(2)}},
      {{"op", "verify_envelope"},
       {"envelope", cpp_offer},
       {"context", ctxj},
       {"role", "controller"},
       {"expected_digest", ""},
       {"origin", kOrigin},
       {"now", kNow}},
      {{"op", "verify_envelope"},
       {"envelope", cpp_answer},
       {"context", ctxj},
       {"role", "device"},
       {"expected_digest", checked.digest},
       {"origin", kOrigin},
       {"now", kNow}},
      {{"op", "verify_devkey_proof"}, {"context", ctxj}, {"description", desc_json(offer_desc)}},
      {{"op", "devkey_proof_lines"},
       {"context", ctxj},
       {"role", "controller"},
       {"fingerprint", kFingerprint},
       {"seed", seed_text(2)},
       {"device_id", "viewer-pc"}},
  }));
  // Ed25519 is deterministic: the same description and key give the same bytes.
  EXPECT_EQ(replies[0]["envelope"], cpp_offer);
  EXPECT_EQ(replies[1]["envelope"], cpp_answer);
  // ASSERT, because the next line reads "digest": replies is const, and operator[] on a const json
  // must not be given a key that is absent.
  ASSERT_TRUE(replies[2]["ok"]) << replies[2];
  EXPECT_EQ(replies[2]["digest"], checked.digest);
  ASSERT_TRUE(replies[3]["ok"]) << replies[3];
  ASSERT_TRUE(replies[4]["ok"]) << replies[4];
  EXPECT_EQ(replies[4]["proof"]["device_id"], "viewer-pc");
  // Compares the complete text, line ends included.
  EXPECT_EQ(replies[5]["lines"], proof);
}

// The other direction: Python signs and this library verifies. After that both sides judge the
// same damaged envelopes, and the names of their error kinds must match.
TEST_F(CrossLanguage, PythonEnvelopesVerifyHereAndTamperKindsAgree) {
  Description d =
      build_signed_description(ctx, Role::Controller, std::string(kSdp), kFingerprint, "");
  json desc = json::parse(*write_signed_description_payload(d));
  // Seed 3 belongs to neither the controller nor the device of the context. The proof made with it
  // still has to verify, since it brings its own public key.
  const json made = python(json::array({
      {{"op", "sign_description"}, {"description", desc}, {"seed", seed_text(1)}},
      {{"op", "devkey_proof_lines"},
       {"context", context_json(ctx)},
       {"role", "controller"},
       {"fingerprint", kFingerprint},
       {"seed", seed_text(3)},
       {"device_id", "pc-7"}},
  }));
  const std::string py_offer = made[0]["envelope"];
  auto checked = verify_signal_envelope(py_offer, ctx, Role::Controller, "", kOrigin, kNow);
  ASSERT_TRUE(checked) << checked.error();
  // The digest covers the whole envelope text, signature included, and not just the payload.
  EXPECT_EQ(checked->digest, base::sha256_base64url(py_offer));

  // A Python-made proof inside a Python-signed offer.
  json with_proof = desc;
  // The proof has to be inside the SDP before the offer is signed, which is why a second batch is
  // needed.
  with_proof["sdp"] = "v=0\r\n" + made[1]["lines"].get<std::string>() + "m=x\r\n";
  const std::string py_proof_offer = python(json::array({{{"op", "sign_description"},
                                                          {"description", with_proof},
                                                          {"seed", seed_text(1)}}}))[0]["envelope"];
  auto proof_checked =
      verify_signal_envelope(py_proof_offer, ctx, Role::Controller, "", kOrigin, kNow);
  ASSERT_TRUE(proof_checked);
  auto proof = verify_devkey_proof(*proof_checked);
  // Two levels are tested: the outer one fails when a proof is refused, the inner one is empty
  // when the description has none.
  ASSERT_TRUE(proof && *proof);
  EXPECT_EQ((*proof)->device_id, "pc-7");

  // Tampered envelopes: both sides give the same kind.
  Context expired = ctx;
  // An expiry equal to the current time already counts as expired.
  expired.expires_at = kNow;
  Context other_nonce = ctx;
  // 43 characters is the length of 32 bytes in unpadded base64url, and the final A leaves the two
  // spare bits at zero. The nonce is well formed, so it can only be refused for being a different
  // one.
  other_nonce.nonce = std::string(42, 'M') + "A";
  std::string flipped = py_offer;
  // The last of the 86 signature characters carries spare bits, so a character further in is
  // swapped to be sure that the signature bytes change. Choosing between A and B guarantees a
  // different character.
  flipped[flipped.size() - 4] = flipped[flipped.size() - 4] == 'A' ? 'B' : 'A';
  // Header and payload stay as signed; only the signature is replaced, by one of 63 bytes where
  // Ed25519 has 64.
  const std::string cut =
      py_offer.substr(0, py_offer.rfind('.') + 1) + base::encode_b64url(std::string(63, 's'));
  struct Case {
    std::string envelope;
    Context context;
    Role role;
  };
  const Case cases[] = {{py_offer, expired, Role::Controller},
                        {py_offer, other_nonce, Role::Controller},
                        {py_offer, ctx, Role::Device},
                        {flipped, ctx, Role::Controller},
                        {cut, ctx, Role::Controller},
                        {py_offer + ".", ctx, Role::Controller},
                        {std::string(16'385, 'e'), ctx, Role::Controller}};
  // All cases travel in one batch, built from the same table the loop below walks, so index i
  // means the same case on both sides.
  json requests = json::array();
  for (const Case& c : cases) {
    requests.push_back({{"op", "verify_envelope"},
                        {"envelope", c.envelope},
                        {"context", context_json(c.context)},
                        {"role", role_name(c.role)},
                        {"expected_digest", ""},
                        {"origin", kOrigin},
                        {"now", kNow}});
  }
  const json kinds = python(requests);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    auto r = verify_signal_envelope(cases[i].envelope, cases[i].context, cases[i].role, "", kOrigin,
                                    kNow);
    // Both sides must refuse before the kinds are compared, as an accepted result has no error to
    // read.
    ASSERT_FALSE(r);
    ASSERT_FALSE(kinds[i]["ok"]);
    EXPECT_EQ(kinds[i]["kind"], signal_error_name(r.error()));
  }
}

// Python and C++ must produce the same lease token and then agree on each variant of token, nonce
// and time, whether they accept or refuse it.
TEST_F(CrossLanguage, LeaseTokensAgree) {
  const std::string issuer = "https://support.example/";
  // The same key as seed_text(4) in the requests.
  const auto lease_key = key_from_byte(4);
  const std::string pub = b64(lease_key.public_key());
  const std::string nonce = base::encode_b64url(std::string(32, 'q'));
  constexpr std::uint64_t iat = 1'900'000'000;
  // ordered_json keeps the fields as written here, and claims.dump() is the very text that gets
  // signed below. In the requests the claims become plain json with sorted keys, so equal tokens
  // mean that Python restores this order.
  ordered_json claims = {{"iss", issuer},
                         {"aud", "ostrel-agent"},
                         {"iat", iat},
                         {"nbf", iat},
                         {"exp", iat + 15},
                         {"organization_id", "org-1"},
                         {"session_id", "s-1"},
                         {"controller_id", "c-1"},
                         {"device_id", "dev-1"},
                         {"session_version", 3},
                         {"capabilities", {"read_files", "view_screen"}},
                         {"request_nonce", nonce}};
  // The trust comes from the library's own document writer, so its key_id is derived from the key
  // and need not be given here.
  const LeaseTrust trust =
      *parse_signing_key_document(make_signing_key_document(issuer, pub), issuer);
  const std::string cpp_token =
      *produce_token(kTypLease, trust.key_id, claims.dump(),
                     [&](std::string_view input) { return lease_key.sign(input); });
  ordered_json bad_claims = claims;
  // A lifetime of 16 seconds, one more than in the good claims.
  bad_claims["exp"] = iat + 16;
  // Unreadable claims are InvalidToken before any claim is compared: an
  // unknown capability name beside a foreign issuer, an iat written as text.
  ordered_json unknown_capability = claims;
  unknown_capability["iss"] = "https://other.example/";
  unknown_capability["capabilities"] = {"view_screen", "fly"};
  ordered_json text_iat = claims;
  text_iat["iat"] = std::to_string(iat);
  // Replies 1, 3 and 4 are correctly signed tokens with altered claims, so the signature cannot be
  // what sets them apart.
  const json replies = python(json::array({
      {{"op", "make_lease"}, {"claims", claims}, {"seed", seed_text(4)}},
      {{"op", "make_lease"}, {"claims", bad_claims}, {"seed", seed_text(4)}},
      {{"op", "key_document"}, {"issuer", issuer}, {"public_key", pub}},
      {{"op", "make_lease"}, {"claims", unknown_capability}, {"seed", seed_text(4)}},
      {{"op", "make_lease"}, {"claims", text_iat}, {"seed", seed_text(4)}},
  }));
  EXPECT_EQ(replies[0]["token"], cpp_token);
  EXPECT_EQ(replies[2]["document"], make_signing_key_document(issuer, pub));
  // Three seconds into a window of fifteen.
  auto lease = parse_lease_token(replies[0]["token"].get<std::string>(), trust, nonce, iat + 3);
  ASSERT_TRUE(lease) << lease.error();
  EXPECT_EQ(lease->claims.session_version, 3u);

  const std::string py_token = replies[0]["token"];
  std::string flipped = py_token;
  flipped[flipped.size() - 4] = flipped[flipped.size() - 4] == 'A' ? 'B' : 'A';
  struct Case {
    std::string token;
    std::string nonce;
    std::uint64_t now;
  };
  // No outcome is listed: for most rows the two sides need only agree. The times step around both
  // ends of the window, from iat - 2 up to iat + 15, which is exp itself. The three rows with
  // unreadable claims must stay last, because the final loop counts from the end.
  const Case cases[] = {{py_token, nonce, iat},
                        {py_token, nonce, iat - 1},
                        {py_token, nonce, iat - 2},
                        {py_token, nonce, iat + 15},
                        {py_token, std::string(43, 'B'), iat},
                        {flipped, nonce, iat},
                        {replies[1]["token"], nonce, iat},
                        {py_token + ".", nonce, iat},
                        {py_token.substr(0, py_token.rfind('.') + 1), nonce, iat},
                        {replies[3]["token"], nonce, iat},
                        {replies[3]["token"], nonce, iat + 20},
                        {replies[4]["token"], std::string(43, 'B'), iat}};
  json requests = json::array();
  for (const Case& c : cases) {
    requests.push_back({{"op", "verify_lease"},
                        {"token", c.token},
                        {"issuer", issuer},
                        {"public_key", pub},
                        {"nonce", c.nonce},
                        {"now", c.now}});
  }
  const json kinds = python(requests);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    auto r = parse_lease_token(cases[i].token, trust, cases[i].nonce, cases[i].now);
    // This library's result sets the measure: an accepted token must be accepted by Python too, a
    // refused one refused with the same kind.
    if (r) {
      EXPECT_TRUE(kinds[i]["ok"]) << kinds[i];
    } else {
      ASSERT_FALSE(kinds[i]["ok"]);
      EXPECT_EQ(kinds[i]["kind"], lease_error_name(r.error()));
    }
  }
  // Agreement alone would pass if both sides named the same wrong kind, so this pins it for rows 9
  // to 11 of 12. Row 10 is also past its expiry and row 11 has a foreign nonce, yet both must
  // still give InvalidToken.
  for (std::size_t i = std::size(cases) - 3; i < std::size(cases); ++i) {
    EXPECT_EQ(kinds[i]["kind"], "InvalidToken") << i;
  }
}

TEST_F(CrossLanguage, ChallengeStatementsSignaturesAndFingerprints) {
  // Expires 60 seconds after the time given to build_challenge_statement. The leading 1 is not
  // sent to Python, whose statement must nevertheless come out the same.
  device_client::Challenge ch{1,
                              "authenticate",
                              "ch-1",
                              "org-1",
                              "dev-1",
                              base::encode_b64url(std::string(32, 'c')),
                              1'900'000'060};
  const std::string statement =
      *device_client::build_challenge_statement(ch, "authenticate", std::nullopt, 1'900'000'000);
  const std::string signature = device_client::device_sign_b64url(keys.device, statement);
  const std::string pub = device_client::device_public_key_b64(keys.device);
  // The statement is compared as text first, then the signature is tested both ways: Python
  // verifies the C++ one and makes its own with seed_text(2), the seed of keys.device.
  const json replies = python(json::array({
      {{"op", "challenge_statement"},
       {"challenge",
        {{"purpose", ch.purpose},
         {"challenge_id", ch.challenge_id},
         {"organization_id", ch.organization_id},
         {"device_id", ch.device_id},
         {"nonce", ch.nonce},
         {"expires_at", ch.expires_at}}}},
      {{"op", "verify"}, {"public_key", pub}, {"message", statement}, {"signature", signature}},
      {{"op", "sign"}, {"seed", seed_text(2)}, {"message", statement}},
      {{"op", "device_key_fingerprint"}, {"public_key", pub}},
  }));
  EXPECT_EQ(replies[0]["statement"], statement);
  EXPECT_TRUE(replies[1]["ok"]);
  // Ed25519 signatures are deterministic, so equality can be demanded here and not just a
  // successful check.
  EXPECT_EQ(replies[2]["signature"], signature);
  EXPECT_EQ(replies[3]["fingerprint"], device_key_fingerprint(pub));
}

}  // namespace
}  // namespace ostrel::signaling
