// Error values and results.
//
// An Error is a cheap, immutable value: a message plus an optional cause chain.
// Fixed error values (sentinels) are compared by identity through the chain, like
// errors.Is; an operating-system error carries its errno, and a sentinel may be tied
// to an errno so that, for example, ENOENT matches a "not found" value.
// Thread-safe: Error values may be copied and read from any thread.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace quarlo::util {

class Error {
 public:
  // A plain error with the given text and no identity of its own.
  explicit Error(std::string message);

  // A fixed error value. Copies share its identity; errors that wrap it match it.
  // `matchErrno` (if non-zero) makes every OS error with that errno match it too.
  static Error Sentinel(std::string message, int matchErrno = 0);

  // An operating-system error: "<context>: <strerror(errnum)>", or just the strerror
  // text when context is empty.
  static Error FromErrno(int errnum, std::string_view context = {});

  // "<prefix>: <cause text>"; the cause stays recognisable through Is().
  static Error Wrap(std::string_view prefix, const Error& cause);

  // An error with its own full text that still carries `cause` for Is().
  static Error WithCause(std::string message, const Error& cause);

  const std::string& message() const;
  // The errno of the first OS error in the chain, or 0.
  int errnum() const;
  // True if this error, or any error in its cause chain, is `target` (by identity),
  // or if `target` is tied to an errno that some OS error in the chain carries.
  bool Is(const Error& target) const;
  // The wrapped cause, or nullptr-like empty optional when none.
  const Error* cause() const;

 private:
  struct Node;
  explicit Error(std::shared_ptr<const Node> node);
  std::shared_ptr<const Node> node_;
  std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// Shorthand for returning a failure: `return Fail(err);`
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace quarlo::util
