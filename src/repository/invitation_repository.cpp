// The invitation store on the shared database handle.
#include "repository/invitation_repository.hpp"

#include "repository/rows.hpp"
#include "repository/store_steps.hpp"

namespace kb::repository {

namespace {

// Keeps an organization's pending invitations in one table. Create, List and Delete each run a
// single statement on the shared handle, while Take runs inside a transaction its caller got from
// Begin, so removing the invitation and the work done with it take effect together or not at all.
// Expiry is judged by the database's clock inside the statements, so an expired row can stay in
// the table while List and Take pass over it.
constexpr std::string_view kNotFound = "invitation not found";
constexpr std::string_view kAcceptFailed = "failed to accept invitation";

// The conflict target needs a unique index on exactly these two expressions. Replacing token_hash
// along with the rest means the earlier invitation's token matches no row any more, and the new
// created_at moves the invitation to the end of List.
constexpr std::string_view kCreate =
    "INSERT INTO invitations (id, organization_id, email, role, token_hash, expires_at, "
    "created_at) VALUES ($1, $2, $3, $4, $5, $6, clock_timestamp()) "
    "ON CONFLICT (organization_id, digest(email, 'sha256')) DO UPDATE SET id = EXCLUDED.id, "
    "email = EXCLUDED.email, role = EXCLUDED.role, token_hash = EXCLUDED.token_hash, "
    "expires_at = EXCLUDED.expires_at, created_at = EXCLUDED.created_at";
constexpr std::string_view kList =
    "SELECT id, email, role, expires_at FROM invitations "
    "WHERE organization_id = $1 AND expires_at > clock_timestamp() ORDER BY created_at, id";
constexpr std::string_view kDelete =
    "DELETE FROM invitations WHERE organization_id = $1 AND id = $2";
// Check and removal are one statement, so no other request can come between them.
// clock_timestamp() is the actual time, not the transaction's start as now() would be, so an
// invitation that expires while the transaction is open is not taken.
constexpr std::string_view kTake =
    "DELETE FROM invitations WHERE token_hash = $1 AND expires_at > clock_timestamp() "
    "RETURNING organization_id, email, role";

class invitationRepository final : public InvitationRepository {
 public:
  explicit invitationRepository(std::shared_ptr<database::Handle> db) : db_(std::move(db)) {}

  boost::asio::awaitable<Result<void>> Create(Context ctx, Uuid orgID,
                                              const models::Invitation& invitation,
                                              std::string_view tokenDigest) override {
    co_return co_await Execute(
        *db_, ctx, kCreate,
        Arguments(invitation.ID, orgID, invitation.Email, invitation.Role, tokenDigest,
                            invitation.ExpiresAt),
        "failed to create invitation");
  }

  boost::asio::awaitable<Result<std::vector<models::Invitation>>> List(Context ctx,
                                                                       Uuid orgID) override {
    auto list = co_await GetRecords<models::Invitation>(
        *db_, ctx, kList, Arguments(orgID), "failed to list invitations",
        "failed to scan invitation");
    if (!list) co_return Fail(std::move(list.error()));
    // GetRecords can give an absent list; callers get an empty vector instead.
    co_return list->value_or(std::vector<models::Invitation>{});
  }

  boost::asio::awaitable<Result<void>> Delete(Context ctx, Uuid orgID, Uuid id) override {
    // The statement does not look at expires_at, so an expired invitation can be deleted by its id
    // too.
    co_return co_await ChangeOneRow(*db_, ctx, kDelete, Arguments(orgID, id),
                                    "failed to delete invitation", kNotFound);
  }

  boost::asio::awaitable<Result<TakenInvitation>> Take(Context ctx, database::Transaction& tx,
                                                       std::string_view tokenDigest) override {
    auto result =
        co_await RunStatement(tx, ctx, kTake, Arguments(tokenDigest), kAcceptFailed);
    if (!result) co_return Fail(std::move(result.error()));
    if (result->Rows() == 0) co_return Fail(Error::NotFound(std::string(kNotFound)));
    TakenInvitation taken;
    RowReader reader(*result, 0);
    // The column numbers follow the RETURNING list of kTake; change both together.
    reader.Read(0, taken.organizationID);
    reader.Read(1, taken.email);
    reader.Read(2, taken.role);
    // The reads above report nothing themselves. Their outcome is asked for once here, before
    // taken is handed out.
    if (auto read = std::move(reader).Outcome(); !read) {
      co_return Fail(Wrap(kAcceptFailed, read.error()));
    }
    co_return taken;
  }

  boost::asio::awaitable<Result<std::unique_ptr<database::Transaction>>> Begin(
      Context ctx) override {
    auto tx = co_await db_->Begin(ctx);
    if (!tx) co_return Fail(Wrap(kAcceptFailed, tx.error()));
    // Ownership of the transaction passes to the caller, who has to commit it after Take; nothing
    // in this class does.
    co_return std::move(*tx);
  }

 private:
  std::shared_ptr<database::Handle> db_;
};

}  // namespace

std::shared_ptr<InvitationRepository> NewInvitationRepository(
    std::shared_ptr<database::Handle> db) {
  return std::make_shared<invitationRepository>(std::move(db));
}

}  // namespace kb::repository
