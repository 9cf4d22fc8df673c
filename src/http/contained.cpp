/*
 * Calls the type-erased function once inside a try block whose forced_unwind clause comes first,
 * because the catch-all further down would otherwise swallow a coroutine's unwinding.
 */
#include "http/contained.h"

#include <boost/context/fiber.hpp>  // forced_unwind, in either context flavour
#include <exception>

namespace quarlo::http::detail {

std::optional<std::string> runContainedErased(void (*call)(void*), void* fn) {
  try {
    call(fn);
  } catch (const boost::context::detail::forced_unwind&) {
    throw;
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string("unknown exception");
  }
  return std::nullopt;
}

}  // namespace quarlo::http::detail
