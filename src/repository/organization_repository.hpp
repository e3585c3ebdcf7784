// The organization store: the only code that reads and writes the
// organizations table, settings kept as compact JSON text.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "common/context.hpp"
#include "common/error.hpp"
#include "common/uuid.hpp"
#include "database/handle.hpp"
#include "models/records.hpp"

namespace kb::repository {

class OrganizationRepository {
 public:
  virtual ~OrganizationRepository() = default;

  // "failed to marshal settings: ...", "failed to create organization: ...".
  virtual boost::asio::awaitable<Result<void>> Create(Context ctx,
                                                      const models::Organization& org) = 0;
  // The same inside a transaction.
  virtual boost::asio::awaitable<Result<void>> Create(Context ctx, database::Transaction& tx,
                                                      const models::Organization& org) = 0;

  // Starts a unit of work: writes given the transaction are kept only if it
  // is committed, and destroying it uncommitted rolls them back. It holds one
  // pooled connection until then. Registration's unit opens with the
  // organization's insert, so a failure to begin reports as that insert
  // would: "failed to create organization: ...".
  virtual boost::asio::awaitable<Result<std::unique_ptr<database::Transaction>>> Begin(
      Context ctx) = 0;

  // Settings decoded: NULL or empty gives an empty object, JSON null none.
  // "organization not found", "failed to get organization: ...",
  // "failed to unmarshal settings: ...".
  virtual boost::asio::awaitable<Result<models::Organization>> GetByID(Context ctx, Uuid id) = 0;

  // Replaces name, type and settings. "failed to marshal settings: ...",
  // "failed to update organization: ...", "failed to get rows affected: ...",
  // "organization not found".
  virtual boost::asio::awaitable<Result<void>> Update(Context ctx,
                                                      const models::Organization& org) = 0;
  // The same, only while the row still holds `seen`: "organization not
  // found" (NotFound) when it no longer does.
  virtual boost::asio::awaitable<Result<void>> UpdateIfUnchanged(
      Context ctx, const models::Organization& changed, const models::Organization& seen) = 0;
};

std::shared_ptr<OrganizationRepository> NewOrganizationRepository(
    std::shared_ptr<database::Handle> db);

}  // namespace kb::repository
