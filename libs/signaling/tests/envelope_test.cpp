/*
 * Tests how signed offers and answers are written, checked and refused, from the token header up
 * to the device-key proof inside the SDP. The fixture signs a good offer from fixed keys, context
 * and time; the tests then alter one aspect and name the error expected. raw_token signs arbitrary
 * text, so that content can be wrong while the signature is right. An answer depends on a checked
 * offer, so tests of answers first sign and verify an offer to obtain its digest.
 */
#include "ostrel/signaling/envelope.hpp"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "ostrel/base/base64.hpp"
#include "ostrel/signaling/description_signing.hpp"
#include "ostrel/signaling/devkey_proof.hpp"
#include "ostrel/signaling/jws.hpp"
#include "signaling_fixture.hpp"

namespace ostrel::signaling {
namespace {

using namespace test;
using E = SignalError;

std::string b64(std::string_view s) {
  return base::encode_b64url(s);
}

// Signs any header and payload text with a key, for tampered envelopes.
std::string raw_token(std::string_view header, std::string_view payload,
                      const base::Ed25519PrivateKey& key) {
  // The signature covers the encoded text with its full stop, not the decoded JSON. Neither part
  // is looked at, so any content can be given a valid signature.
  std::string input = b64(header) + "." + b64(payload);
  auto sig = key.sign(input);
  return input + "." + base::encode_b64url(std::span<const std::uint8_t>(sig));
}

std::string header_for(std::string_view typ, const base::Ed25519PublicKey& key) {
  // The key id is derived from the key passed in, so the header names the right key even when typ
  // is the wrong one.
  return *write_jws_header(Header{"Ed25519", std::string(typ), key_id(key)});
}

class Envelope : public ::testing::Test {
 protected:
  Keys keys;
  // Needs keys to be initialised first, so the order of these members matters.
  Context ctx = make_context(keys);
  LocalDescription local{std::string(kSdp), kFingerprint};

  // Keys, time and text are fixed and Ed25519 is deterministic, so repeated calls give the same
  // envelope.
  std::string offer() {
    return *sign_offer_description(keys.controller, ctx, local, kOrigin, kNow);
  }
  // The payload text of the description that offer() signs, for tests that change it or sign it
  // under another header.
  std::string offer_payload() {
    return *write_signed_description_payload(
        build_signed_description(ctx, Role::Controller, std::string(kSdp), kFingerprint, ""));
  }
};

TEST(Jws, HeaderIsWrittenInFixedOrderAndReadStrictly) {
  // The quote and the line feed in typ must come out escaped, and the members in the order alg,
  // typ, kid.
  EXPECT_EQ(*write_jws_header(Header{"Ed25519", "t\"\n", "k"}),
            R"({"alg":"Ed25519","typ":"t\"\n","kid":"k"})");
  // The reader is freer than the writer: any member order and surrounding white space are
  // accepted.
  EXPECT_TRUE(read_jws_header(R"( {"kid":"k","typ":"t","alg":"a"} )"
                              "\n"));
  // In turn: an unknown member, a repeated one, a number in place of text, a missing kid, and text
  // after the closing brace.
  for (const char* bad :
       {R"({"alg":"a","typ":"t","kid":"k","x":"y"})",
        R"({"alg":"a","alg":"a","typ":"t","kid":"k"})", R"({"alg":"a","typ":1,"kid":"k"})",
        R"({"alg":"a","typ":"t"})", R"({"alg":"a","typ":"t","kid":"k"}x)"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(read_jws_header(bad));
  }
}

TEST(Jws, SplitNeedsExactlyThreeSegments) {
  EXPECT_FALSE(split_compact("a.b"));
  EXPECT_FALSE(split_compact("a.b.c.d"));
  EXPECT_FALSE(split_compact("a.b.c."));
  // A final full stop opens an empty third segment, which the split accepts; judging the signature
  // is left to the verifier. By the same count "a.b.c." has four segments and fails.
  auto p = split_compact("a.b.");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->signature, "");
  // What was signed ends before the second full stop.
  EXPECT_EQ(p->signing_input, "a.b");
}

// Only the check makes a VerifiedSignal: it cannot be built from its parts,
// made empty or changed afterwards (copies of a checked one are checked too).
TEST(VerifiedSignalType, OnlyTheCheckMakesOne) {
  // These are checked at compile time, so breaking one stops the build; SUCCEED only gives the
  // test something to run.
  static_assert(!std::is_default_constructible_v<VerifiedSignal>);
  static_assert(!std::is_constructible_v<VerifiedSignal, Context, Description, std::string>);
  static_assert(!std::is_aggregate_v<VerifiedSignal>);
  static_assert(!std::is_copy_assignable_v<VerifiedSignal>);
  static_assert(std::is_copy_constructible_v<VerifiedSignal>);
  static_assert(std::is_const_v<decltype(VerifiedSignal::context)> &&
                std::is_const_v<decltype(VerifiedSignal::description)> &&
                std::is_const_v<decltype(VerifiedSignal::digest)>);
  SUCCEED();
}

TEST_F(Envelope, OfferAndAnswerRoundTrip) {
  const std::string o = offer();
  auto checked = verify_signal_envelope(o, ctx, Role::Controller, "", kOrigin, kNow);
  ASSERT_TRUE(checked) << checked.error();
  // The digest is taken over the complete envelope, so it also fixes the signature of the offer.
  EXPECT_EQ(checked->digest, base::sha256_base64url(o));
  EXPECT_EQ(checked->description.sdp, kSdp);
  auto answer = sign_answer_description(keys.device, ctx, *checked, local, kOrigin, kNow);
  ASSERT_TRUE(answer) << answer.error();
  // An answer is checked against the digest of the offer it replies to, and not against an empty
  // one as an offer is.
  auto a = verify_signal_envelope(*answer, ctx, Role::Device, checked->digest, kOrigin, kNow);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->description.offer_digest, checked->digest);
  // An answer checked against the digest of another offer is refused.
  EXPECT_EQ(verify_signal_envelope(*answer, ctx, Role::Device, base::sha256_base64url("other"),
                                   kOrigin, kNow)
                .error(),
            E::Invalid);
}

