// The location store over the shared database handle.
#include "repository/location_repository.hpp"

#include <string>
#include <string_view>

#include "repository/list_parts.hpp"
#include "repository/record_statements.hpp"
#include "repository/removing_if_unchanged.hpp"
#include "repository/stock_ledger.hpp"
#include "repository/store_steps.hpp"

namespace kb::repository {

namespace {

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
};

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
    AddActor(args, actor);
    co_return co_await ChangeOneRow(*db_, ctx, For(sql_.remove, actor), std::move(args),
                                    "failed to delete storage location", kNotFound);
  }

  boost::asio::awaitable<Result<void>> UpdateIfUnchanged(
      Context ctx, const models::StorageLocation& changed,
      const models::StorageLocation& seen) override {
    auto args = ChangeArgumentsOf(changed);
    AddUnchangedArguments(args, seen, 2);
    co_return co_await ChangeOneRow(*db_, ctx, sql_.updateIfUnchanged, std::move(args),
                                    "failed to update storage location", kNotFound);
  }

  boost::asio::awaitable<Result<void>> DeleteIfUnchanged(Context ctx,
                                                         const models::StorageLocation& seen,
                                                         models::Actor actor) override {
    Arguments args(seen.ID, seen.OrganizationID);
    AddActor(args, actor);
    AddUnchangedArguments(args, seen, 2);
    co_return co_await ChangeOneRow(*db_, ctx, For(sql_.removeIfUnchanged, actor), std::move(args),
                                    "failed to delete storage location", kNotFound);
  }

  boost::asio::awaitable<Result<models::List<models::StorageLocation>>> GetChildren(
      Context ctx, Uuid parentID, Uuid organizationID) override {
    co_return co_await GetRecords<models::StorageLocation>(
        *db_, ctx, sql_.children, Arguments(parentID, organizationID),
        "failed to query child locations", "failed to scan child location");
  }

 private:
  std::shared_ptr<database::Handle> db_;
  const Statements sql_;
};

}  // namespace

std::shared_ptr<LocationRepository> NewLocationRepository(std::shared_ptr<database::Handle> db) {
  return std::make_shared<locationRepository>(std::move(db));
}

}  // namespace kb::repository
