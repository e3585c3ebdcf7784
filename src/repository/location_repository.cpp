// The location store over the shared database handle.
#include "repository/location_repository.hpp"

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "repository/array_literal.hpp"
#include "repository/embedded_queries.hpp"
#include "repository/list_parts.hpp"
#include "repository/record_statements.hpp"
#include "repository/removing_if_unchanged.hpp"
#include "repository/statement_text.hpp"
#include "repository/stock_ledger.hpp"
#include "repository/store_steps.hpp"

namespace kb::repository {

namespace {

// Reads and changes storage locations, one statement per call on the shared handle, except for
// CreateTree, which needs several in one transaction. The statement texts are composed when the
// store is constructed and stay constant; each method binds its arguments in the order of its
// text's placeholders, so a text and its call must change together. Changes to a single row go
// through ChangeOneRow, which reports a row that is missing, or no longer as it was seen, as
// kNotFound.
constexpr std::string_view kNotFound = "storage location not found";

// The list is ordered "left(name, 512), name, id": the same order as by name,
// in a form the name index (its key is the first 512 characters, so that a
// name of any length fits) can serve, and the id last so that locations of
// one name come in one order too. Children are found through the parent index
// and sorted by name as they are.

constexpr std::string_view kTable = "storage_locations";

// The store's texts, composed once.
struct Statements {
  std::string insert = InsertOf<models::StorageLocation>(kTable);
  std::string byID =
      SelectOf<models::StorageLocation>(kTable, "WHERE id = $1 AND organization_id = $2");
  // In both texts $1 is the organization and $2 the limit; the second also has the key's name as
  // $3 and its id as $4. GetPart binds in that order, which is why the limit keeps the number 2
  // although it stands last in the text.
  PartStatements part{
      SelectOf<models::StorageLocation>(kTable, "WHERE organization_id = $1")
          .append(ByNameOrder(2)),
      SelectOf<models::StorageLocation>(kTable, "WHERE organization_id = $1")
          .append(AfterName(3))
          .append(ByNameOrder(2))};
  std::string update = UpdateOf<models::StorageLocation>(kTable, 2);
  // The placements the location holds go with it, each recorded as removed.
  ByActor remove =
      RemovingPlacements("location_id = $1 AND organization_id = $2",
                         "DELETE FROM storage_locations WHERE id = $1 AND organization_id = $2");
  std::string updateIfUnchanged = UpdateIfUnchangedOf<models::StorageLocation>(kTable, 2);
  ByActor removeIfUnchanged =
      RemovingIfUnchanged<models::StorageLocation>(kTable, "location_id");
  std::string children = SelectOf<models::StorageLocation>(
      kTable, "WHERE parent_id = $1 AND organization_id = $2 ORDER BY name");
  // The names stand in the order in which GetSubtree binds its arguments.
  std::string subtree = FromFile("location_subtree", {"root", "org", "levels", "limit"});

  // A tree's statements. Trees created under the same parent wait for each
  // other (a transaction lock on the pair), so that both never pass the
  // check of names before either inserts.
  std::string_view lockParent =
      "SELECT pg_advisory_xact_lock("
      "hashtextextended($1::text || '/' || coalesce($2::text, ''), 0))";
  // FOR SHARE keeps the parent from being changed or deleted until the transaction ends, so the
  // address read here still holds when the tree is inserted under it.
  std::string_view parent =
      "SELECT address FROM storage_locations WHERE id = $1 AND organization_id = $2 FOR SHARE";
  // The names of $2 taken under the parent $3, or at the top level; two
  // texts, so that each finds the siblings through the parent index.
  std::string_view takenUnder =
      "SELECT DISTINCT name FROM storage_locations "
      "WHERE organization_id = $1 AND name = ANY ($2::text[]) AND parent_id = $3 ORDER BY name";
  // A comparison with a null parent is never true, so the top level needs IS NULL. This text has
  // no $3, and its call must bind two arguments only.
  std::string_view takenAtTop =
      "SELECT DISTINCT name FROM storage_locations "
      "WHERE organization_id = $1 AND name = ANY ($2::text[]) AND parent_id IS NULL ORDER BY name";
  // The names stand in the order of the eight arguments CreateTree binds: the organization, five
  // arrays with one entry per location, then the two values shared by the whole tree.
  std::string insertTree = FromFile(
      "location_tree_insert",
      {"org", "ids", "parents", "names", "addresses", "types", "parent_address", "created_at"});

  // Static, because the member initializers above call it while the object is still being built.
  // The span only views the caller's list, which lives no longer than the call.
  static std::string FromFile(std::string_view name,
                              std::initializer_list<std::string_view> parameters) {
    return StatementFor(EmbeddedQuery(name), {}, std::span(parameters.begin(), parameters.size()));
  }
};

constexpr std::string_view kCreateTreeFailed = "failed to create locations";

class locationRepository final : public LocationRepository {
 public:
  explicit locationRepository(std::shared_ptr<database::Handle> db) : db_(std::move(db)) {}

