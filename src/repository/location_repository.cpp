// The location store over the shared database handle.
#include "repository/location_repository.hpp"

#include <array>
#include <string>
#include <string_view>

#include "json/free_form.hpp"
#include "repository/rows.hpp"
#include "repository/stock_ledger.hpp"
#include "repository/store_steps.hpp"

namespace kb::repository {

namespace {

constexpr std::string_view kNotFound = "storage location not found";

// The list is ordered "left(name, 512), name": the same order as by name, in
// a form the name index (its key is the first 512 characters, so that a name
// of any length fits) can serve. Children are found through the parent index
// and sorted by name as they are.

constexpr std::string_view kInsert =
    "INSERT INTO storage_locations (id, organization_id, parent_id, name, address, type, "
    "coordinates, created_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)";
constexpr std::string_view kSelectByID =
    "SELECT id, organization_id, parent_id, name, address, type, coordinates, created_at "
    "FROM storage_locations WHERE id = $1 AND organization_id = $2";
constexpr std::string_view kSelectByOrganization =
    "SELECT id, organization_id, parent_id, name, address, type, coordinates, created_at "
    "FROM storage_locations WHERE organization_id = $1 ORDER BY left(name, 512), name";
constexpr std::string_view kUpdate =
    "UPDATE storage_locations SET parent_id = $3, name = $4, address = $5, type = $6, "
    "coordinates = $7 WHERE id = $1 AND organization_id = $2";
// The placements the location holds go with it, each recorded as removed.
const std::string& DeleteSql() {
  static const std::string sql =
      RemovingPlacements("location_id = $1 AND organization_id = $2",
                         "DELETE FROM storage_locations WHERE id = $1 AND organization_id = $2");
  return sql;
}
constexpr std::string_view kSelectChildren =
    "SELECT id, organization_id, parent_id, name, address, type, coordinates, created_at "
    "FROM storage_locations WHERE parent_id = $1 AND organization_id = $2 ORDER BY name";

// The stored form of the coordinates: their compact sorted JSON text, or the
// empty text when the location has none. The encoder has no failing input
// (numbers JSON cannot hold are written as null), so there is no
// "failed to marshal coordinates" case to report.
std::string EncodeCoordinates(const std::optional<models::JSON>& coordinates) {
  return coordinates ? json::EncodeObject(*coordinates) : std::string();
}

// A location's columns as bound values, in column order from id to
// created_at: the INSERT binds all eight, the UPDATE the first seven.
class BoundLocation {
 public:
  explicit BoundLocation(const models::StorageLocation& location)
      : id_(location.ID.ToChars()),
        organization_(location.OrganizationID.ToChars()),
        parent_(location.ParentID ? location.ParentID->ToChars() : Uuid::Text{}),
        coordinates_(EncodeCoordinates(location.Coordinates)),
        createdAt_(location.CreatedAt.Format()),
        params_{IdParam(id_),
                IdParam(organization_),
                location.ParentID ? database::Param(IdParam(parent_)) : std::nullopt,
                location.Name,
                location.Address,
                location.Type,
                coordinates_,
                createdAt_} {}
  BoundLocation(const BoundLocation&) = delete;
  BoundLocation& operator=(const BoundLocation&) = delete;

  std::span<const database::Param> Params(std::size_t count) const {
    return {params_.data(), count};
  }

 private:
  const Uuid::Text id_;
  const Uuid::Text organization_;
  const Uuid::Text parent_;
  const std::string coordinates_;
  const std::string createdAt_;
  const std::array<database::Param, 8> params_;
};

class locationRepository final : public LocationRepository {
 public:
  explicit locationRepository(std::shared_ptr<database::Handle> db) : db_(std::move(db)) {}

  boost::asio::awaitable<Result<void>> Create(Context ctx,
                                              const models::StorageLocation& location) override {
    const BoundLocation bound(location);
    auto result = co_await RunStatement(*db_, ctx, kInsert, bound.Params(8),
                                        "failed to create storage location");
    if (!result) co_return Fail(std::move(result.error()));
    co_return Result<void>{};
  }

  boost::asio::awaitable<Result<models::StorageLocation>> GetByID(Context ctx, Uuid id,
                                                                  Uuid organizationID) override {
    const auto idText = id.ToChars();
    const auto organization = organizationID.ToChars();
    const std::array<database::Param, 2> params{IdParam(idText), IdParam(organization)};
    constexpr std::string_view failure = "failed to get storage location";
    co_return co_await GetOneRow(
        *db_, ctx, kSelectByID, params, failure, kNotFound,
        [&](const database::QueryResult& result) { return ReadLocation(result, 0, 0, failure); });
  }

  boost::asio::awaitable<Result<models::List<models::StorageLocation>>> GetByOrganization(
      Context ctx, Uuid organizationID) override {
    const auto organization = organizationID.ToChars();
    const std::array<database::Param, 1> params{IdParam(organization)};
    co_return co_await readLocations(ctx, kSelectByOrganization, params,
                                     "failed to query storage locations",
                                     "failed to scan storage location");
  }

  boost::asio::awaitable<Result<void>> Update(Context ctx,
                                              const models::StorageLocation& location) override {
    const BoundLocation bound(location);
    co_return co_await ChangeOneRow(*db_, ctx, kUpdate, bound.Params(7),
                                    "failed to update storage location", kNotFound);
  }

  boost::asio::awaitable<Result<void>> Delete(Context ctx, Uuid id, Uuid organizationID,
                                              models::Actor actor) override {
    const auto idText = id.ToChars();
    const auto organization = organizationID.ToChars();
    const auto user = actor.UserID.ToChars();
    const std::array<database::Param, 4> params{IdParam(idText), IdParam(organization),
                                                IdParam(user), std::string_view(actor.Email)};
    co_return co_await ChangeOneRow(*db_, ctx, DeleteSql(), params,
                                    "failed to delete storage location", kNotFound);
  }

  boost::asio::awaitable<Result<models::List<models::StorageLocation>>> GetChildren(
      Context ctx, Uuid parentID, Uuid organizationID) override {
    const auto parent = parentID.ToChars();
    const auto organization = organizationID.ToChars();
    const std::array<database::Param, 2> params{IdParam(parent), IdParam(organization)};
    co_return co_await readLocations(ctx, kSelectChildren, params,
                                     "failed to query child locations",
                                     "failed to scan child location");
  }

 private:
  // The list statements: run, then read every row as a location.
  boost::asio::awaitable<Result<models::List<models::StorageLocation>>> readLocations(
      Context ctx, std::string_view sql, std::span<const database::Param> params,
      std::string_view queryFailure, std::string_view scanFailure) {
    auto result = co_await RunStatement(*db_, ctx, sql, params, queryFailure);
    if (!result) co_return Fail(std::move(result.error()));
    co_return ReadList<models::StorageLocation>(
        *result, [&](int row) { return ReadLocation(*result, row, 0, scanFailure); });
  }

  std::shared_ptr<database::Handle> db_;
};

}  // namespace

std::shared_ptr<LocationRepository> NewLocationRepository(std::shared_ptr<database::Handle> db) {
  return std::make_shared<locationRepository>(std::move(db));
}

}  // namespace kb::repository
