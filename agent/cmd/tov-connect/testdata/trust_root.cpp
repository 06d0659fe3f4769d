// Adds the PEM certificate read from standard input to the current user's
// Root store: how a test makes a Wine prefix trust the build's test
// certificate authority.
#include <windows.h>
// wincrypt.h needs windows.h first.
#include <wincrypt.h>

#include <iostream>
#include <iterator>
#include <string>
#include <vector>

int main() {
  std::string pem(std::istreambuf_iterator<char>(std::cin), {});
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                            &size, nullptr, nullptr)) {
    std::cerr << "trust-root: no PEM certificate on standard input\n";
    return 2;
  }
  std::vector<BYTE> der(size);
  CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                       &size, nullptr, nullptr);
  HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
  if (!root) {
    std::cerr << "trust-root: cannot open the Root store: " << GetLastError() << "\n";
    return 1;
  }
  bool added = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.data(), size,
                                                CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  DWORD err = GetLastError();
  CertCloseStore(root, 0);
  if (!added) {
    std::cerr << "trust-root: cannot add the certificate: " << err << "\n";
    return 1;
  }
  return 0;
}
