// A random generator for Mbed TLS (entropy from the system), one per user:
// Mbed TLS's generators are not shared between threads.
#pragma once

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <psa/crypto.h>

namespace tovc::wstest {

class MbedRng {
 public:
  MbedRng() {
    psa_crypto_init();  // TLS 1.3 and key writing use PSA; idempotent
    mbedtls_entropy_init(&entropy_);
    mbedtls_ctr_drbg_init(&drbg_);
    ok_ = mbedtls_ctr_drbg_seed(&drbg_, mbedtls_entropy_func, &entropy_, nullptr, 0) == 0;
  }
  ~MbedRng() {
    mbedtls_ctr_drbg_free(&drbg_);
    mbedtls_entropy_free(&entropy_);
  }
  MbedRng(const MbedRng&) = delete;
  MbedRng& operator=(const MbedRng&) = delete;

  bool Ok() const { return ok_; }
  static int Random(void* self, unsigned char* out, size_t n) {
    return mbedtls_ctr_drbg_random(&static_cast<MbedRng*>(self)->drbg_, out, n);
  }

 private:
  mbedtls_entropy_context entropy_;
  mbedtls_ctr_drbg_context drbg_;
  bool ok_ = false;
};

}  // namespace tovc::wstest
