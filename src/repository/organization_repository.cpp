// The organization store on the shared database handle.
#include "repository/organization_repository.hpp"

#include <string>

#include "repository/record_statements.hpp"
#include "repository/store_steps.hpp"

namespace kb::repository {

namespace {

// Sends one statement for each read or write, its text and its arguments both drawn from the
// record's descriptor, so that placeholders and values stay in the same order. Inserts go through
// Execute, the lookup through GetOneRecord and updates through ChangeOneRow, with kNotFound as the
// answer for a missing row. Begin hands out the transaction that the second Create accepts. The
// handle and the texts are set at construction and only read afterwards. Records are taken by
// reference into coroutines, so a caller must keep them, and the store, alive until the await
// ends.
constexpr std::string_view kNotFound = "organization not found";
// The insert's failure, and that of beginning the unit of work it opens.
constexpr std::string_view kCreateFailed = "failed to create organization";

// The store's texts, composed once. A record without settings stores JSON
// null; NULL or zero bytes read back as an empty object (ReadRecord).
struct Statements {
  std::string insert = InsertOf<models::Organization>("organizations");
  std::string byID = SelectOf<models::Organization>("organizations", "WHERE id = $1");
  // The 1 is the number of leading columns that name the row: id goes into WHERE as $1, the rest
  // into SET from $2 on.
  std::string update = UpdateOf<models::Organization>("organizations", 1);
  // The guard's placeholders continue after the change's own: with id, name, type and settings
  // changeable, the change takes $1 to $4 and the guard $5 to $7.
  std::string updateIfUnchanged = UpdateIfUnchangedOf<models::Organization>("organizations", 1);
};

class organizationRepository final : public OrganizationRepository {
 public:
  explicit organizationRepository(std::shared_ptr<database::Handle> db) : db_(std::move(db)) {}

  boost::asio::awaitable<Result<void>> Create(Context ctx,
                                              const models::Organization& org) override {
    co_return co_await Execute(*db_, ctx, sql_.insert, ArgumentsOf(org), kCreateFailed);
  }

  // Neither commits nor rolls back tx; ending the transaction is left to the caller.
  boost::asio::awaitable<Result<void>> Create(Context ctx, database::Transaction& tx,
                                              const models::Organization& org) override {
    co_return co_await Execute(tx, ctx, sql_.insert, ArgumentsOf(org), kCreateFailed);
  }

  boost::asio::awaitable<Result<std::unique_ptr<database::Transaction>>> Begin(
      Context ctx) override {
    auto tx = co_await db_->Begin(ctx);
    if (!tx) co_return Fail(Wrap(kCreateFailed, tx.error()));
    co_return std::move(*tx);
  }

  boost::asio::awaitable<Result<models::Organization>> GetByID(Context ctx, Uuid id) override {
    co_return co_await GetOneRecord<models::Organization>(
        *db_, ctx, sql_.byID, Arguments(id), "failed to get organization", kNotFound);
  }

  boost::asio::awaitable<Result<void>> Update(Context ctx,
                                              const models::Organization& org) override {
    co_return co_await ChangeOneRow(*db_, ctx, sql_.update, ChangeArgumentsOf(org),
                                    "failed to update organization", kNotFound);
  }

  boost::asio::awaitable<Result<void>> UpdateIfUnchanged(
      Context ctx, const models::Organization& changed,
      const models::Organization& seen) override {
    Arguments args = ChangeArgumentsOf(changed);
    // This count must equal the one given to UpdateIfUnchangedOf. It skips the id of seen, since
    // $1 is already bound from changed; another count, or adding these values first, would shift
    // the placeholders.
    AddUnchangedArguments(args, seen, 1);
    co_return co_await ChangeOneRow(*db_, ctx, sql_.updateIfUnchanged, std::move(args),
                                    "failed to update organization", kNotFound);
  }

 private:
  std::shared_ptr<database::Handle> db_;
  const Statements sql_;
};

}  // namespace

std::shared_ptr<OrganizationRepository> NewOrganizationRepository(
    std::shared_ptr<database::Handle> db) {
  return std::make_shared<organizationRepository>(std::move(db));
}

}  // namespace kb::repository
