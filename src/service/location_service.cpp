// The location service over the location store, with its own logger.
#include "service/location_service.hpp"

#include "common/timestamp.hpp"
#include "logger/logger.hpp"
#include "repository/location_repository.hpp"
#include "service/checked_change.hpp"
#include "service/logged.hpp"

namespace kb::service {

namespace {

// Names the location whose conditional write was refused: the id is logged along with it.
// UpdateLocationIf and DeleteLocationIf both pass this text to LogChecked beside their own success
// text, so the two refusals read alike.
constexpr std::string_view kLocationChanged = "Location changed since the client read it: ";

// Methods log what they are about to do, await the store and pass its outcome on, so a failure
// leaves a line in the log and still reaches the caller with its cause. The plain writes act on
// whatever is stored, while the two conditional ones hand a read step, the caller's check and a
// change step to CheckedChange. The only members are the store and the logger, so calls keep
// nothing for one another and need no order.
class locationService final : public LocationService {
 public:
  explicit locationService(std::shared_ptr<repository::LocationRepository> locationRepo)
      : locationRepo_(std::move(locationRepo)), logger_(logger::NewServiceLogger()) {}

  boost::asio::awaitable<Result<models::StorageLocation>> CreateLocation(
      Context ctx, Uuid organizationID, models::CreateLocationRequest request) override {
    logger_->Info("Creating location for organization: ", organizationID);
    // The initializers must stay in the order in which StorageLocation declares its fields, or
    // this stops compiling. The id is made before the store is called, so the same record can be
    // stored, logged and returned.
    models::StorageLocation location{
        .ID = Uuid::NewV4(),
        .OrganizationID = organizationID,
        .ParentID = request.ParentID,
        .Name = std::move(request.Name),
        .Address = std::move(request.Address),
        .Type = std::move(request.Type),
        .Coordinates = std::move(request.Coordinates),
        .CreatedAt = Timestamp::Now(),
    };
    if (auto created = Logged(*logger_, co_await locationRepo_->Create(ctx, location),
                              "Failed to create location: ");
        !created) {
      co_return Fail(std::move(created.error()));
    }
    logger_->Info("Location created successfully: ", location.ID);
    co_return location;
  }

  boost::asio::awaitable<Result<models::StorageLocation>> GetLocation(
      Context ctx, Uuid id, Uuid organizationID) override {
    logger_->Info("Getting location: ", id, " for organization: ", organizationID);
    auto location = Logged(*logger_, co_await locationRepo_->GetByID(ctx, id, organizationID),
                           "Failed to get location: ");
    co_return location;
  }

  boost::asio::awaitable<Result<models::Part<models::StorageLocation, models::NameKey>>>
  GetLocations(Context ctx, Uuid organizationID, std::optional<models::NameKey> after,
               std::int64_t limit) override {
    // A call without a key is the first part, so a list read in three parts logs this line once.
    // The test has to come before after is moved into the store call.
    if (!after) logger_->Info("Getting all locations for organization: ", organizationID);
    co_return Logged(*logger_,
                     co_await locationRepo_->GetByOrganization(ctx, organizationID,
                                                               std::move(after), limit),
                     "Failed to get locations: ");
  }

  boost::asio::awaitable<Result<models::StorageLocation>> UpdateLocation(
      Context ctx, Uuid id, Uuid organizationID, models::CreateLocationRequest request) override {
    logger_->Info("Updating location: ", id, " for organization: ", organizationID);
    // The stored record is the base of the update: ID, OrganizationID and CreatedAt stay as read,
    // and Apply overwrites only the editable fields.
    auto location = Logged(*logger_, co_await locationRepo_->GetByID(ctx, id, organizationID),
                           "Failed to get location for update: ");
    // The error already sits in a result of this method's own type and has been logged, so it goes
    // back as it is.
    if (!location) co_return location;
    Apply(*location, std::move(request));
    // The store gets the new record alone, so nothing here tells it which version was read;
    // UpdateLocationIf is the form that passes both.
    if (auto updated = Logged(*logger_, co_await locationRepo_->Update(ctx, *location),
                              "Failed to update location: ");
        !updated) {
      co_return Fail(std::move(updated.error()));
    }
    logger_->Info("Location updated successfully: ", id);
    co_return location;
  }

  boost::asio::awaitable<Result<void>> DeleteLocation(Context ctx, Uuid id, Uuid organizationID,
                                                      models::Actor actor) override {
    logger_->Info("Deleting location: ", id, " for organization: ", organizationID);
    auto deleted =
        Logged(*logger_, co_await locationRepo_->Delete(ctx, id, organizationID, std::move(actor)),
               "Failed to delete location: ");
    if (!deleted) co_return deleted;
    logger_->Info("Location deleted successfully: ", id);
    co_return deleted;
  }

