// The TLS client on Windows: Schannel, with the chain and the host name
// checked here (CertGetCertificateChain and the SSL policy) rather than by
// Schannel, whose automatic check accepts an untrusted certificate under
// Wine. The configuration's extra authorities join the trusted roots through
// the chain engine; verification cannot be switched off.
#define SECURITY_WIN32
#include <winsock2.h>
// Winsock 2 must come before windows.h.
#include <wincrypt.h>
#include <windows.h>
#include <ws2tcpip.h>
// The security headers need windows.h first.
#include <schannel.h>
#include <security.h>
#include <sspi.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "wsclient/socket.h"

namespace tovc::wsclient {

using base::Error;
using base::Fail;
using base::Result;
using base::Status;

namespace {

// The request flags passed to every InitializeSecurityContextW call, in the handshake and in
// Shutdown. ISC_REQ_ALLOCATE_MEMORY makes Schannel allocate each output token, which the callers
// then release with FreeContextBuffer. ISC_REQ_MANUAL_CRED_VALIDATION leaves the server
// certificate to verifyCertificate.
constexpr ULONG kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR |
                                ISC_REQ_USE_SUPPLIED_CREDS | ISC_REQ_MANUAL_CRED_VALIDATION;

// Formats a status code as 0x followed by eight hex digits. The cast to unsigned prints a negative
// SECURITY_STATUS in two's complement instead of with a minus sign, because long is 32 bits on
// Windows; for example -1 becomes 0xffffffff. Sixteen bytes hold the ten characters and the
// terminator.
std::string hex(long code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lx", static_cast<unsigned long>(code));
  return buf;
}

std::unexpected<Error> verifyFailed(const std::string& why) {
  return Fail("tls: certificate verify failed: " + why);
}

// Puts the SSL policy's dwError into the same wording that chainErrorText uses for the same
// failures, so the message does not depend on which of the two checks caught the fault. Codes that
// are not listed fall back to their hex value.
std::string policyErrorText(DWORD err, const std::string& host) {
  switch (static_cast<HRESULT>(err)) {
    case CERT_E_UNTRUSTEDROOT:
      return "certificate signed by an untrusted authority";
    case CERT_E_CHAINING:
      return "unable to get local issuer certificate";
    case CERT_E_CN_NO_MATCH:
      return "certificate is not valid for " + host;
    case CERT_E_EXPIRED:
      return "certificate has expired or is not yet valid";
    case CERT_E_WRONG_USAGE:
      return "certificate is not for server authentication";
    case TRUST_E_CERT_SIGNATURE:
      return "certificate signature failure";
    default:
      return "error " + hex(static_cast<long>(err));
  }
}

// The first error of a chain's trust status, in words; empty when none.
std::string chainErrorText(DWORD status) {
  // The order of the table decides the message: the first flag that is set wins. A chain that is
  // both partial and expired therefore reports the missing issuer.
  static constexpr struct {
    DWORD flag;
    const char* text;
  } kErrors[] = {
      {CERT_TRUST_IS_PARTIAL_CHAIN, "unable to get local issuer certificate"},
      {CERT_TRUST_IS_UNTRUSTED_ROOT, "certificate signed by an untrusted authority"},
      {CERT_TRUST_IS_NOT_SIGNATURE_VALID, "certificate signature failure"},
      {CERT_TRUST_IS_NOT_TIME_VALID, "certificate has expired or is not yet valid"},
      {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, "certificate is not for server authentication"},
      {CERT_TRUST_IS_REVOKED, "certificate revoked"},
      {CERT_TRUST_INVALID_BASIC_CONSTRAINTS, "invalid CA certificate"},
  };
  // Revocation is not checked (as with the other platform's client).
  status &= ~static_cast<DWORD>(CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION);
  // A status whose only bits were the two masked revocation bits counts as no error.
  if (status == 0) return "";
  for (const auto& e : kErrors) {
    if (status & e.flag) return e.text;
  }
  // Error bits outside the table are reported as the remaining status in hex.
  return "chain status " + hex(static_cast<long>(status));
}

// Converts in two passes. The first call, given no output buffer, only counts the UTF-16 units;
// the second fills a string of exactly that size. Empty input returns early because a zero-length
// conversion is reported as a failure.
std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// The address in network order, or empty for a name.
std::string ipBytes(const std::string& host) {
  // IPv4 is tried first, so the result is 4 bytes for an IPv4 address and 16 bytes for IPv6.
  // hasIPName compares these bytes with the certificate's IP names. An empty result sends the host
  // through the name check of the SSL policy instead.
  in6_addr a6{};
  in_addr a4{};
  if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return {reinterpret_cast<const char*>(&a4), sizeof a4};
  if (inet_pton(AF_INET6, host.c_str(), &a6) == 1) return {reinterpret_cast<const char*>(&a6), sizeof a6};
  return {};
}

// Closes with flags 0. Store holds a void pointer because HCERTSTORE is one. A null Store from
// trustedRoots means that the default chain engine is used.
struct StoreClose {
  void operator()(void* s) const { CertCloseStore(s, 0); }
};
using Store = std::unique_ptr<void, StoreClose>;

// Adds every PEM certificate in `pem` to `store`; how many were added.
int addPem(HCERTSTORE store, const std::string& pem) {
  static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  int added = 0;
  // Each BEGIN marker starts a block that runs to the first END marker after it. A BEGIN with no
  // END stops the scan. The search resumes at at + 1 so that the same marker is not found again.
  // Text between blocks is ignored.
  for (std::size_t at = pem.find(kBegin); at != std::string::npos; at = pem.find(kBegin, at + 1)) {
    std::size_t end = pem.find(kEnd, at);
    if (end == std::string::npos) break;
    std::string block = pem.substr(at, end + kEnd.size() - at);
    // The first call, with no buffer, only reports the DER size. A block that does not decode is
    // skipped and the scan goes on.
    DWORD n = 0;
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                              nullptr, &n, nullptr, nullptr)) {
      continue;
    }
    std::string der(n, '\0');
    // CERT_STORE_ADD_ALWAYS also adds duplicates, so a certificate that appears twice in the text
    // is counted twice.
    if (CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                             reinterpret_cast<BYTE*>(der.data()), &n, nullptr, nullptr) &&
        CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                         n, CERT_STORE_ADD_ALWAYS, nullptr)) {
      ++added;
    }
  }
  // Zero is the value that both callers in trustedRoots treat as failure.
  return added;
}

