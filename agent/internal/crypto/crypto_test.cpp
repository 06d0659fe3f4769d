/*
 * Holds the crypto contract to fixed answers so that each platform's implementation must give the
 * same results. Ed25519 is checked against published vectors for key derivation, signing and
 * verification, against tampered inputs that verification must refuse, and with freshly generated
 * keys. SHA-256 is checked with known digests, fed whole and in pieces. Random bytes,
 * constant-time comparison and hex output get their own tests. Small helpers turn hex text into
 * byte vectors and fixed-size arrays.
 */
#include "crypto/crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovc::crypto {
namespace {

// Reads two hex digits per byte; an empty string gives an empty vector, which is how the first
// vector's empty message is made.
std::vector<std::uint8_t> unhex(std::string_view h) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> unhexArray(std::string_view h) {
  // Copies at most N bytes and leaves the rest zero, so a short string gives a zero-padded array
  // instead of a read past the vector.
  std::array<std::uint8_t, N> out{};
  auto v = unhex(h);
  std::copy_n(v.begin(), std::min(N, v.size()), out.begin());
  return out;
}

// RFC 8032, section 7.1.
struct Ed25519Vector {
  const char* name;
  const char* seed;
  const char* pub;
  const char* msg;
  const char* sig;
};

// Each entry holds seed, public key, message and signature as hex; the long literals are split
// only for line length, and adjacent literals join into one string.
const Ed25519Vector kVectors[] = {
    {"test 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f"
     "0595bbe2"
     "4655141438e7a100b"},
    {"test 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2ea"
     "eb4302ae"
     "eb00d291612bb0c00"},
    {"test 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e"
     "9716ed28"
     "dc027beceea1ec40a"},
    {"test SHA(abc)", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d442"
     "3643ce80"
     "e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179"
     "c138ac17"
     "ad9bef1177331a704"},
};

TEST(Ed25519, KnownAnswers) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.name);
    // FromSeed must derive exactly the listed public key, and Sign must reproduce the listed
    // signature byte for byte, which holds because Ed25519 signing is deterministic.
    auto key = SigningKey::FromSeed(unhexArray<32>(v.seed));
    ASSERT_TRUE(key.has_value()) << key.error().Text();
    EXPECT_EQ(Hex(key->Public()), v.pub);
    auto msg = unhex(v.msg);
    auto sig = key->Sign(msg);
    ASSERT_TRUE(sig.has_value()) << sig.error().Text();
    EXPECT_EQ(Hex(*sig), v.sig);
    // Verify gets the hex vectors directly rather than the key object, so it is checked on its
    // own.
    EXPECT_TRUE(Verify(unhex(v.pub), msg, unhex(v.sig)));
  }
}

