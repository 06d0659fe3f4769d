/*
 * Encodes and decodes Base64 in two alphabets through one encoder and one decoder, which take the
 * alphabet and the padding rule as parameters. Four public wrappers fix those choices. Decoding
 * checks the length, removes the padding and maps characters through a reverse table. It then
 * rebuilds bytes from 6-bit groups and can refuse leftover bits that are not zero.
 */
#include "base/base64.h"

#include <array>

namespace tovc::base {
namespace {

constexpr std::string_view kStd = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kURL = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::span<const std::uint8_t> in, std::string_view alphabet, bool pad) {
  std::string out;
  // Four characters for each started three-byte group, so 5 bytes reserve 8.
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    // Packs three bytes into 24 bits; the loop then emits four 6-bit indices, highest first.
    std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
  }
  std::size_t rest = in.size() - i;
  if (rest == 0) return out;
  // For "f" (0x66), v is 0x660000, giving indices 25 and 32, "Zg", then two '=' when padding.
  std::uint32_t v = in[i] << 16;
  if (rest == 2) v |= in[i + 1] << 8;
  out += alphabet[(v >> 18) & 63];
  out += alphabet[(v >> 12) & 63];
  if (rest == 2) out += alphabet[(v >> 6) & 63];
  // Padding brings the group to four characters: two '=' after one byte, one after two.
  if (pad) out.append(3 - rest, '=');
  return out;
}

std::array<int, 256> reverse(std::string_view alphabet) {
  std::array<int, 256> r{};
  r.fill(-1);
  // Every character outside the alphabet, '=' included, maps to -1 and is refused when decoding.
  for (std::size_t i = 0; i < alphabet.size(); ++i) r[static_cast<unsigned char>(alphabet[i])] = int(i);
  return r;
}

Result<Bytes> decode(std::string_view text, std::string_view alphabet, bool padded, Strict strict) {
  static const auto stdRev = reverse(kStd);
  static const auto urlRev = reverse(kURL);
  // Any alphabet other than the standard one uses the URL table; only these two alphabets are ever
  // passed.
  const auto& rev = alphabet == kStd ? stdRev : urlRev;
  if (padded) {
    if (text.size() % 4 != 0) return Fail("illegal base64 data: length");
    std::size_t pads = 0;
    while (pads < 2 && pads < text.size() && text[text.size() - 1 - pads] == '=') ++pads;
    text.remove_suffix(pads);
  }
  // A single leftover character holds only 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return Fail("illegal base64 data: length");
  Bytes out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    int v = rev[static_cast<unsigned char>(text[i])];
    if (v < 0) return Fail("illegal base64 data at input byte " + std::to_string(i));
    // Each character adds 6 bits; once 8 are held, the top byte is emitted and masked off, so only
    // the unused bits remain.
    acc = (acc << 6) | std::uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(std::uint8_t(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  // "Zh" is 25 then 33: the first byte is 0x66 ('f') and the low 4 bits 0001 remain, so strict
  // decoding refuses it.
  if (strict == Strict::yes && acc != 0) return Fail("illegal base64 data: trailing bits");
  return out;
}

}  // namespace

std::string EncodeStd(std::span<const std::uint8_t> data) { return encode(data, kStd, true); }
std::string EncodeRawURL(std::span<const std::uint8_t> data) { return encode(data, kURL, false); }

Result<Bytes> DecodeStd(std::string_view text, Strict strict) { return decode(text, kStd, true, strict); }
Result<Bytes> DecodeRawURL(std::string_view text, Strict strict) { return decode(text, kURL, false, strict); }

}  // namespace tovc::base
