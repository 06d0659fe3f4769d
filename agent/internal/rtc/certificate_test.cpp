// The DTLS certificate, read back from its PEM form byte by byte: ECDSA on
// P-256, signed with SHA-256, valid now, and the fingerprint is the SHA-256
// of exactly the certificate written out.
#include "rtc/certificate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <sstream>

#include "base/base64.h"
#include "crypto/crypto.h"

namespace tovc::rtc {
namespace {

// The body of the one PEM block in `pem` between the given markers.
base::Bytes derOf(const std::string& pem, const std::string& label) {
  std::istringstream in(pem);
  std::string line, body;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line == "-----BEGIN " + label + "-----") {
      inside = true;
    } else if (line == "-----END " + label + "-----") {
      break;
    } else if (inside) {
      body += line;
    }
  }
  auto der = base::DecodeStd(body);
  return der ? *der : base::Bytes{};
}

bool contains(const base::Bytes& der, base::Bytes part) {
  return std::search(der.begin(), der.end(), part.begin(), part.end()) != der.end();
}

// The first `n` UTCTime values ("YYMMDDhhmmssZ") in the DER, as Unix times:
// in a certificate the first two are its validity.
std::vector<std::time_t> utcTimes(const base::Bytes& der, std::size_t n) {
  std::vector<std::time_t> out;
  for (std::size_t i = 0; i + 15 <= der.size() && out.size() < n; ++i) {
    if (der[i] != 0x17 || der[i + 1] != 13 || der[i + 14] != 'Z') continue;
    std::string t(der.begin() + i + 2, der.begin() + i + 14);
    std::tm tm{};
    tm.tm_year = 100 + std::stoi(t.substr(0, 2));
    tm.tm_mon = std::stoi(t.substr(2, 2)) - 1;
    tm.tm_mday = std::stoi(t.substr(4, 2));
    tm.tm_hour = std::stoi(t.substr(6, 2));
    tm.tm_min = std::stoi(t.substr(8, 2));
    tm.tm_sec = std::stoi(t.substr(10, 2));
    // timegm is not everywhere; days from the civil date instead.
    auto days = std::chrono::sys_days(std::chrono::year(tm.tm_year + 1900) / (tm.tm_mon + 1) / tm.tm_mday);
    out.push_back(days.time_since_epoch().count() * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec);
    i += 14;
  }
  return out;
}

std::string hexPairs(const crypto::Digest& d) {
  std::string out;
  for (std::size_t i = 0; i < d.size(); ++i) {
    static const char* digits = "0123456789ABCDEF";
    if (i) out += ':';
    out += digits[d[i] >> 4];
    out += digits[d[i] & 15];
  }
  return out;
}

TEST(Certificate, EcdsaP256ValidNowWithItsFingerprint) {
  auto made = MakeCertificate();
  ASSERT_TRUE(made.has_value()) << made.error().Text();
  const Certificate& c = **made;
  base::Bytes der = derOf(c.certPEM, "CERTIFICATE");
  ASSERT_FALSE(der.empty()) << c.certPEM;

  EXPECT_TRUE(contains(der, {0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01})) << "id-ecPublicKey";
  EXPECT_TRUE(contains(der, {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07})) << "prime256v1";
  EXPECT_TRUE(contains(der, {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x02}))
      << "ecdsa-with-SHA256";

  auto validity = utcTimes(der, 2);
  ASSERT_EQ(validity.size(), 2u);
  std::time_t now = std::time(nullptr);
  EXPECT_LT(validity[0], now);
  EXPECT_GT(validity[1], now + 7 * 86400);

  EXPECT_EQ(c.fingerprint, hexPairs(crypto::Sha256Of(std::span<const std::uint8_t>(der))));
  EXPECT_FALSE(derOf(c.keyPEM, "PRIVATE KEY").empty() && derOf(c.keyPEM, "EC PRIVATE KEY").empty())
      << "a PKCS #8 or SEC 1 key";
}

TEST(Certificate, EachRunHasItsOwnKeyAndEveryConnectionTheSame) {
  auto a = MakeCertificate();
  auto b = MakeCertificate();
  ASSERT_TRUE(a && b);
  EXPECT_NE((*a)->fingerprint, (*b)->fingerprint);
  EXPECT_NE((*a)->keyPEM, (*b)->keyPEM);

  CertificateMaker maker;
  auto first = maker.Get(base::Background());
  auto again = maker.Get(base::Background());
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(first->get(), again->get());
}

}  // namespace
}  // namespace tovc::rtc