// The roots a chain may end in when `conf` changes them: its authorities,
// with the system's Root store unless it excludes them. Null: the system's
// defaults.
Result<Store> trustedRoots(const TLSConfig* conf) {
  // With no configuration, or one that adds no authority and keeps the system roots, the result is
  // a null Store, and verifyCertificate then builds no engine of its own.
  if (!conf || (conf->ExtraCAPem.empty() && conf->ExtraCAFile.empty() && conf->SystemRoots)) return Store();
  // An in-memory store collects the configured authorities from both the PEM text and the file.
  Store extra(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
  if (!extra) return Fail("tls: CA certificates: cannot open a memory store");
  // A non-empty PEM that yields no certificate fails the whole configuration rather than being
  // ignored.
  if (!conf->ExtraCAPem.empty() && addPem(extra.get(), conf->ExtraCAPem) == 0) {
    return Fail("tls: no usable certificate in the CA PEM");
  }
  if (!conf->ExtraCAFile.empty()) {
    // The file is read whole. A file that cannot be read and a file with no usable certificate
    // give the same error, which names the file.
    std::ifstream in(conf->ExtraCAFile, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in || addPem(extra.get(), text.str()) == 0) return Fail("tls: CA file " + conf->ExtraCAFile);
  }
  // Without the system roots, the memory store is the only set of roots; it is empty when neither
  // source was given.
  if (!conf->SystemRoots) return extra;
  // The collection joins the current user's ROOT store, opened read-only, with the memory store,
  // so a chain may end in either one.
  Store all(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
  Store system(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                             CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, L"ROOT"));
  if (!all || !system || !CertAddStoreToCollection(all.get(), system.get(), 0, 0) ||
      !CertAddStoreToCollection(all.get(), extra.get(), 0, 0)) {
    return Fail("tls: system trust store");
  }
  return all;
}

// Whether the certificate names the address among its IP names.
bool hasIPName(PCCERT_CONTEXT cert, const std::string& ip) {
  // Only the subject alternative name extension is searched. A certificate without it never
  // matches an address, and its subject name is not consulted for one.
  PCERT_EXTENSION ext =
      CertFindExtension(szOID_SUBJECT_ALT_NAME2, cert->pCertInfo->cExtension, cert->pCertInfo->rgExtension);
  if (!ext) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  // CRYPT_DECODE_ALLOC_FLAG makes the call allocate the decoded structure, which is released with
  // LocalFree below.
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData, ext->Value.cbData,
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size)) {
    return false;
  }
  bool found = false;
  for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
    const CERT_ALT_NAME_ENTRY& e = names->rgAltEntry[i];
    // A match needs the IP entry type, an equal length and equal bytes. A 4-byte IPv4 address
    // therefore never matches a 16-byte IPv6 entry.
    found = e.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && e.IPAddress.cbData == ip.size() &&
            std::memcmp(e.IPAddress.pbData, ip.data(), ip.size()) == 0;
  }
  LocalFree(names);
  return found;
}