// L, the order of the base point, little-endian: adding it to S gives the
// same point arithmetic but a non-canonical signature.
std::vector<std::uint8_t> addOrderToS(std::vector<std::uint8_t> sig) {
  auto order = unhex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  // Adds the order to the S half (bytes 32 to 63) as little-endian numbers with carry; a carry out
  // of the top byte is dropped.
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    unsigned sum = sig[32 + i] + order[i] + carry;
    sig[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  return sig;
}

TEST(Ed25519, RefusesWhatDoesNotMatch) {
  const auto& v1 = kVectors[0];
  const auto& v2 = kVectors[1];
  // Every case starts from the second vector's valid key, message and signature and changes one
  // thing, so each refusal is due to that change alone.
  auto pub = unhex(v2.pub), msg = unhex(v2.msg), sig = unhex(v2.sig);
  auto flip = [](std::vector<std::uint8_t> b, std::size_t i) {
    // Flips the lowest bit of one byte: index 3 lies in R (bytes 0 to 31), index 40 in S.
    b[i] ^= 0x01;
    return b;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> pub, msg, sig;
  };
  const Case cases[] = {
      {"R changed", pub, msg, flip(sig, 3)},
      {"S changed", pub, msg, flip(sig, 40)},
      {"S not reduced", pub, msg, addOrderToS(sig)},
      {"another message", pub, unhex("73"), sig},
      {"empty message", pub, {}, sig},
      {"another key", unhex(v1.pub), msg, sig},
      {"another vector's signature", pub, msg, unhex(v1.sig)},
      {"key too short", std::vector<std::uint8_t>(pub.begin(), pub.end() - 1), msg, sig},
      {"signature too long", pub, msg,
       [&] {
         auto s = sig;
         s.push_back(0);
         return s;
       }()},
      {"signature empty", pub, msg, {}},
      {"all-zero key", std::vector<std::uint8_t>(32), msg, sig},
      {"the neutral point as key", unhex("0100000000000000000000000000000000000000000000000000000000000000"),
       msg, sig},
      {"key with a small y", unhex("d75a980182b10ab7d54bfed3c964073a00000000000000000000000000000000"), msg,
       sig},
  };
  // The unchanged triple must verify first, otherwise the refusals below would prove nothing.
  ASSERT_TRUE(Verify(pub, msg, sig));
  for (const auto& c : cases) EXPECT_FALSE(Verify(c.pub, c.msg, c.sig)) << c.name;
}

TEST(Ed25519, GeneratedKeysSignAndDiffer) {
  auto a = SigningKey::Generate();
  auto b = SigningKey::Generate();
  ASSERT_TRUE(a.has_value() && b.has_value());
  // Two generated keys must differ, and a signature by one must fail under the other.
  EXPECT_NE(a->Public(), b->Public());
  auto sig = a->Sign(AsBytes("hello"));
  ASSERT_TRUE(sig.has_value());
  EXPECT_TRUE(Verify(a->Public(), AsBytes("hello"), *sig));
  EXPECT_FALSE(Verify(b->Public(), AsBytes("hello"), *sig));
}

// FIPS 180-2 examples and the empty text.
TEST(Sha256, KnownAnswers) {
  struct Case {
    std::string text;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    // The one-shot helper first, then the running hash over slices.
    EXPECT_EQ(Hex(Sha256Of(c.text)), c.digest) << c.text.size() << " bytes";
    // The same text in pieces that end on, before and after the 64-byte
    // block boundaries.
    for (std::size_t piece : {1, 3, 55, 63, 64, 65, 997}) {
      Sha256 h;
      // Feeds the text in slices of `piece` bytes; substr clamps the last slice when the size is
      // not a multiple of the piece.
      for (std::size_t at = 0; at < c.text.size(); at += piece)
        h.Update(std::string_view(c.text).substr(at, piece));
      EXPECT_EQ(Hex(h.Final()), c.digest) << c.text.size() << " bytes in pieces of " << piece;
    }
  }
}

TEST(Sha256, FinalStartsAfresh) {
  Sha256 h;
  h.Update("ab");
  h.Update("c");
  EXPECT_EQ(Hex(h.Final()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The second Final digests nothing, so it must equal the empty text's digest.
  EXPECT_EQ(Hex(h.Final()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Random, FillsAndDiffers) {
  std::array<std::uint8_t, 32> a{}, b{};
  ASSERT_TRUE(RandomBytes(a).has_value());
  ASSERT_TRUE(RandomBytes(b).has_value());
  // Two equal 32-byte draws, or an all-zero draw, are taken as a failing source.
  EXPECT_NE(a, b);
  EXPECT_NE(a, (std::array<std::uint8_t, 32>{}));
}

TEST(ConstantTimeEqual, ComparesLengthAndContents) {
  auto x = unhex("00112233"), y = unhex("00112234"), z = unhex("001122");
  EXPECT_TRUE(ConstantTimeEqual(x, x));
  EXPECT_FALSE(ConstantTimeEqual(x, y));
  // x and z differ in length, so they are unequal although z is a prefix of x.
  EXPECT_FALSE(ConstantTimeEqual(x, z));
  // Two empty spans have equal length and no differing byte, so they compare equal.
  EXPECT_TRUE(ConstantTimeEqual({}, {}));
  EXPECT_EQ(Hex(x), "00112233");
}

}  // namespace
}  // namespace tovc::crypto
