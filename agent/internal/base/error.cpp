/*
 * Builds errors as immutable linked nodes: each Wrap adds a node holding the full text and
 * pointing at its cause, and Is and findDetail walk that chain from the outermost node inward.
 */
#include "base/error.h"

namespace tovc::base {

struct Error::Node {
  std::string text;
  const ErrorKind* kind = nullptr;
  std::any detail;
  std::shared_ptr<const Node> cause;
};

Error Error::New(std::string text) {
  auto n = std::make_shared<Node>();
  n->text = std::move(text);
  return Error(std::move(n));
}

Error Error::Typed(const ErrorKind& kind, std::string text, std::any detail) {
  auto n = std::make_shared<Node>();
  n->text = std::move(text);
  n->kind = &kind;
  n->detail = std::move(detail);
  return Error(std::move(n));
}

Error Error::Wrap(std::string_view prefix, const Error& cause, std::string_view suffix) {
  auto n = std::make_shared<Node>();
  n->text = std::string(prefix) + cause.Text() + std::string(suffix);
  n->cause = cause.node_;
  return Error(std::move(n));
}

const std::string& Error::Text() const {
  static const std::string empty;
  // A null node_, as after a move, yields a reference to a static empty string so the returned
  // reference stays valid.
  return node_ ? node_->text : empty;
}

bool Error::Is(const Error& target) const {
  for (const Node* n = node_.get(); n; n = n->cause.get()) {
    // Identity is the node's address, so two errors made by New with equal text never match.
    if (n == target.node_.get()) return true;
  }
  return false;
}

const std::any* Error::findDetail(const ErrorKind& kind) const {
  for (const Node* n = node_.get(); n; n = n->cause.get()) {
    if (n->kind == &kind) return &n->detail;
  }
  return nullptr;
}

}  // namespace tovc::base
