// Idempotency keys: a write under a key runs once, in one transaction with
// the answer it gave, and every retry of it gets that answer back.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "common/context.hpp"
#include "common/error.hpp"
#include "models/keyed_answer.hpp"
#include "repository/idempotency_repository.hpp"

namespace kb::service {

// What became of a keyed request.
struct KeyedOutcome {
  enum class Kind {
    Ran,         // it ran now; its answer is the one the run wrote
    Replayed,    // it ran before: `kept` is the answer it gave then
    InProgress,  // its first run still holds the key
    Mismatch,    // the key was used for another request
  };
  Kind kind = Kind::Ran;
  models::KeptAnswer kept;
};

class IdempotencyService {
 public:
  virtual ~IdempotencyService() = default;

  // Runs the request, given a context whose statements all run in the key's
  // transaction, and gives its answer.
  using Run = std::function<boost::asio::awaitable<models::KeyedAnswer>(Context)>;

  // Runs `run` once for the key: its change and its answer are committed
  // together. An answer of 500 or above rolls the change back and is not
  // kept, so a retry runs again; one that may not be kept is committed
  // without it. A keyed request runs to its end even when its client
  // leaves, so that the retry finds the answer. Errors: the store's, when
  // the key could not be read, or when a change that answered success could
  // not be committed (the answer written then must not go out).
  virtual boost::asio::awaitable<Result<KeyedOutcome>> Once(Context ctx,
                                                           models::KeyedRequest request,
                                                           Run run) = 0;

  // Deletes expired keys in small batches, then waits; until Stop.
  virtual boost::asio::awaitable<void> Purge() = 0;
  virtual void Stop() = 0;
};

// ttl: how long answers are kept (IDEMPOTENCY_KEY_TTL_HOURS).
std::shared_ptr<IdempotencyService> NewIdempotencyService(
    std::shared_ptr<repository::IdempotencyRepository> repo, std::chrono::milliseconds ttl);

}  // namespace kb::service