  boost::asio::awaitable<Result<void>> Create(Context ctx,
                                              const models::StorageLocation& location) override {
    co_return co_await Execute(*db_, ctx, sql_.insert, ArgumentsOf(location),
                               "failed to create storage location");
  }

  boost::asio::awaitable<Result<models::StorageLocation>> GetByID(Context ctx, Uuid id,
                                                                  Uuid organizationID) override {
    co_return co_await GetOneRecord<models::StorageLocation>(
        *db_, ctx, sql_.byID, Arguments(id, organizationID),
        "failed to get storage location", kNotFound);
  }

  boost::asio::awaitable<Result<models::Part<models::StorageLocation, models::NameKey>>>
  GetByOrganization(Context ctx, Uuid organizationID, std::optional<models::NameKey> after,
                    std::int64_t limit) override {
    // GetPart asks for one row more than limit: with a limit of 50 it binds 51, and if 51 rows
    // come back it drops the last and gives the key of the 50th as the next start.
    co_return co_await GetPart<models::StorageLocation>(
        *db_, ctx, sql_.part, Arguments(organizationID), std::move(after), limit,
        "failed to query storage locations", "failed to scan storage location");
  }

  boost::asio::awaitable<Result<void>> Update(Context ctx,
                                              const models::StorageLocation& location) override {
    co_return co_await ChangeOneRow(*db_, ctx, sql_.update, ChangeArgumentsOf(location),
                                    "failed to update storage location", kNotFound);
  }

  boost::asio::awaitable<Result<void>> Delete(Context ctx, Uuid id, Uuid organizationID,
                                              models::Actor actor) override {
    Arguments args(id, organizationID);
    // The actor's arguments follow the id and the organization. For chooses the text by the same
    // actor, so both calls must be given the same one.
    AddActor(args, actor);
    co_return co_await ChangeOneRow(*db_, ctx, For(sql_.remove, actor), std::move(args),
                                    "failed to delete storage location", kNotFound);
  }

  boost::asio::awaitable<Result<void>> UpdateIfUnchanged(
      Context ctx, const models::StorageLocation& changed,
      const models::StorageLocation& seen) override {
    auto args = ChangeArgumentsOf(changed);
    // The values of seen come after those of the change. The statement itself compares them with
    // the row, so no separate read is needed that another writer could overtake.
    AddUnchangedArguments(args, seen, 2);
    co_return co_await ChangeOneRow(*db_, ctx, sql_.updateIfUnchanged, std::move(args),
                                    "failed to update storage location", kNotFound);
  }

  boost::asio::awaitable<Result<void>> DeleteIfUnchanged(Context ctx,
                                                         const models::StorageLocation& seen,
                                                         models::Actor actor) override {
    Arguments args(seen.ID, seen.OrganizationID);
    // The order is fixed: id and organization, then the actor, then the values of seen.
    AddActor(args, actor);
    AddUnchangedArguments(args, seen, 2);
    co_return co_await ChangeOneRow(*db_, ctx, For(sql_.removeIfUnchanged, actor), std::move(args),
                                    "failed to delete storage location", kNotFound);
  }

  boost::asio::awaitable<Result<models::List<models::StorageLocation>>> GetChildren(
      Context ctx, Uuid parentID, Uuid organizationID) override {
    // The result is passed on as it is, so no children means an absent list, unlike GetSubtree,
    // which gives an empty vector.
    co_return co_await GetRecords<models::StorageLocation>(
        *db_, ctx, sql_.children, Arguments(parentID, organizationID),
        "failed to query child locations", "failed to scan child location");
  }

