/*
 * Holds the platform-neutral half of Socket: the TLS step loop, waiting reads and writes, closing,
 * and the buffered reader on top. Each TLS call runs under tlsMu_ and reports what it wants. The
 * lock is dropped before waitFor, so a Close on another thread can still reach the session. Plain
 * I/O goes through TryRecv/TrySend, which return 0 instead of blocking, and then waits for
 * readiness until the deadline. BufReader keeps unread bytes between pos_ and end_, so the line
 * reader and the fixed-size reader consume one stream without losing bytes.
 */
#include "wsclient/socket.h"

#include <algorithm>
#include <cstring>

namespace tovc::wsclient {

using base::Error;
using base::Fail;
using base::Result;
using base::Status;

// Returned by the platform waits and resolvers once the deadline has passed. Connect stops trying
// further addresses on it, since the deadline is shared by all of them.
const Error ErrTimeout = Error::New("i/o timeout");
const Error ErrEOF = Error::New("EOF");
const Error ErrSocketShut = Error::New("use of closed connection");

void Socket::Close() {
  // exchange lets only the first call do the work, so a second Close from another thread returns
  // at once.
  if (closed_.exchange(true)) return;
  {
    // close_notify goes out under the lock so it cannot interleave with a Read or Write in
    // progress. It is sent before shutdownBoth, which would leave no connection for it to go over.
    std::lock_guard lock(tlsMu_);
    if (tls_) tls_->Shutdown();
  }
  // Wake ends every current wait. shutdownBoth makes later receives see the end of the stream.
  Wake();
  shutdownBoth();
}

template <class Op>
Result<std::size_t> Socket::tlsCall(Op op, Deadline deadline) {
  for (;;) {
    Want want;
    {
      std::lock_guard lock(tlsMu_);
      // tls_ is assumed set: StartTLS installs it, and ReadSome/WriteAll only come here when it is
      // non-null.
      auto step = op(*tls_);
      if (!step) {
        // After Close, a failure caused by the shutdown is reported as ErrSocketShut. A clean
        // close_notify still arrives as ErrEOF.
        if (closed_ && !step.error().Is(ErrEOF)) return Fail(ErrSocketShut);
        return std::unexpected(step.error());
      }
      if (step->want == Want::Nothing) return step->n;
      want = step->want;
    }
    // The lock is not held here, so other threads can use or shut the session during the wait. The
    // loop then repeats the same call, as Step requires.
    if (auto w = waitFor(want, deadline); !w) return std::unexpected(w.error());
  }
}

Status Socket::StartTLS(std::unique_ptr<TLSSession> session, Deadline deadline) {
  {
    std::lock_guard lock(tlsMu_);
    // Installed before the handshake because tlsCall works on tls_, and ReadSome/WriteAll switch
    // to TLS as soon as it is set.
    tls_ = std::move(session);
  }
  auto r = tlsCall([](TLSSession& t) { return t.Handshake(); }, deadline);
  if (!r) return std::unexpected(r.error());
  return {};
}

Status Socket::HandshakeClient(const TLSConfig* conf, const std::string& host, Deadline deadline) {
  auto session = NewClientSession(*this, conf, host);
  if (!session) return std::unexpected(session.error());
  return StartTLS(std::move(*session), deadline);
}

std::string Socket::ServerName() {
  std::lock_guard lock(tlsMu_);
  return tls_ ? tls_->ServerName() : "";
}

Result<std::size_t> Socket::ReadSome(std::uint8_t* dst, std::size_t n, Deadline deadline) {
  if (closed_) return Fail(ErrSocketShut);
  // The TLS session reads through TryRecv itself and only returns Want::Read when it needs more
  // bytes.
  if (tls_) return tlsCall([&](TLSSession& t) { return t.Read(dst, n); }, deadline);
  for (;;) {
    // A result of 0 means the receive would block, not the end of the stream, which TryRecv
    // reports as ErrEOF.
    auto got = TryRecv(dst, n);
    // After Close, shutdownBoth makes recv report EOF. This maps that, like any other failure
    // after closing, to ErrSocketShut.
    if (!got) return Fail(closed_ ? ErrSocketShut : got.error());
    if (*got > 0) return *got;
    if (auto w = waitFor(Want::Read, deadline); !w) return std::unexpected(w.error());
  }
}

Status Socket::WriteAll(const std::uint8_t* src, std::size_t n, Deadline deadline) {
  // Both the TLS and plain sends may move only part of the buffer. Each pass advances src by what
  // was sent, and closed_ is checked on each pass, so a Close stops a long write.
  while (n > 0) {
    if (closed_) return Fail(ErrSocketShut);
    std::size_t done = 0;
    if (tls_) {
      auto r = tlsCall([&](TLSSession& t) { return t.Write(src, n); }, deadline);
      if (!r) return std::unexpected(r.error());
      done = *r;
    } else {
      auto put = TrySend(src, n);
      if (!put) return std::unexpected(put.error());
      if (*put == 0) {
        if (auto w = waitFor(Want::Write, deadline); !w) return w;
        continue;
      }
      done = *put;
    }
    src += done;
    n -= done;
  }
  return {};
}

Status BufReader::fill(Deadline deadline) {
  // Both callers fill only after every buffered byte is consumed, so this resets pos_ and end_ to
  // 0 and leaves the whole buffer free. For example, with pos_ = end_ = 300, nothing is moved and
  // the read may take all 16384 bytes.
  if (pos_ > 0) {
    std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  auto got = s_.ReadSome(buf_.data() + end_, buf_.size() - end_, deadline);
  if (!got) return std::unexpected(got.error());
  end_ += *got;
  return {};
}

Status BufReader::ReadFull(std::uint8_t* dst, std::size_t n, Deadline deadline) {
  std::size_t done = 0;
  while (done < n) {
    if (pos_ < end_) {
      std::size_t take = std::min(n - done, end_ - pos_);
      std::memcpy(dst + done, buf_.data() + pos_, take);
      pos_ += take;
      done += take;
      continue;
    }
    // Large reads go straight to the caller's buffer.
    Status got;
    // Bypasses the buffer when it could not hold the rest anyway. With a 16384-byte buffer, n =
    // 20000 and 100 bytes buffered, 100 are copied first and the remaining 19900 are read
    // directly.
    if (n - done >= buf_.size()) {
      auto direct = s_.ReadSome(dst + done, n - done, deadline);
      if (direct)
        done += *direct;
      else
        got = std::unexpected(direct.error());
    } else {
      got = fill(deadline);
    }
    if (!got) {
      // An end before the first byte passes through as ErrEOF, a clean end. An end after some
      // bytes becomes a distinct error, so a truncated message is not taken for a normal close.
      if (got.error().Is(ErrEOF) && done > 0) return Fail("unexpected EOF");
      return got;
    }
  }
  return {};
}

Result<std::string> BufReader::ReadLine(std::size_t max, Deadline deadline) {
  std::string line;
  for (;;) {
    auto* start = buf_.data() + pos_;
    auto* nl = static_cast<std::uint8_t*>(std::memchr(start, '\n', end_ - pos_));
    // Takes up to and including the LF, or everything buffered when there is none. Bytes after the
    // LF stay in the buffer for the next reader.
    std::size_t take = nl ? static_cast<std::size_t>(nl - start) + 1 : end_ - pos_;
    line.append(reinterpret_cast<const char*>(start), take);
    pos_ += take;
    // The count includes the LF and any CR. With max = 8, "abcdefgh\r\n" (10 bytes) fails. The
    // check runs after each chunk, so an endless line fails before buffering more.
    if (line.size() > max) return Fail("line too long");
    if (nl) break;
    if (auto f = fill(deadline); !f) {
      if (f.error().Is(ErrEOF) && !line.empty()) return Fail("unexpected EOF");
      return std::unexpected(f.error());
    }
  }
  // The loop only exits after appending an LF, so line is never empty here.
  line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace tovc::wsclient
