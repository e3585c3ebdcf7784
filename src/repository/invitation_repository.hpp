// The invitation store: the only code that reads and writes invitations.
// Tokens reach it only as their digests.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.hpp"
#include "common/error.hpp"
#include "common/uuid.hpp"
#include "database/handle.hpp"
#include "models/records.hpp"

namespace kb::repository {

// An invitation taken for acceptance: where it leads and as what.
struct TakenInvitation {
  Uuid organizationID;
  std::string email;
  std::string role;
};

class InvitationRepository {
 public:
  virtual ~InvitationRepository() = default;

  // Stores the invitation, replacing the organization's pending one for the
  // same e-mail. "failed to create invitation: ...".
  virtual boost::asio::awaitable<Result<void>> Create(Context ctx, Uuid orgID,
                                                      const models::Invitation& invitation,
                                                      std::string_view tokenDigest) = 0;

  // The unexpired ones, oldest first. "failed to list invitations: ...".
  virtual boost::asio::awaitable<Result<std::vector<models::Invitation>>> List(Context ctx,
                                                                               Uuid orgID) = 0;

  // "invitation not found" (NotFound), "failed to delete invitation: ...".
  virtual boost::asio::awaitable<Result<void>> Delete(Context ctx, Uuid orgID, Uuid id) = 0;

  // Removes the unexpired invitation of the digest inside tx and gives it:
  // of two transactions taking one invitation, the second finds none once
  // the first commits. "invitation not found" (NotFound) for an unknown,
  // expired or already taken one; "failed to accept invitation: ...".
  virtual boost::asio::awaitable<Result<TakenInvitation>> Take(Context ctx,
                                                               database::Transaction& tx,
                                                               std::string_view tokenDigest) = 0;

  // A unit of work for Take and the user it creates.
  virtual boost::asio::awaitable<Result<std::unique_ptr<database::Transaction>>> Begin(
      Context ctx) = 0;
};

std::shared_ptr<InvitationRepository> NewInvitationRepository(std::shared_ptr<database::Handle> db);

}  // namespace kb::repository
