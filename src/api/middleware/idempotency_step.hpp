// The idempotency key step of the mutating protected routes: a request with
// an Idempotency-Key header runs once per key of its organization, in one
// transaction with its answer, and every retry gets that answer back. A
// request without the header goes straight to the handler.
#pragma once

#include <memory>
#include <string_view>

#include "http/engine.hpp"
#include "service/idempotency_service.hpp"

namespace kb::middleware {

// `handler` behind the step; method and route (the pattern, ":name" for a
// path value) go into the fingerprint with the path's values, the caller and
// the body. It runs after the bearer filter, whose identity names the
// organization and the caller.
http::Handler Idempotent(std::shared_ptr<service::IdempotencyService> service,
                         std::string_view method, std::string_view route, http::Handler handler);

}  // namespace kb::middleware
