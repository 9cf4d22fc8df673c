// Running a handler with its failures contained: an exception that escapes it is caught
// and described instead of tearing down the connection's coroutine, except the forced
// unwinding with which Boost.Context destroys a suspended coroutine, which always
// passes (swallowing it would leave the coroutine's stack half torn down).
// Thread-safety: runs `fn` on the calling thread; no shared state.
#pragma once

#include <optional>
#include <string>
#include <type_traits>

namespace quarlo::http {

namespace detail {
std::optional<std::string> runContainedErased(void (*call)(void*), void* fn);
}  // namespace detail

// Calls fn(). Returns nullopt when it returned normally; when it threw, the exception's
// what() text, or "unknown exception" for anything not derived from std::exception.
template <class F>
[[nodiscard]] std::optional<std::string> runContained(F&& fn) {
  using Fn = std::remove_reference_t<F>;
  return detail::runContainedErased([](void* f) { (*static_cast<Fn*>(f))(); },
                                    const_cast<void*>(static_cast<const void*>(&fn)));
}

}  // namespace quarlo::http
