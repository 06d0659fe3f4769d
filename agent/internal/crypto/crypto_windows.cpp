// The contract served by libgcrypt (Debian's static mingw build).
#include <gcrypt.h>

#include <cstring>
#include <new>

#include "crypto/crypto.h"

namespace tovc::crypto {

namespace {

// libgcrypt must be initialised once before its first use.
void ready() {
  static const bool done = [] {
    gcry_check_version(GCRYPT_VERSION);
    // No page locking on this platform: the key wipes its own seed.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)done;
}

struct SexpFree {
  void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
using Sexp = std::unique_ptr<gcry_sexp, SexpFree>;

struct MpiFree {
  void operator()(gcry_mpi_t m) const { gcry_mpi_release(m); }
};
using Mpi = std::unique_ptr<gcry_mpi, MpiFree>;

struct CtxFree {
  void operator()(gcry_ctx_t c) const { gcry_ctx_release(c); }
};
using Ctx = std::unique_ptr<gcry_context, CtxFree>;

Sexp build(const char* format, auto... args) {
  gcry_sexp_t s = nullptr;
  if (gcry_sexp_build(&s, nullptr, format, args...) != 0) return nullptr;
  return Sexp(s);
}

Sexp messageOf(std::span<const std::uint8_t> msg) {
  return build("(data(flags eddsa)(hash-algo sha512)(value %b))", static_cast<int>(msg.size()), msg.data());
}

// The bytes of the value of `name` in `s`, which must be exactly out.size().
bool copyToken(gcry_sexp_t s, const char* name, std::span<std::uint8_t> out) {
  Sexp tok(gcry_sexp_find_token(s, name, 0));
  std::size_t n = 0;
  const char* data = tok ? gcry_sexp_nth_data(tok.get(), 1, &n) : nullptr;
  if (!data || n != out.size()) return false;
  std::memcpy(out.data(), data, n);
  return true;
}

// RFC 8032 refuses S at or above L, the group order; libgcrypt 1.10 takes it.
bool sInRange(std::span<const std::uint8_t, 32> s) {
  static constexpr std::uint8_t kOrder[32] = {
      0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  for (int i = 31; i >= 0; --i) {
    if (s[i] != kOrder[i]) return s[i] < kOrder[i];
  }
  return false;
}

// libgcrypt 1.10 aborts the whole process on a public key whose y coordinate
// has its top 64 bits clear (the small-order points among them). No honestly
// made key looks like that (a chance of 2^-63), so such keys are refused
// before libgcrypt sees them.
bool keyUsable(std::span<const std::uint8_t> pub) {
  for (std::size_t i = 24; i < 31; ++i) {
    if (pub[i] != 0) return true;
  }
  return (pub[31] & 0x7f) != 0;
}

}  // namespace

base::Result<SigningKey> SigningKey::FromSeed(const Seed& seed) {
  ready();
  Sexp key = build("(private-key(ecc(curve Ed25519)(flags eddsa)(d %b)))", static_cast<int>(seed.size()),
                   seed.data());
  gcry_ctx_t raw = nullptr;
  if (!key || gcry_mpi_ec_new(&raw, key.get(), nullptr) != 0) {
    return base::Fail("crypto: could not make the Ed25519 key");
  }
  Ctx ctx(raw);
  Mpi q(gcry_mpi_ec_get_mpi("q@eddsa", ctx.get(), 1));
  unsigned bits = 0;
  const void* encoded = q ? gcry_mpi_get_opaque(q.get(), &bits) : nullptr;
  SigningKey out;
  if (!encoded || bits != out.pub_.size() * 8) return base::Fail("crypto: could not make the Ed25519 key");
  std::memcpy(out.pub_.data(), encoded, out.pub_.size());
  out.seed_ = seed;
  return out;
}

base::Result<Signature> SigningKey::Sign(std::span<const std::uint8_t> msg) const {
  ready();
  Sexp key = build("(private-key(ecc(curve Ed25519)(flags eddsa)(q %b)(d %b)))",
                   static_cast<int>(pub_.size()), pub_.data(), static_cast<int>(seed_.size()), seed_.data());
  Sexp data = messageOf(msg);
  gcry_sexp_t raw = nullptr;
  if (!key || !data || gcry_pk_sign(&raw, data.get(), key.get()) != 0)
    return base::Fail("crypto: could not sign");
  Sexp sig(raw);
  Signature out{};
  std::span<std::uint8_t> all(out);
  if (!copyToken(sig.get(), "r", all.first(32)) || !copyToken(sig.get(), "s", all.last(32))) {
    return base::Fail("crypto: could not sign");
  }
  return out;
}

bool Verify(std::span<const std::uint8_t> pub, std::span<const std::uint8_t> msg,
            std::span<const std::uint8_t> sig) {
  if (pub.size() != PublicKey().size() || sig.size() != Signature().size()) return false;
  if (!keyUsable(pub) || !sInRange(sig.subspan<32, 32>())) return false;
  ready();
  Sexp key =
      build("(public-key(ecc(curve Ed25519)(flags eddsa)(q %b)))", static_cast<int>(pub.size()), pub.data());
  Sexp s = build("(sig-val(eddsa(r %b)(s %b)))", 32, sig.data(), 32, sig.data() + 32);
  Sexp data = messageOf(msg);
  return key && s && data && gcry_pk_verify(s.get(), data.get(), key.get()) == 0;
}

struct Sha256::State {
  gcry_md_hd_t md = nullptr;
  ~State() { gcry_md_close(md); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  ready();
  if (gcry_md_open(&state_->md, GCRY_MD_SHA256, 0) != 0) throw std::bad_alloc();
}

Sha256::~Sha256() = default;

void Sha256::Update(std::span<const std::uint8_t> data) {
  gcry_md_write(state_->md, data.data(), data.size());
}

Digest Sha256::Final() {
  Digest d{};
  std::memcpy(d.data(), gcry_md_read(state_->md, GCRY_MD_SHA256), d.size());
  gcry_md_reset(state_->md);
  return d;
}

base::Status RandomBytes(std::span<std::uint8_t> out) {
  ready();
  gcry_randomize(out.data(), out.size(), GCRY_STRONG_RANDOM);
  return {};
}

}  // namespace tovc::crypto