// Checks the chain up to a trusted root for server authentication, and the
// name: a host name through the SSL policy, an address against the IP names.
Status verifyCertificate(PCCERT_CONTEXT cert, HCERTSTORE roots, const std::string& host) {
  // A null engine makes CertGetCertificateChain use the default chain engine and its usual roots.
  HCERTCHAINENGINE engine = nullptr;
  if (roots) {
    CERT_CHAIN_ENGINE_CONFIG cfg{};
    // The Windows 7 layout (up to the exclusive stores): Windows takes it,
    // and Wine accepts no later one.
    cfg.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
    // With hExclusiveRoot set, a chain counts as trusted only when it ends in this store.
    cfg.hExclusiveRoot = roots;
    if (!CertCreateCertificateChainEngine(&cfg, &engine)) return verifyFailed("cannot make a chain engine");
  }
  // The chain must carry the server-authentication usage; USAGE_MATCH_TYPE_AND with a single
  // identifier requires just that one.
  LPSTR serverAuth = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = &serverAuth;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // The certificate's own store is passed as an extra store, so the intermediates the server sent
  // are available when the chain is built. Flags 0 request no revocation check, which is why
  // chainErrorText masks the revocation bits.
  bool built = CertGetCertificateChain(engine, cert, nullptr, cert->hCertStore, &para, 0, nullptr, &chain);
  // The engine is released as soon as the chain is built; only the chain context is used after
  // this.
  if (engine) CertFreeCertificateChainEngine(engine);
  if (!built) return verifyFailed("cannot build the chain");
  // The SSL policy alone lets a partial chain through under Wine: the
  // chain's own status is checked first.
  if (std::string why = chainErrorText(chain->TrustStatus.dwErrorStatus); !why.empty()) {
    CertFreeCertificateChain(chain);
    return verifyFailed(why);
  }

  std::string ip = ipBytes(host);
  std::wstring name = widen(host);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  // For an address, no server name is given, so the policy skips the name check. The address is
  // instead matched against the IP names after the policy check.
  ssl.pwszServerName = ip.empty() ? name.data() : nullptr;
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  // The return value only says whether the policy check could run; its verdict is in
  // status.dwError.
  bool checked = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status);
  CertFreeCertificateChain(chain);
  if (!checked) return verifyFailed("cannot check the chain");
  if (status.dwError != 0) return verifyFailed(policyErrorText(status.dwError, host));
  // Only an address reaches this check; a host name was already checked by the policy.
  if (!ip.empty() && !hasIPName(cert, ip)) return verifyFailed("certificate is not valid for " + host);
  return {};
}

// A TLS session over a non-blocking Socket. in_ holds received ciphertext, out_ holds bytes still
// to send, and plain_ holds decrypted data not yet read. Handshake must finish before Read or
// Write, because Write sizes its records from sizes_. Every operation returns a Want step instead
// of blocking, and the caller retries it once the socket is ready.
class SchannelSession final : public TLSSession {
 public:
  // The session takes over the credentials handle, released in the destructor, and the roots
  // store.
  SchannelSession(Socket& s, CredHandle cred, Store roots, std::string host)
      : s_(s), cred_(cred), roots_(std::move(roots)), host_(std::move(host)) {}
  ~SchannelSession() override {
    // The context is deleted only when InitializeSecurityContextW has created one.
    if (haveContext_) DeleteSecurityContext(&ctx_);
    FreeCredentialsHandle(&cred_);
  }

