/*
 * Builds and matches immutable error values. Each new error puts its text and errno data in a
 * shared Node, and a wrapping error also holds a shared copy of its cause, so copying an Error
 * copies only pointers. errnum() and Is() walk that chain from the outermost error inwards.
 */
#include "util/error.h"

#include <cstring>

namespace quarlo::util {

struct Error::Node {
  std::string message;
  int errnum = 0;       // errno of an OS error
  int matchErrno = 0;   // sentinels: OS errors with this errno match
};

Error::Error(std::string message)
    : node_(std::make_shared<const Node>(Node{std::move(message), 0, 0})) {}

Error::Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

Error Error::Sentinel(std::string message, int matchErrno) {
  return Error(std::make_shared<const Node>(Node{std::move(message), 0, matchErrno}));
}

Error Error::FromErrno(int errnum, std::string_view context) {
  std::string text = std::strerror(errnum);
  if (!context.empty()) text = std::string(context) + ": " + text;
  return Error(std::make_shared<const Node>(Node{std::move(text), errnum, 0}));
}

Error Error::Wrap(std::string_view prefix, const Error& cause) {
  return WithCause(std::string(prefix) + ": " + cause.message(), cause);
}

Error Error::WithCause(std::string message, const Error& cause) {
  Error e(std::move(message));
  e.cause_ = std::make_shared<const Error>(cause);
  return e;
}

const std::string& Error::message() const { return node_->message; }

int Error::errnum() const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->node_->errnum != 0) return e->node_->errnum;
  }
  return 0;
}

// The Node's address is the identity, so two sentinels with equal text do not match. For a
// sentinel tied to ENOENT, a wrapped FromErrno(ENOENT) fails the pointer test but matches on
// errnum.
bool Error::Is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->node_ == target.node_) return true;
    if (target.node_->matchErrno != 0 && e->node_->errnum == target.node_->matchErrno) return true;
  }
  return false;
}

const Error* Error::cause() const { return cause_.get(); }

}  // namespace quarlo::util