// Each row changes a good offer, or the way it is checked, and pins the resulting error. Signature
// means that the signature itself was refused; every other fault gives Invalid.
TEST_F(Envelope, TamperCasesFailInTheFixedOrder) {
  const std::string good = offer();
  const auto& ck = keys.controller.key_pair();
  Context expired = ctx;
  expired.expires_at = kNow;
  Context other_nonce = ctx;
  other_nonce.nonce = std::string(42, 'M') + "A";
  std::string bad_sig = good;
  // Swaps a character away from the end, where the spare bits of the encoding sit, so the decoded
  // signature really changes.
  bad_sig[bad_sig.size() - 5] = bad_sig[bad_sig.size() - 5] == 'A' ? 'B' : 'A';
  // Header and payload without the signature, which serves both as the row with two segments and
  // as the base for the short signature.
  const std::string input = good.substr(0, good.rfind('.'));
  const std::string short_sig = input + "." + base::encode_b64url(std::string(63, 'x'));
  // JSON allows the leading spaces. The 390 of them alone encode to 520 characters, enough for the
  // row below to cut a header of exactly 513.
  const std::string long_header =
      b64(std::string(390, ' ') + header_for(kTypSignal, ck.public_key()));
  // The same members in another order, followed by the original payload and signature. It reads as
  // the same header, but the signed text differs, so the error is Signature.
  const std::string reordered = b64(R"({"typ":"ostrel-signal+jws","alg":"Ed25519","kid":")" +
                                    key_id(ck.public_key()) + "\"}") +
                                good.substr(good.find('.'));
  struct Case {
    const char* name;
    std::string envelope;
    const Context* context;
    Role role;
    E error;
  };
  // The lease typ and the payload that is not JSON carry valid signatures, so their Invalid comes
  // from content alone. The row with the full stop added fails because it makes four segments.
  const Case cases[] = {
      {"context expired", good, &expired, Role::Controller, E::Invalid},
      {"oversized", std::string(16'385, 'a'), &ctx, Role::Controller, E::Invalid},
      {"two segments", input, &ctx, Role::Controller, E::Invalid},
      {"header of 513 bytes", long_header.substr(0, 513) + ".e30.sig", &ctx, Role::Controller,
       E::Invalid},
      {"lease typ", raw_token(header_for(kTypLease, ck.public_key()), offer_payload(), ck), &ctx,
       Role::Controller, E::Invalid},
      {"offer checked as the device's", good, &ctx, Role::Device, E::Invalid},
      {"signature of 63 bytes", short_sig, &ctx, Role::Controller, E::Signature},
      {"signature does not verify", bad_sig, &ctx, Role::Controller, E::Signature},
      {"header re-encoded", reordered, &ctx, Role::Controller, E::Signature},
      {"payload not JSON but signed",
       raw_token(header_for(kTypSignal, ck.public_key()), "not json", ck), &ctx, Role::Controller,
       E::Invalid},
      {"nonce differs, correctly signed", good, &other_nonce, Role::Controller, E::Invalid},
      {"trailing full stop", good + ".", &ctx, Role::Controller, E::Invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = verify_signal_envelope(c.envelope, *c.context, c.role, "", kOrigin, kNow);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST_F(Envelope, SizeLimitIsExactly16384Bytes) {
  // Signed envelopes of exactly the limit and one byte more: white space
  // after the description and before the header pads them to the length.
  const auto& ck = keys.controller.key_pair();
  // JSON escapes each line feed, so the payload takes some four thousand bytes, still well below
  // the length it is padded to.
  Description d = build_signed_description(ctx, Role::Controller, std::string(2'000, '\n') + "a",
                                           kFingerprint, "");
  const std::string payload = *write_signed_description_payload(d);
  for (const std::size_t length : {std::size_t{16'384}, std::size_t{16'385}}) {
    std::string sized;
    // At most one extra space is needed: it lengthens the header segment by one or two characters,
    // which moves a remainder of 1 to 0 or 3.
    for (std::size_t lead = 0; lead < 3 && sized.size() != length; ++lead) {
      const std::string hdr = std::string(lead, ' ') + header_for(kTypSignal, ck.public_key());
      // What is left for the payload after two full stops and the 86 characters of a 64-byte
      // signature. With a header segment of 160 and a length of 16384 that is 16136 characters, or
      // 12102 bytes.
      const std::size_t segment = length - b64(hdr).size() - 2 - 86;
      // Unpadded base64url never has a length of 4k + 1, so such a segment cannot be made and a
      // longer header is tried.
      if (segment % 4 != 1) {
        sized = raw_token(hdr, payload + std::string(segment * 3 / 4 - payload.size(), ' '), ck);
      }
    }
    // Confirms that the padding hit the length; otherwise the test would say nothing about the
    // limit.
    ASSERT_EQ(sized.size(), length);
    auto r = verify_signal_envelope(sized, ctx, Role::Controller, "", kOrigin, kNow);
    EXPECT_EQ(r.has_value(), length == 16'384) << length;
    if (!r) {
      EXPECT_EQ(r.error(), E::Invalid);
    }
  }
}

TEST_F(Envelope, WriterRefusesWhatItsCheckerWouldRefuse) {
  // A key pair that is not the context's key for the role: the header names
  // the context's key while the signature is made by the other key.
  Description d =
      build_signed_description(ctx, Role::Controller, std::string(kSdp), kFingerprint, "");
  EXPECT_EQ(write_signed_description(d, ctx, kOrigin, kNow, keys.device).error(), E::Signature);
  // sign_offer_description answers Invalid for a foreign key, where the lower-level writer above
  // answers Signature.
  EXPECT_EQ(
      sign_offer_description(ControllerKey(key_from_byte(9)), ctx, local, kOrigin, kNow).error(),
      E::Invalid);
  // An SDP text near its limit is readable but its envelope is too long.
  std::string sdp(8'192, '\n');
  // Each line feed takes at least two bytes in JSON, so 8192 of them become 16384 bytes and about
  // 21846 characters once encoded, beyond the 16384 allowed.
  d.sdp = sdp;
  EXPECT_EQ(write_signed_description(d, ctx, kOrigin, kNow, keys.controller).error(), E::Invalid);
  // An offer with a digest is refused by the writer's own matching.
  d = build_signed_description(ctx, Role::Controller, std::string(kSdp), kFingerprint,
                               base::sha256_base64url("x"));
  EXPECT_EQ(write_signed_description(d, ctx, kOrigin, kNow, keys.controller).error(), E::Invalid);
  EXPECT_EQ(signal_error_text(E::Signature), "signaling rejected: Signature");
}

TEST_F(Envelope, AnswerSigningChecksTheOfferItAnswers) {
  auto checked = *verify_signal_envelope(offer(), ctx, Role::Controller, "", kOrigin, kNow);
  Context other = ctx;
  other.nonce = std::string(42, 'M') + "A";
  // The offer was verified under ctx, so it cannot be answered under a context with another nonce,
  // even though the offer itself is good.
  EXPECT_EQ(sign_answer_description(keys.device, other, checked, local, kOrigin, kNow).error(),
            E::Invalid);
  // A checked answer (signed by the device) is no offer to answer.
  const std::string answer =
      *sign_answer_description(keys.device, ctx, checked, local, kOrigin, kNow);
  const VerifiedSignal from_device =
      *verify_signal_envelope(answer, ctx, Role::Device, checked.digest, kOrigin, kNow);
  EXPECT_EQ(sign_answer_description(keys.device, ctx, from_device, local, kOrigin, kNow).error(),
            E::Invalid);
  // The offer is right, but the key is not the device key named by the context.
  EXPECT_EQ(sign_answer_description(device_client::DeviceKey(key_from_byte(7)), ctx, checked, local,
                                    kOrigin, kNow)
                .error(),
            E::Invalid);
}

TEST_F(Envelope, DescriptionReaderAndMatching) {
  const std::string payload = offer_payload();
  ASSERT_TRUE(read_signed_description(payload));
  std::string extra = payload;
  // Inserted just before the closing brace, so the text stays well-formed JSON and only the
  // additional member can be the reason for refusal. The repeated sdp below works the same way.
  extra.insert(extra.size() - 1, R"(,"x":1)");
  std::string twice = payload;
  twice.insert(twice.size() - 1, R"(,"sdp":"a")");
  std::string big_pv = payload;
  // 4294967296 is 2^32, one more than an unsigned 32-bit number can hold. A reader that narrowed
  // it silently would see 0.
  big_pv.replace(big_pv.find("1,"), 1, "4294967296");
  std::string upper = payload;
  // The quote and comma in the search make it find the value and not a member name, which a colon
  // would follow.
  upper.replace(upper.find("controller\","), 10, "Controller");
  for (const auto& bad : {extra, twice, big_pv, upper}) {
    EXPECT_FALSE(read_signed_description(bad)) << bad;
  }
  const Description good =
      build_signed_description(ctx, Role::Controller, std::string(kSdp), kFingerprint, "");
  // The lambdas capture nothing, so they convert to plain function pointers.
  struct Case {
    const char* name;
    void (*change)(Description&);
    bool ok;
  };
  // The rows of 8192 and 8193 bytes bracket the SDP limit. Line breaks are allowed in an SDP, but
  // a tab and 0x7F are not.
  const Case cases[] = {
      {"as built", [](Description&) {}, true},
      {"session version one higher", [](Description& d) { ++d.session_version; }, false},
      {"lower-case fingerprint", [](Description& d) { d.fingerprint[0] = 'a'; }, false},
      {"sdp of 8192 bytes", [](Description& d) { d.sdp = std::string(8'192, 'x'); }, true},
      {"sdp of 8193 bytes", [](Description& d) { d.sdp = std::string(8'193, 'x'); }, false},
      {"empty sdp", [](Description& d) { d.sdp.clear(); }, false},
      {"tab in sdp", [](Description& d) { d.sdp += '\t'; }, false},
      {"byte above 0x7E", [](Description& d) { d.sdp += '\x7f'; }, false},
      {"role device", [](Description& d) { d.role = Role::Device; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each row keeps the changes from adding up.
    Description d = good;
    c.change(d);
    EXPECT_EQ(bool(d.matches_context(ctx, Role::Controller, "", kOrigin, kNow)), c.ok);
  }
  // An answer whose digest is not 32 bytes fails even when it matches.
  Description answer = good;
  answer.role = Role::Device;
  // The carried and the expected digest are equal, so only the rule on its form can refuse this.
  answer.offer_digest = "short";
  EXPECT_FALSE(answer.matches_context(ctx, Role::Device, "short", kOrigin, kNow));
  // An offer checked with a digest fails even when it carries that digest.
  Description with_digest = good;
  with_digest.offer_digest = base::sha256_base64url("x");
  EXPECT_FALSE(
      with_digest.matches_context(ctx, Role::Controller, with_digest.offer_digest, kOrigin, kNow));
  // Here the time is the context's expiry itself, which is already too late.
  EXPECT_FALSE(good.matches_context(ctx, Role::Controller, "", kOrigin, ctx.expires_at));
}

TEST_F(Envelope, DevkeyProofLinesAndCheck) {
  auto lines =
      sign_devkey_session_proof(keys.device, ctx, Role::Controller, kFingerprint, "viewer-pc");
  ASSERT_TRUE(lines);
  // The proof lines stand between ordinary SDP lines, so the search has to find them in the middle
  // of the text.
  const std::string sdp = "v=0\r\n" + *lines + "m=application 9 x\r\n";
  auto proof = devkey_proof_attribute(sdp);
  ASSERT_TRUE(proof && *proof);
  EXPECT_EQ((*proof)->device_id, "viewer-pc");
  LocalDescription with_proof{sdp, kFingerprint};
  auto o = *sign_offer_description(keys.controller, ctx, with_proof, kOrigin, kNow);
  auto checked = *verify_signal_envelope(o, ctx, Role::Controller, "", kOrigin, kNow);
  auto verified = verify_devkey_proof(checked);
  ASSERT_TRUE(verified && *verified);
  EXPECT_EQ((*verified)->public_key, device_client::device_public_key_b64(keys.device));
  // The same proof in an offer of another certificate fingerprint, in
  // another exchange, or in an answer: each signed and checked as such.
  std::string other_fingerprint = kFingerprint;
  other_fingerprint[0] = 'B';
  // The offer is signed anew with the changed fingerprint and passes its own check. Only the proof
  // inside, made for the old fingerprint, no longer verifies.
  const auto other_print = *verify_signal_envelope(
      *sign_offer_description(keys.controller, ctx, {sdp, other_fingerprint}, kOrigin, kNow), ctx,
      Role::Controller, "", kOrigin, kNow);
  EXPECT_EQ(verify_devkey_proof(other_print).error(), E::Signature);
  Context other_exchange = ctx;
  other_exchange.exchange_id = "x-2";
  // Signed and checked under the same changed context, so again the envelope is good and the proof
  // alone is refused.
  const auto moved = *verify_signal_envelope(
      *sign_offer_description(keys.controller, other_exchange, with_proof, kOrigin, kNow),
      other_exchange, Role::Controller, "", kOrigin, kNow);
  EXPECT_EQ(verify_devkey_proof(moved).error(), E::Signature);
  // The device key that made the proof also signs this answer, but the proof was made for
  // Role::Controller, so it fails in the other role.
  const auto as_answer = *verify_signal_envelope(
      *sign_answer_description(keys.device, ctx, checked, with_proof, kOrigin, kNow), ctx,
      Role::Device, checked.digest, kOrigin, kNow);
  EXPECT_EQ(verify_devkey_proof(as_answer).error(), E::Signature);

  const std::string marker = "a=x-ostrel-devkey:1";
  // The lines are marker, CR LF, proof, CR LF. The marker has 19 characters, so the proof starts
  // at 21, and the 4 taken off the length are the two line ends.
  const std::string proof_line =
      lines->substr(marker.size() + 2, lines->size() - marker.size() - 4);
  struct Case {
    const char* name;
    std::string sdp;
    int outcome;  // 0 none, 1 proof, 2 Invalid
  };
  // Marker and proof line must each occur exactly once; having neither is fine and means no proof.
  // A bare line feed also ends a line, but a lone CR after the marker, or a space there, does not
  // pass.
  const Case cases[] = {
      {"neither line", "v=0\r\n", 0},
      {"both", *lines, 1},
      {"bare line feeds", marker + "\n" + proof_line + "\n", 1},
      {"marker alone", marker + "\r\n", 2},
      {"proof alone", proof_line + "\r\n", 2},
      {"two markers", marker + "\r\n" + *lines, 2},
      {"two proofs", *lines + proof_line + "\r\n", 2},
      {"marker with trailing space", marker + " \r\n" + proof_line + "\r\n", 2},
      {"marker last with CR only", proof_line + "\r\n" + marker + "\r", 2},
      {"double space", marker + "\r\n" + std::string(kDevkeyProofPrefix) + "a  b c\r\n", 2},
      {"empty value", marker + "\r\n" + std::string(kDevkeyProofPrefix) + "\r\n", 2},
      {"id of 129",
       marker + "\r\n" + std::string(kDevkeyProofPrefix) + (*proof)->public_key + " " +
           std::string(129, 'a') + " " + (*proof)->signature + "\r\n",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = devkey_proof_attribute(c.sdp);
    // Folds the two levels into one number: a refusal is 2, a proof is 1, and success without a
    // proof is 0.
    const int outcome = !r ? 2 : (*r ? 1 : 0);
    EXPECT_EQ(outcome, c.outcome);
  }
  const std::string fp = device_key_fingerprint((*proof)->public_key);
  // A length of 24 with a space at index 4 fits five groups of four characters with four spaces
  // between them.
  EXPECT_EQ(fp.size(), 24u);
  EXPECT_EQ(fp[4], ' ');
  EXPECT_NE(fp, device_key_fingerprint(std::string(43, 'A')));
}

}  // namespace
}  // namespace ostrel::signaling