  // Each pass first flushes the pending output and only then reports completion. The final flight
  // is therefore sent before Handshake returns an empty Step. The first pass has no context, so it
  // sends the ClientHello without reading anything.
  Result<Step> Handshake() override {
    for (;;) {
      auto flushed = flush();
      if (!flushed) return std::unexpected(flushed.error());
      if (!*flushed) return Step{0, Want::Write};
      if (established_) return Step{};
      // Once a context exists, a step needs input, so with nothing buffered the session reads
      // before calling initialize.
      if (haveContext_ && in_.empty()) {
        auto got = receive();
        if (!got) return std::unexpected(got.error());
        if (!*got) return Step{0, Want::Read};
      }
      SECURITY_STATUS st = initialize();
      // On an incomplete message, in_ is kept whole and more bytes are appended before the step is
      // retried.
      if (st == SEC_E_INCOMPLETE_MESSAGE) {
        auto got = receive();
        if (!got) return std::unexpected(got.error());
        if (!*got) return Step{0, Want::Read};
        continue;
      }
      if (st != SEC_E_OK && st != SEC_I_CONTINUE_NEEDED) return fail("tls: handshake failed: " + hex(st));
      // The server's certificate is checked as soon as it is known, before
      // our last flight goes out: an untrusted server gets no Finished.
      if (!verified_) {
        // The certificate is checked on each pass until it has passed once. Its absence only fails
        // the handshake when Schannel reports SEC_E_OK.
        if (auto v = verifyPeer(st == SEC_E_OK); !v) return fail(v.error());
      }
      if (st == SEC_E_OK) {
        // The header, trailer and maximum message sizes are needed by Write to lay out each
        // record.
        if (QueryContextAttributesW(&ctx_, SECPKG_ATTR_STREAM_SIZES, &sizes_) != SEC_E_OK) {
          return fail("tls: stream sizes");
        }
        established_ = true;
      }
    }
  }

  // Buffered plaintext is served first, at most n bytes. Then the next record in in_ is decrypted;
  // an incomplete record falls through to receive. After the close notification, ErrEOF is
  // returned only once the buffered plaintext has been read.
  Result<Step> Read(std::uint8_t* dst, std::size_t n) override {
    for (;;) {
      if (plainPos_ < plain_.size()) {
        std::size_t take = std::min(n, plain_.size() - plainPos_);
        std::memcpy(dst, plain_.data() + plainPos_, take);
        plainPos_ += take;
        return Step{take};
      }
      if (eof_) return Fail(ErrEOF);
      if (!in_.empty()) {
        auto decrypted = decrypt();
        if (!decrypted) return std::unexpected(decrypted.error());
        if (*decrypted) continue;
      }
      auto got = receive();
      if (!got) return std::unexpected(got.error());
      if (!*got) return Step{0, Want::Read};
    }
  }

