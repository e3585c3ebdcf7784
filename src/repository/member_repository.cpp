// The member store on the shared database handle.
#include "repository/member_repository.hpp"

#include "repository/rows.hpp"
#include "repository/store_steps.hpp"

namespace kb::repository {

namespace {

// Lists an organization's users and changes or removes them one at a time. A change begins in
// Guarded, which opens a transaction, locks the organization's row and checks the member; the
// change's own statement then runs on that transaction, and Finish records the revocation and
// commits. All three steps must share the one transaction, because the row lock lasts only until
// it ends and the admin count holds only under that lock. A step that fails returns its error
// before the commit is reached.
constexpr std::string_view kFailure = "failed to change member";
constexpr std::string_view kNotFound = "member not found";

// The id breaks ties between equal created_at values, so the order is the same on each call.
constexpr std::string_view kList =
    "SELECT id, email, role, created_at FROM users WHERE organization_id = $1 "
    "ORDER BY created_at, id";
// Changes of one organization's members wait for each other on its row, so
// two admins demoting each other at once cannot both pass the check below.
constexpr std::string_view kLockOrganization =
    "SELECT 1 FROM organizations WHERE id = $1 FOR UPDATE";
// The member's role, and how many admins the organization has besides it.
constexpr std::string_view kStanding =
    "SELECT u.role, (SELECT count(*) FROM users o WHERE o.organization_id = $1 "
    "AND o.role = 'admin' AND o.id <> $2) FROM users u WHERE u.organization_id = $1 AND u.id = $2";
// RETURNING hands back the updated row, so no second read is needed.
constexpr std::string_view kChangeRole =
    "UPDATE users SET role = $3 WHERE organization_id = $1 AND id = $2 "
    "RETURNING id, email, role, created_at";
constexpr std::string_view kRemove = "DELETE FROM users WHERE organization_id = $1 AND id = $2";

class memberRepository final : public MemberRepository {
 public:
  memberRepository(std::shared_ptr<database::Handle> db,
                   std::shared_ptr<RevocationRepository> revocations)
      : db_(std::move(db)), revocations_(std::move(revocations)) {}

  boost::asio::awaitable<Result<std::vector<models::Member>>> List(Context ctx,
                                                                   Uuid orgID) override {
    auto list =
        co_await GetRecords<models::Member>(*db_, ctx, kList, Arguments(orgID),
                                            "failed to list members", "failed to scan member");
    if (!list) co_return Fail(std::move(list.error()));
    // An absent list becomes an empty vector, so callers need not tell the two apart.
    co_return list->value_or(std::vector<models::Member>{});
  }

  boost::asio::awaitable<Result<models::Member>> ChangeRole(
      Context ctx, Uuid orgID, Uuid userID, std::string role,
      std::int64_t revokedUpToMicros) override {
    // Any role but exactly "admin" counts as losing admin rights; setting "admin" on the sole
    // admin therefore passes.
    auto tx = co_await Guarded(ctx, orgID, userID, role != "admin");
    if (!tx) co_return Fail(std::move(tx.error()));
    auto changed = co_await GetOneRecord<models::Member>(
        **tx, ctx, kChangeRole, Arguments(orgID, userID, role), kFailure, kNotFound);
    if (!changed) co_return Fail(std::move(changed.error()));
    if (auto done = co_await Finish(ctx, **tx, userID, revokedUpToMicros); !done) {
      co_return Fail(std::move(done.error()));
    }
    // The row was read before the commit but is handed out only once Finish has succeeded.
    co_return std::move(*changed);
  }

  boost::asio::awaitable<Result<void>> Remove(Context ctx, Uuid orgID, Uuid userID,
                                              std::int64_t revokedUpToMicros) override {
    // Removal passes true whatever the member's role, since Guarded itself looks up whether the
    // member is an admin.
    auto tx = co_await Guarded(ctx, orgID, userID, true);
    if (!tx) co_return Fail(std::move(tx.error()));
    if (auto removed = co_await ChangeOneRow(**tx, ctx, kRemove, Arguments(orgID, userID),
                                             kFailure, kNotFound);
        !removed) {
      co_return Fail(std::move(removed.error()));
    }
    co_return co_await Finish(ctx, **tx, userID, revokedUpToMicros);
  }

 private:
  // A transaction holding the organization's lock in which the member exists
  // and, when it loses its admin rights (losesAdmin), is not the last admin.
  boost::asio::awaitable<Result<std::unique_ptr<database::Transaction>>> Guarded(Context ctx,
                                                                                 Uuid orgID,
                                                                                 Uuid userID,
                                                                                 bool losesAdmin) {
    auto tx = co_await db_->Begin(ctx);
    if (!tx) co_return Fail(Wrap(kFailure, tx.error()));
    // The lock must come before the count. With admins A and B, two demotions that counted first
    // would each see one other admin and both pass.
    if (auto locked = co_await RunStatement(**tx, ctx, kLockOrganization,
                                            Arguments(orgID), kFailure);
        !locked) {
      co_return Fail(std::move(locked.error()));
    }
    auto standing =
        co_await RunStatement(**tx, ctx, kStanding, Arguments(orgID, userID), kFailure);
    if (!standing) co_return Fail(std::move(standing.error()));
    // A user of another organization gives no row either, so it is reported like a missing one.
    if (standing->Rows() == 0) co_return Fail(Error::NotFound(std::string(kNotFound)));
    std::int64_t otherAdmins = 0;
    RowReader reader(*standing, 0);
    reader.Read(1, otherAdmins);
    // Checked before the count is used: otherAdmins starts at 0, which would otherwise read as "no
    // other admin".
    if (auto read = std::move(reader).Outcome(); !read)
      co_return Fail(Wrap(kFailure, read.error()));
    // Demoting an admin with otherAdmins 0 is a conflict; with 1 it goes through, as does any
    // change to a non-admin.
    if (losesAdmin && standing->Get(0, 0) == "admin" && otherAdmins == 0) {
      co_return Fail(Error{"last admin", ErrorKind::Conflict});
    }
    // The lock travels with the transaction, so the caller holds it until Finish commits.
    co_return std::move(*tx);
  }

  boost::asio::awaitable<Result<void>> Finish(Context ctx, database::Transaction& tx, Uuid userID,
                                              std::int64_t revokedUpToMicros) {
    // Recorded on the caller's transaction, so the revocation and the member's change commit
    // together.
    if (auto revoked = co_await revocations_->Record(ctx, tx, {userID, revokedUpToMicros});
        !revoked) {
      co_return Fail(std::move(revoked.error()));
    }
    if (auto committed = co_await tx.Commit(ctx); !committed) {
      co_return Fail(Wrap(kFailure, committed.error()));
    }
    co_return Result<void>{};
  }

  std::shared_ptr<database::Handle> db_;
  std::shared_ptr<RevocationRepository> revocations_;
};

}  // namespace

std::shared_ptr<MemberRepository> NewMemberRepository(
    std::shared_ptr<database::Handle> db, std::shared_ptr<RevocationRepository> revocations) {
  return std::make_shared<memberRepository>(std::move(db), std::move(revocations));
}

}  // namespace kb::repository
