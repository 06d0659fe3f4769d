// The server side of the WebSocket protocol for tests: a listener on
// 127.0.0.1 (plain or TLS) that accepts connections and lets a test read the
// upgrade request, answer it, read the client's frames and send any frame —
// well-formed or not — exactly as the test asks.
//
// Threads: one thread may read from a Peer while others send; sends are
// serialised. Close() on a Server or Peer may come from any thread and
// releases blocked calls. Every wait ends after Peer::timeout (ErrTimeout).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "wstest/pki.h"

namespace tovc::wsclient {
class Socket;
class BufReader;
}  // namespace tovc::wsclient

namespace tovc::wstest {

class ServerTLS;

// A frame as it goes on the wire. Defaults make a final, unmasked text frame
// with the shortest length encoding.
struct Frame {
  bool fin = true;
  std::uint8_t rsv = 0;  // the three reserved bits, 0…7
  std::uint8_t op = 1;
  std::string payload = "";
  std::optional<std::array<std::uint8_t, 4>> mask = std::nullopt;  // masks the payload (servers must not)
  // The length field written instead of payload.size() (only the header
  // lies; the payload bytes are sent as they are).
  std::optional<std::uint64_t> length = std::nullopt;
  // 0: shortest form; 7, 16 or 64: that length encoding (7 only fits ≤ 125).
  int lengthBits = 0;
};
std::string Encode(const Frame& f);

Frame Text(std::string payload, bool fin = true);
Frame Binary(std::string payload, bool fin = true);
Frame Continuation(std::string payload, bool fin = true);
Frame Ping(std::string payload = "");
Frame Pong(std::string payload = "");
// A close frame with the status code and reason.
Frame Close(std::uint16_t code, std::string_view reason = "");

// A frame from the client, unmasked, with what its header said.
struct ClientFrame {
  bool fin = false;
  std::uint8_t rsv = 0;
  std::uint8_t op = 0;
  bool masked = false;
  std::array<std::uint8_t, 4> mask{};
  int lengthBits = 0;  // 7, 16 or 64: the encoding the client used
  std::string payload = "";
  // Close frames: the code (1005 when none) and reason.
  std::uint16_t CloseCode() const;
  std::string CloseReason() const;
};

struct Request {
  std::string line;                                          // "GET /path HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
  // The first value of a header, by case-insensitive name; empty if absent.
  std::string Header(std::string_view name) const;
  bool Has(std::string_view name) const;
};

class Peer {
 public:
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  base::Result<Request> ReadRequest();
  // Answers 101 with the accept value for the request's key.
  base::Status Upgrade(const Request& r);
  // ReadRequest, then Upgrade.
  base::Result<Request> Handshake();

  base::Status SendRaw(std::string_view bytes);
  base::Status Send(const Frame& f);
  base::Status SendText(std::string_view text) { return Send(Text(std::string(text))); }

  // The name the client asked for in its TLS hello (SNI); empty if none.
  std::string ServerName() const;

  base::Result<ClientFrame> ReadFrame();
  // The payload of the next text frame, skipping pongs; fails on any other
  // frame.
  base::Result<std::string> ReadText();
  // Succeeds once the client has ended the stream (EOF).
  base::Status WaitEOF();
  // Ends the connection without a close frame; releases a blocked reader.
  void Close();

  std::chrono::milliseconds timeout{10000};

 private:
  friend class Server;
  explicit Peer(std::unique_ptr<wsclient::Socket> s);
  base::Status readFull(std::uint8_t* dst, std::size_t n);
  std::unique_ptr<wsclient::Socket> s_;
  std::unique_ptr<wsclient::BufReader> r_;
  std::mutex wmu_;
};

class Server {
 public:
  // Listens on 127.0.0.1 at a free port; with `tls`, connections are TLS
  // with that certificate.
  static base::Result<std::unique_ptr<Server>> Listen(const CertKey* tls = nullptr);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t Port() const { return port_; }
  // "ws://127.0.0.1:<port><path>" (or wss).
  std::string URL(std::string_view path = "/") const;
  // Waits for the next connection and completes TLS if any; the upgrade is
  // left to the test.
  base::Result<std::unique_ptr<Peer>> Accept(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Accept, then Handshake.
  base::Result<std::unique_ptr<Peer>> AcceptUpgraded(
      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Stops listening; a blocked Accept returns an error.
  void Close();

 private:
  Server(std::unique_ptr<wsclient::Socket> listener, std::unique_ptr<ServerTLS> tls);
  std::unique_ptr<wsclient::Socket> listener_;
  std::uint16_t port_;
  std::unique_ptr<ServerTLS> tls_;  // null for plain connections
};

}  // namespace tovc::wstest