  // Locks the parent, reads its address, checks the top names, then inserts everything with one
  // statement and commits. ids must hold at least as many entries as locations, since both are
  // read by the same index. Refusals are successful results that carry a reason; only database
  // failures come back as errors.
  boost::asio::awaitable<Result<models::TreeCreation>> CreateTree(
      Context ctx, Uuid organizationID, std::optional<Uuid> parentID,
      std::span<const models::ExpandedLocation> locations, std::span<const Uuid> ids,
      Timestamp createdAt, bool dryRun) override {
    using Refusal = models::TreeCreation::Refusal;
    auto tx = co_await db_->Begin(ctx);
    if (!tx) co_return Fail(Wrap(kCreateTreeFailed, tx.error()));
    // This has to come before the check of names. An absent parent is hashed as empty text, giving
    // each organization's top level a key of its own; without the coalesce the whole key would be
    // null and no lock would be taken. The lock goes when the transaction ends, on any way out.
    if (auto locked = co_await RunStatement(**tx, ctx, sql_.lockParent,
                                            Arguments(organizationID, parentID), kCreateTreeFailed);
        !locked) {
      co_return Fail(std::move(locked.error()));
    }
    std::string parentAddress;
    if (parentID) {
      auto parent = co_await RunStatement(**tx, ctx, sql_.parent,
                                          Arguments(*parentID, organizationID), kCreateTreeFailed);
      if (!parent) co_return Fail(std::move(parent.error()));
      // The query also asks for the organization, so another organization's location is refused
      // just like an unknown id.
      if (parent->Rows() == 0) co_return models::TreeCreation{Refusal::ParentMissing, {}};
      parentAddress = parent->Get(0, 0);
    }

    ArrayLiteral roots;
    for (const models::ExpandedLocation& location : locations) {
      // Only names at the top of the list can meet existing siblings; the others go under
      // locations that this call creates.
      if (!location.parent) roots.Add(location.name);
    }
    Arguments names(organizationID, roots.Take());
    // Binds $3 only when takenUnder is the text chosen below.
    if (parentID) names.Add(*parentID);
    auto taken = co_await RunStatement(**tx, ctx, parentID ? sql_.takenUnder : sql_.takenAtTop,
                                       std::move(names), kCreateTreeFailed);
    if (!taken) co_return Fail(std::move(taken.error()));
    if (taken->Rows() > 0) {
      models::TreeCreation refused{Refusal::NamesTaken, {}};
      for (int row = 0; row < taken->Rows(); ++row)
        refused.takenNames.emplace_back(taken->Get(row, 0));
      co_return refused;
    }
    // A dry run has passed the same checks under the same lock by now and leaves before anything
    // is written.
    if (dryRun) co_return models::TreeCreation{};

    ArrayLiteral idColumn, parentColumn, nameColumn, addressColumn, typeColumn;
    for (std::size_t i = 0; i < locations.size(); ++i) {
      const models::ExpandedLocation& location = locations[i];
      idColumn.Add(ids[i]);
      // location.parent is an index into the list, not an id. An entry with parent 0 gets ids[0];
      // one without a parent gets parentID, which is null at the top level. As the ids are known
      // beforehand, children need not wait for their parents' rows.
      parentColumn.Add(location.parent ? std::optional<Uuid>(ids[*location.parent]) : parentID);
      nameColumn.Add(location.name);
      addressColumn.Add(location.address);
      typeColumn.Add(location.type);
    }
    // The five arrays must stay equally long and in the same order, as entry i of each belongs to
    // location i. parentAddress is still empty when there is no parent.
    Arguments args(organizationID, idColumn.Take(), parentColumn.Take(), nameColumn.Take(),
                   addressColumn.Take(), typeColumn.Take(), parentAddress, createdAt);
    if (auto inserted =
            co_await RunStatement(**tx, ctx, sql_.insertTree, std::move(args), kCreateTreeFailed);
        !inserted) {
      co_return Fail(std::move(inserted.error()));
    }
    // The tree exists only once this succeeds, so a failed commit is reported as a failed
    // creation.
    if (auto committed = co_await (*tx)->Commit(ctx); !committed) {
      co_return Fail(Wrap(kCreateTreeFailed, committed.error()));
    }
    co_return models::TreeCreation{};
  }

  boost::asio::awaitable<Result<std::vector<models::StorageLocation>>> GetSubtree(
      Context ctx, Uuid rootID, Uuid organizationID, std::size_t maxLevels,
      std::size_t maxCount) override {
    // Asks for one location more than maxCount so that the caller can tell a cut tree from a
    // complete one: with a maxCount of 500 the limit is 501, and 501 rows mean there are more. The
    // extra row is left in the result.
    auto rows = co_await GetRecords<models::StorageLocation>(
        *db_, ctx, sql_.subtree,
        Arguments(rootID, organizationID, static_cast<std::int64_t>(maxLevels),
                  static_cast<std::int64_t>(maxCount + 1)),
        "failed to read location tree", "failed to scan location tree");
    if (!rows) co_return Fail(std::move(rows.error()));
    co_return rows->value_or(std::vector<models::StorageLocation>{});
  }

 private:
  std::shared_ptr<database::Handle> db_;
  // Const, so calls that overlap on one store can read the texts without locking.
  const Statements sql_;
};

}  // namespace

// Each call composes all the statement texts anew, so a store is meant to be made once and shared.
std::shared_ptr<LocationRepository> NewLocationRepository(std::shared_ptr<database::Handle> db) {
  return std::make_shared<locationRepository>(std::move(db));
}

}  // namespace kb::repository
