// Error values: a text, an optional wrapped cause and an identity that can be
// matched through any amount of wrapping. No exception crosses a package
// boundary; operations return Result<T> instead.
#pragma once

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tovc::base {

// Identifies a family of typed errors (JoinError, CloseError, …). Compared by
// address, so declare one static instance per family.
struct ErrorKind {
  const char* name;
};

class Error {
 public:
  // A fresh error with its own identity. Sentinels are made once and
  // compared with Is().
  static Error New(std::string text);
  // A typed error of `kind` carrying `detail` (read back with Find()).
  static Error Typed(const ErrorKind& kind, std::string text, std::any detail);
  // "prefix" + cause's text + "suffix"; the cause stays matchable.
  static Error Wrap(std::string_view prefix, const Error& cause, std::string_view suffix = {});

  const std::string& Text() const;
  // True when this error or any error it wraps is `target` itself.
  bool Is(const Error& target) const;
  // The detail of the outermost error of `kind` in the chain, if any.
  template <class T>
  const T* Find(const ErrorKind& kind) const {
    const std::any* d = findDetail(kind);
    return d ? std::any_cast<T>(d) : nullptr;
  }

 private:
  struct Node;
  explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  const std::any* findDetail(const ErrorKind& kind) const;
  std::shared_ptr<const Node> node_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string text) { return std::unexpected(Error::New(std::move(text))); }
inline std::unexpected<Error> Fail(const Error& e) { return std::unexpected(e); }

}  // namespace tovc::base
