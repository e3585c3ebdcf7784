// The revocation store: the only code that reads and writes
// credential_revocations, the instants up to which a user's tokens, or an
// API key, no longer count.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/context.hpp"
#include "common/error.hpp"
#include "common/uuid.hpp"
#include "database/handle.hpp"

namespace kb::repository {

// One revocation: credentials of subject issued up to validAfterMicros
// (microseconds since the epoch, the service's clock) are void.
struct Revocation {
  Uuid subject;
  std::int64_t validAfterMicros = 0;
};

// What one poll found: the revocations changed after the instant asked for,
// and the database's clock when it looked, the next poll's starting point.
struct RevocationChanges {
  std::vector<Revocation> revocations;
  std::int64_t polledAtMicros = 0;
};

class RevocationRepository {
 public:
  virtual ~RevocationRepository() = default;

  // Records the revocation on db (a transaction, so that it commits with the
  // change that calls for it, or the shared handle); a later instant never
  // gives way to an earlier one. "failed to revoke credentials: ...".
  virtual boost::asio::awaitable<Result<void>> Record(Context ctx, database::Session& db,
                                                      Revocation revocation) = 0;

  // The same on the shared handle, for a revocation that is all there is to
  // a change (a logout).
  virtual boost::asio::awaitable<Result<void>> Record(Context ctx, Revocation revocation) = 0;

  // The revocations changed after sinceMicros (database clock), with one
  // statement. "failed to read revocations: ...".
  virtual boost::asio::awaitable<Result<RevocationChanges>> ChangedSince(
      Context ctx, std::int64_t sinceMicros) = 0;
};

std::shared_ptr<RevocationRepository> NewRevocationRepository(std::shared_ptr<database::Handle> db);

}  // namespace kb::repository