  // Each call encrypts at most cbMaximumMessage bytes into one record. For example, with n = 40000
  // and a limit of 16384, the result reports 16384 once the record has been sent. While a record
  // is pending, later calls only flush it and do not reread src, so the caller retries with the
  // same data.
  Result<Step> Write(const std::uint8_t* src, std::size_t n) override {
    if (pendingPlain_ == 0) {
      std::size_t chunk = std::min<std::size_t>(n, sizes_.cbMaximumMessage);
      out_.assign(sizes_.cbHeader + chunk + sizes_.cbTrailer, 0);
      std::memcpy(out_.data() + sizes_.cbHeader, src, chunk);
      SecBuffer b[4] = {{sizes_.cbHeader, SECBUFFER_STREAM_HEADER, out_.data()},
                        {static_cast<ULONG>(chunk), SECBUFFER_DATA, out_.data() + sizes_.cbHeader},
                        {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, out_.data() + sizes_.cbHeader + chunk},
                        {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc desc{SECBUFFER_VERSION, 4, b};
      if (SECURITY_STATUS st = EncryptMessage(&ctx_, 0, &desc, 0); st != SEC_E_OK) {
        out_.clear();
        return fail("tls: encrypt: " + hex(st));
      }
      // The buffers are trimmed to the lengths that EncryptMessage reports, since they can be
      // shorter than the sizes that were reserved.
      out_.resize(b[0].cbBuffer + b[1].cbBuffer + b[2].cbBuffer);
      outPos_ = 0;
      pendingPlain_ = chunk;
    }
    auto flushed = flush();
    if (!flushed) return std::unexpected(flushed.error());
    if (!*flushed) return Step{0, Want::Write};
    // The chunk is reported only when its whole record has left, and the count is reset so that
    // the next call encrypts new data.
    return Step{std::exchange(pendingPlain_, 0)};
  }

  void Shutdown() override {
    // No alert is sent after a failure, before the handshake has finished, or while a record is
    // partly sent, since that would mix the alert into the record's bytes.
    if (failed_ || !established_ || outPos_ < out_.size()) return;
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer b{sizeof type, SECBUFFER_TOKEN, &type};
    SecBufferDesc desc{SECBUFFER_VERSION, 1, &b};
    // Applying SCHANNEL_SHUTDOWN makes the next InitializeSecurityContextW call produce the close
    // notification as its output token.
    if (ApplyControlToken(&ctx_, &desc) != SEC_E_OK) return;
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
    ULONG attrs = 0;
    SECURITY_STATUS st = InitializeSecurityContextW(&cred_, &ctx_, nullptr, kContextFlags, 0, 0, nullptr, 0,
                                                    nullptr, &outDesc, &attrs, nullptr);
    if ((st == SEC_E_OK || st == SEC_I_CONTEXT_EXPIRED) && out.pvBuffer) {
      (void)s_.TrySend(static_cast<const std::uint8_t*>(out.pvBuffer), out.cbBuffer);  // one attempt
    }
    if (out.pvBuffer) FreeContextBuffer(out.pvBuffer);
  }

  std::string ServerName() override { return ""; }

 private:
  // fail marks the session as failed, which stops Shutdown from sending anything on it.
  std::unexpected<Error> fail(const std::string& text) { return fail(Error::New(text)); }
  std::unexpected<Error> fail(const Error& err) {
    failed_ = true;
    return std::unexpected(err);
  }

  // One step of the handshake over the bytes received so far; its output
  // joins out_, and whatever it did not use stays in in_.
  SECURITY_STATUS initialize() {
    // in_ goes in as the token. The second buffer comes back as SECBUFFER_EXTRA when bytes beyond
    // the consumed messages remain.
    SecBuffer in[2] = {{static_cast<ULONG>(in_.size()), SECBUFFER_TOKEN, in_.data()},
                       {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
    // Schannel takes the target name for the server name indication and for its own name handling,
    // so only a host name is given and an address gets none.
    std::wstring target = ipBytes(host_).empty() ? widen(host_) : std::wstring();
    ULONG attrs = 0;
    // The first call passes no context and no input, and writes a new handle into ctx_. Later
    // calls pass the existing ctx_ together with in_.
    SECURITY_STATUS st = InitializeSecurityContextW(
        &cred_, haveContext_ ? &ctx_ : nullptr, target.empty() ? nullptr : target.data(), kContextFlags, 0, 0,
        haveContext_ ? &inDesc : nullptr, 0, haveContext_ ? nullptr : &ctx_, &outDesc, &attrs, nullptr);
    if (!haveContext_ && (st == SEC_E_OK || st == SEC_I_CONTINUE_NEEDED)) haveContext_ = true;
    if (out.pvBuffer) {
      auto* p = static_cast<const std::uint8_t*>(out.pvBuffer);
      // Bytes already sent are dropped before the new token is appended, so outPos_ stays valid.
      out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(outPos_));
      outPos_ = 0;
      out_.insert(out_.end(), p, p + out.cbBuffer);
      FreeContextBuffer(out.pvBuffer);
    }
    // An incomplete message leaves in_ untouched so that receive can extend it.
    if (st != SEC_E_INCOMPLETE_MESSAGE) keepExtra(in[1]);
    return st;
  }

  // Keeps the bytes a call left unused (the tail of in_), or none.
  void keepExtra(const SecBuffer& b) {
    // The extra bytes are the tail of in_. For example, with 100 bytes buffered and 30 extra, the
    // first 70 are erased. Any other buffer type means that everything was consumed.
    if (b.BufferType == SECBUFFER_EXTRA && b.cbBuffer > 0 && b.cbBuffer <= in_.size()) {
      in_.erase(in_.begin(), in_.end() - b.cbBuffer);
    } else {
      in_.clear();
    }
  }

  // Checks the server's certificate once Schannel has it; `required` when
  // the handshake is complete and it must be there.
  Status verifyPeer(bool required) {
    PCCERT_CONTEXT cert = nullptr;
    // Before the server's certificate has arrived, the query fails or returns null, which is
    // accepted until the handshake is complete.
    if (QueryContextAttributesW(&ctx_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert) != SEC_E_OK || !cert) {
      if (required) return verifyFailed("no server certificate");
      return {};
    }
    Status v = verifyCertificate(cert, roots_.get(), host_);
    CertFreeCertificateContext(cert);
    // verified_ is set only on success; a failure ends the handshake through fail().
    if (v) verified_ = true;
    return v;
  }

  // Decrypts the next record in in_: true when it made progress.
  Result<bool> decrypt() {
    // DecryptMessage decrypts the record in place inside in_ and rewrites the four buffers,
    // typically as header, data, trailer and extra.
    SecBuffer b[4] = {{static_cast<ULONG>(in_.size()), SECBUFFER_DATA, in_.data()},
                      {0, SECBUFFER_EMPTY, nullptr},
                      {0, SECBUFFER_EMPTY, nullptr},
                      {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, b};
    SECURITY_STATUS st = DecryptMessage(&ctx_, &desc, 0, nullptr);
    // An incomplete record is not an error: the caller receives more bytes and tries again.
    if (st == SEC_E_INCOMPLETE_MESSAGE) return false;
    // A context-expired status is the server's close notification and ends reading.
    if (st == SEC_I_CONTEXT_EXPIRED) {
      eof_ = true;
      return true;
    }
    if (st != SEC_E_OK)
      return fail(st == SEC_I_RENEGOTIATE ? "tls: renegotiation refused" : "tls: decrypt: " + hex(st));
    plain_.clear();
    plainPos_ = 0;
    const SecBuffer* extra = nullptr;
    for (const SecBuffer& x : b) {
      if (x.BufferType == SECBUFFER_DATA && x.pvBuffer) {
        auto* p = static_cast<const std::uint8_t*>(x.pvBuffer);
        // The data buffer points into in_, so the plaintext is copied out before keepExtra erases
        // that part of in_.
        plain_.assign(p, p + x.cbBuffer);
      }
      if (x.BufferType == SECBUFFER_EXTRA) extra = &x;
    }
    // With no extra buffer, the whole of in_ was the record and is cleared.
    keepExtra(extra ? *extra : SecBuffer{0, SECBUFFER_EMPTY, nullptr});
    return true;
  }

  // Appends what the socket has to in_: false when nothing was there yet.
  Result<bool> receive() {
    std::uint8_t buf[16384];
    auto got = s_.TryRecv(buf, sizeof buf);
    if (!got) return std::unexpected(got.error());
    in_.insert(in_.end(), buf, buf + *got);
    // A zero-byte read means that nothing was available yet, and the caller returns Want::Read.
    return *got > 0;
  }

  // Sends what is left of out_: false when the socket would block first.
  Result<bool> flush() {
    while (outPos_ < out_.size()) {
      auto put = s_.TrySend(out_.data() + outPos_, out_.size() - outPos_);
      if (!put) return fail(put.error());
      // The socket accepted nothing, so the rest of out_ waits for the next call.
      if (*put == 0) return false;
      outPos_ += *put;
    }
    // Everything was sent, so out_ is emptied for the next token or record.
    out_.clear();
    outPos_ = 0;
    return true;
  }

  Socket& s_;
  CredHandle cred_;
  CtxtHandle ctx_{};
  // This flag decides whether initialize passes ctx_ and whether the destructor deletes it.
  bool haveContext_ = false;
  Store roots_;
  std::string host_;
  bool verified_ = false;
  bool established_ = false;
  bool failed_ = false;
  bool eof_ = false;
  SecPkgContext_StreamSizes sizes_{};
  std::vector<std::uint8_t> in_;   // received, not yet used
  std::vector<std::uint8_t> out_;  // to send, from outPos_
  std::size_t outPos_ = 0;
  // A non-zero value means that a record is pending, and Write only flushes it.
  std::size_t pendingPlain_ = 0;  // plaintext bytes of the record in out_
  std::vector<std::uint8_t> plain_;
  std::size_t plainPos_ = 0;
};

}  // namespace

// The trusted roots are built before the credentials, so a bad configuration fails before any
// Schannel handle exists.
Result<std::unique_ptr<TLSSession>> NewClientSession(Socket& s, const TLSConfig* conf,
                                                     const std::string& host) {
  auto roots = trustedRoots(conf);
  if (!roots) return std::unexpected(roots.error());
  SCHANNEL_CRED sc{};
  sc.dwVersion = SCHANNEL_CRED_VERSION;
  // Only TLS 1.2 is enabled. Manual validation keeps Schannel from judging the certificate itself,
  // and SCH_CRED_NO_DEFAULT_CREDS keeps it from offering a client certificate of its own.
  sc.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  sc.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
  CredHandle cred;
  SECURITY_STATUS st =
      AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                &sc, nullptr, nullptr, &cred, nullptr);
  if (st != SEC_E_OK) return Fail("tls: credentials: " + hex(st));
  return std::make_unique<SchannelSession>(s, cred, std::move(*roots), host);
}

}  // namespace tovc::wsclient