  boost::asio::awaitable<Result<models::CheckedWrite<models::StorageLocation>>> UpdateLocationIf(
      Context ctx, Uuid id, Uuid organizationID, models::CreateLocationRequest request,
      models::RecordCheck<models::StorageLocation> check) override {
    logger_->Info("Updating location: ", id, " for organization: ", organizationID);
    // Both steps capture by reference. That holds because CheckedChange is awaited inside this
    // coroutine, whose frame keeps ctx, request and the ids alive until it finishes.
    auto read = [&]() -> boost::asio::awaitable<Result<models::StorageLocation>> {
      co_return Logged(*logger_, co_await locationRepo_->GetByID(ctx, id, organizationID),
                       "Failed to get location for update: ");
    };
    auto change = [&](const models::StorageLocation& seen)
        -> boost::asio::awaitable<Result<models::StorageLocation>> {
      // The edit is made on a copy, so seen stays as it was checked and can be what
      // UpdateIfUnchanged compares with. request is copied into Apply, not moved, so running this
      // step again would write the same fields.
      models::StorageLocation location = seen;
      Apply(location, request);
      auto updated = co_await locationRepo_->UpdateIfUnchanged(ctx, location, seen);
      if (!updated) {
        co_return Fail(LoggedUnlessRaced(*logger_, std::move(updated.error()),
                                         "Failed to update location: "));
      }
      co_return location;
    };
    auto written = co_await CheckedChange(read, check, change);
    // A refusal arrives as a successful result too, which is why LogChecked gets both texts along
    // with the outcome. Errors are left out because the steps above handle the logging of their
    // own.
    if (written)
      LogChecked(*logger_, *written, "Location updated successfully: ", kLocationChanged, id);
    co_return written;
  }

  boost::asio::awaitable<Result<models::CheckedWrite<models::StorageLocation>>> DeleteLocationIf(
      Context ctx, Uuid id, Uuid organizationID, models::RecordCheck<models::StorageLocation> check,
      models::Actor actor) override {
    logger_->Info("Deleting location: ", id, " for organization: ", organizationID);
    auto read = [&]() -> boost::asio::awaitable<Result<models::StorageLocation>> {
      co_return Logged(*logger_, co_await locationRepo_->GetByID(ctx, id, organizationID),
                       "Failed to get location for delete: ");
    };
    auto change = [&](const models::StorageLocation& seen)
        -> boost::asio::awaitable<Result<models::StorageLocation>> {
      // The whole record that was checked goes to the store, not just its id, so the deletion can
      // depend on it being unchanged. actor is copied, which leaves the captured one intact.
      auto deleted = co_await locationRepo_->DeleteIfUnchanged(ctx, seen, actor);
      if (!deleted) {
        co_return Fail(LoggedUnlessRaced(*logger_, std::move(deleted.error()),
                                         "Failed to delete location: "));
      }
      // The record as it was before the deletion is the result, which gives this step the same
      // shape as the one for updates.
      co_return seen;
    };
    auto written = co_await CheckedChange(read, check, change);
    if (written)
      LogChecked(*logger_, *written, "Location deleted successfully: ", kLocationChanged, id);
    co_return written;
  }

  boost::asio::awaitable<Result<models::List<models::StorageLocation>>> GetChildren(
      Context ctx, Uuid parentID, Uuid organizationID) override {
    logger_->Info("Getting children for location: ", parentID,
                  " in organization: ", organizationID);
    // The parent is not looked up first, so this method does not itself tell an unknown parent
    // from one without children.
    auto children =
        Logged(*logger_, co_await locationRepo_->GetChildren(ctx, parentID, organizationID),
               "Failed to get children: ");
    co_return children;
  }

 private:
  // All five editable fields are replaced; an omitted one is cleared.
  static void Apply(models::StorageLocation& location, models::CreateLocationRequest request) {
    // The request is taken by value so that the caller chooses: UpdateLocation moves its request
    // in, UpdateLocationIf passes a copy. A new editable field has to be added both here and in
    // CreateLocation.
    location.ParentID = request.ParentID;
    location.Name = std::move(request.Name);
    location.Address = std::move(request.Address);
    location.Type = std::move(request.Type);
    location.Coordinates = std::move(request.Coordinates);
  }

  std::shared_ptr<repository::LocationRepository> locationRepo_;
  std::unique_ptr<logger::Logger> logger_;
};

}  // namespace

// The class is local to this file, so other files get the service only through this function and
// see it as the interface.
std::shared_ptr<LocationService> NewLocationService(
    std::shared_ptr<repository::LocationRepository> locationRepo) {
  return std::make_shared<locationService>(std::move(locationRepo));
}

}  // namespace kb::service
