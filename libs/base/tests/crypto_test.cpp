#include "ostrel/base/crypto.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ostrel/base/base64.hpp"

namespace ostrel::base {
namespace {

std::vector<std::uint8_t> hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(
        static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

template <typename Bytes>
std::vector<std::uint8_t> vec(const Bytes& b) {
  return {b.begin(), b.end()};
}

struct Rfc8032Vector {
  const char* name;
  const char* secret;
  const char* public_key;
  const char* message;
  const char* signature;
};

const Rfc8032Vector kVectors[] = {
    {"test1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b"
     "46bd25bf5f0595bbe24655141438e7a100b"},
    {"test2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11"
     "d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"test3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc"
     "6594a7c15e9716ed28dc027beceea1ec40a"},
    {"sha_abc", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3fee"
     "bbd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e"
     "0303dca179c138ac17ad9bef1177331a704"},
};

TEST(Ed25519, Rfc8032VectorsSignAndVerify) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.name);
    auto key = Ed25519PrivateKey::from_seed(hex(v.secret));
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(vec(key->public_key()), hex(v.public_key));
    const auto message = hex(v.message);
    const auto sig = key->sign(message);
    EXPECT_EQ(vec(sig), hex(v.signature));
    EXPECT_TRUE(ed25519_verify(hex(v.public_key), message, hex(v.signature)));
  }
}

TEST(Ed25519, VerifyRefusesAlteredInputs) {
  const auto& v = kVectors[2];
  const auto pub = hex(v.public_key);
  const auto msg = hex(v.message);
  const auto sig = hex(v.signature);
  auto bad_sig = sig;
  bad_sig.at(10) ^= 1;
  auto bad_msg = msg;
  bad_msg[0] ^= 0x80;
  auto other_pub = hex(kVectors[0].public_key);
  EXPECT_FALSE(ed25519_verify(pub, msg, bad_sig));
  EXPECT_FALSE(ed25519_verify(pub, bad_msg, sig));
  EXPECT_FALSE(ed25519_verify(other_pub, msg, sig));
  // Wrong sizes are refused before anything is tried.
  EXPECT_FALSE(ed25519_verify(std::span(pub).first(31), msg, sig));
  EXPECT_FALSE(ed25519_verify(pub, msg, std::span(sig).first(63)));
  auto long_sig = sig;
  long_sig.push_back(0);
  EXPECT_FALSE(ed25519_verify(pub, msg, long_sig));
  EXPECT_FALSE(Ed25519PrivateKey::from_seed(std::span(pub).first(31)).has_value());
}

TEST(Ed25519, GeneratedKeysSignAndCopiesShareTheKey) {
  SeededRandom random(7);
  auto a = Ed25519PrivateKey::generate(random);
  auto b = Ed25519PrivateKey::generate(random);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->public_key(), b->public_key());
  const Ed25519PrivateKey copy = *a;
  const auto sig = copy.sign(std::string_view("hello"));
  EXPECT_TRUE(ed25519_verify(a->public_key(), std::string_view("hello"), sig));
  EXPECT_FALSE(ed25519_verify(b->public_key(), std::string_view("hello"), sig));
  // The same seed gives the same key.
  SeededRandom again(7);
  EXPECT_EQ(Ed25519PrivateKey::generate(again)->public_key(), a->public_key());
  EXPECT_TRUE(Ed25519PrivateKey::generate()->public_key() != a->public_key());
}

TEST(Ed25519, GenerationReportsAFailingRandomSource) {
  SeededRandom random(1);
  random.set_failing(true);
  auto key = Ed25519PrivateKey::generate(random);
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error(), CryptoError::RandomFailed);
}

TEST(Ed25519, OneKeySignsFromManyThreads) {
  auto key = Ed25519PrivateKey::from_seed(hex(kVectors[1].secret)).value();
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (vec(key.sign(hex("72"))) == hex(kVectors[1].signature))
          ++good;
      }
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(good.load(), 400);
}

TEST(Pkcs8, DocumentHasTheExactLayoutAndRoundTrips) {
  auto key = Ed25519PrivateKey::from_seed(hex(kVectors[0].secret)).value();
  const SecretBytes doc = key.to_pkcs8();
  ASSERT_EQ(doc.size(), 83u);
  const auto expected =
      hex("3051020101300506032b657004220420"
          "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"
          "812100"
          "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  EXPECT_EQ(vec(doc.view()), expected);
  auto back = Ed25519PrivateKey::from_pkcs8(doc.view());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->public_key(), key.public_key());
  EXPECT_EQ(back->sign(std::string_view("x")), key.sign(std::string_view("x")));
}

