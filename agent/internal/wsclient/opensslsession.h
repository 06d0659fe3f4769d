// A TLS session over OpenSSL (the Linux client, and the test server there).
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string_view>

#include "wsclient/socket.h"

namespace tovc::wsclient {

// OpenSSL's queued errors as one text, e.g. "tls: certificate verify failed".
base::Error TLSError(std::string_view what);

// Takes `ssl` (set up as a client or a server) and runs it over s's
// descriptor.
base::Result<std::unique_ptr<TLSSession>> NewOpenSSLSession(Socket& s, SSL* ssl, bool client);

}  // namespace tovc::wsclient
