// The handler interface: everything that answers requests implements it.
// Thread-safety: serveHTTP is called concurrently from many connections; an
// implementation guards its own shared state.
#pragma once

#include <functional>
#include <utility>

#include "http/request.h"
#include "http/response_writer.h"

namespace quarlo::http {

class Handler {
 public:
  virtual ~Handler() = default;
  // Answers one request. Runs inside the connection's coroutine: reading the body
  // and writing the response suspend it instead of blocking a thread.
  virtual void serveHTTP(ResponseWriter& w, Request& r) = 0;
};

// Adapts a function (or lambda) to Handler.
class HandlerFunc : public Handler {
 public:
  using Fn = std::function<void(ResponseWriter&, Request&)>;
  explicit HandlerFunc(Fn fn) : fn_(std::move(fn)) {}
  void serveHTTP(ResponseWriter& w, Request& r) override { fn_(w, r); }

 private:
  Fn fn_;
};

}  // namespace quarlo::http
