// The member store: an organization's users as its admins manage them
// (listing, role changes, removal), each change committed together with the
// revocation of the member's tokens, under the rule that an organization
// keeps at least one admin.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/context.hpp"
#include "common/error.hpp"
#include "common/uuid.hpp"
#include "database/handle.hpp"
#include "models/records.hpp"
#include "repository/revocation_repository.hpp"

namespace kb::repository {

class MemberRepository {
 public:
  virtual ~MemberRepository() = default;

  // Oldest first. "failed to list members: ...".
  virtual boost::asio::awaitable<Result<std::vector<models::Member>>> List(Context ctx,
                                                                           Uuid orgID) = 0;

  // Sets the member's role and voids the tokens issued up to
  // revokedUpToMicros, in one transaction. "member not found" (NotFound),
  // "last admin" (Conflict) when it would leave the organization without an
  // admin, "failed to change member: ...".
  virtual boost::asio::awaitable<Result<models::Member>> ChangeRole(
      Context ctx, Uuid orgID, Uuid userID, std::string role, std::int64_t revokedUpToMicros) = 0;

  // Removes the member and voids its tokens; errors as ChangeRole.
  virtual boost::asio::awaitable<Result<void>> Remove(Context ctx, Uuid orgID, Uuid userID,
                                                      std::int64_t revokedUpToMicros) = 0;
};

std::shared_ptr<MemberRepository> NewMemberRepository(
    std::shared_ptr<database::Handle> db, std::shared_ptr<RevocationRepository> revocations);

}  // namespace kb::repository