TEST(Pkcs8, EveryAlteredFrameByteAndAForeignPublicKeyAreRefused) {
  auto key = Ed25519PrivateKey::generate().value();
  const auto doc = vec(key.to_pkcs8().view());
  // Every byte of the frame (not of the seed) is fixed.
  for (std::size_t i = 0; i < doc.size(); ++i) {
    if (i >= 16 && i < 48)
      continue;  // a changed seed shows as a foreign public key
    auto bad = doc;
    bad[i] ^= 0x01;
    auto r = Ed25519PrivateKey::from_pkcs8(bad);
    ASSERT_FALSE(r.has_value()) << "byte " << i;
    EXPECT_EQ(r.error(), CryptoError::InvalidDocument);
  }
  auto seed_changed = doc;
  seed_changed[20] ^= 0x40;
  EXPECT_FALSE(Ed25519PrivateKey::from_pkcs8(seed_changed).has_value());
  // Another key's public half.
  auto other = vec(Ed25519PrivateKey::generate().value().to_pkcs8().view());
  auto mixed = doc;
  std::copy(other.begin() + 51, other.end(), mixed.begin() + 51);
  EXPECT_FALSE(Ed25519PrivateKey::from_pkcs8(mixed).has_value());
  // Truncated, extended, empty.
  EXPECT_FALSE(Ed25519PrivateKey::from_pkcs8(std::span(doc).first(82)).has_value());
  auto longer = doc;
  longer.push_back(0);
  EXPECT_FALSE(Ed25519PrivateKey::from_pkcs8(longer).has_value());
  EXPECT_FALSE(Ed25519PrivateKey::from_pkcs8({}).has_value());
  // The version 1 form without the public key (what OpenSSL writes).
  std::vector<std::uint8_t> v1 = hex("302e020100300506032b657004220420");
  v1.insert(v1.end(), doc.begin() + 16, doc.begin() + 48);
  ASSERT_EQ(v1.size(), 48u);
  EXPECT_FALSE(Ed25519PrivateKey::from_pkcs8(v1).has_value());
}

TEST(Pkcs8, SecretsAreNeverPrinted) {
  auto key = Ed25519PrivateKey::from_seed(hex(kVectors[0].secret)).value();
  std::ostringstream os;
  os << key << " " << key.to_pkcs8();
  const std::string text = os.str();
  EXPECT_EQ(text.find("9d61"), std::string::npos);
  EXPECT_EQ(text.find(encode_b64url(hex(kVectors[0].secret))), std::string::npos);
  EXPECT_NE(text.find("83 bytes"), std::string::npos);
  EXPECT_NE(text.find(encode_b64url(key.public_key())), std::string::npos);
}

TEST(Sha256, KnownDigestsOneShotAndIncremental) {
  EXPECT_EQ(vec(sha256(std::string_view(""))),
            hex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
  EXPECT_EQ(vec(sha256(std::string_view("abc"))),
            hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const auto want = hex("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(vec(sha256(two_blocks)), want);
  Sha256 h;
  for (char c : two_blocks)
    h.update(std::string_view(&c, 1));
  EXPECT_EQ(vec(h.finish()), want);
  // The hasher starts over after finish().
  h.update(std::string_view("abc"));
  EXPECT_EQ(vec(h.finish()),
            hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

TEST(Sha256, Base64urlDigestAndKeyIdentifier) {
  EXPECT_EQ(sha256_base64url(std::string_view("abc")),
            "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
  const auto pub = hex(kVectors[0].public_key);
  const std::string kid = sha256_base64url(pub);
  EXPECT_EQ(kid.size(), 43u);
  EXPECT_EQ(kid, encode_b64url(sha256(pub)));
  // Over the bytes, never over the text.
  EXPECT_NE(kid, sha256_base64url(encode_b64url(pub)));
}

TEST(ConstantTimeEqual, ComparesContentAndLength) {
  EXPECT_TRUE(constant_time_equal(hex("0102"), hex("0102")));
  EXPECT_FALSE(constant_time_equal(hex("0102"), hex("0103")));
  EXPECT_FALSE(constant_time_equal(hex("0102"), hex("01")));
  EXPECT_TRUE(constant_time_equal({}, {}));
}

}  // namespace
}  // namespace ostrel::base
