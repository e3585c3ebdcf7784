// The template service over the template and location stores, with its own
// logger.
#include "service/template_service.hpp"

#include "common/timestamp.hpp"
#include "logger/logger.hpp"
#include "models/validator.hpp"
#include "repository/location_repository.hpp"
#include "repository/template_repository.hpp"
#include "service/built_in_templates.hpp"
#include "service/logged.hpp"

namespace kb::service {

namespace {

using Refusal = models::TreeCreation::Refusal;

// Serves templates from two sources, the built-in set and the organization's stored ones, and
// turns them into locations. Creation takes its nodes from the request or from an existing
// location's tree, which it reads and checks against the template bounds before storing.
// Application finds the template, expands it to a flat list of locations with an id for each, and
// hands the whole list to the location store in one call. Store failures travel as errors, whereas
// an invalid tree or a refusal travels inside a successful result, so callers have to look at
// both.
class templateService final : public TemplateService {
 public:
  templateService(std::shared_ptr<repository::TemplateRepository> templateRepo,
                  std::shared_ptr<repository::LocationRepository> locationRepo)
      : templateRepo_(std::move(templateRepo)),
        locationRepo_(std::move(locationRepo)),
        logger_(logger::NewServiceLogger()) {}

  boost::asio::awaitable<Result<std::vector<models::LocationTemplate>>> GetTemplates(
      Context ctx, Uuid organizationID) override {
    logger_->Info("Getting templates for organization: ", organizationID);
    auto own = Logged(*logger_, co_await templateRepo_->List(ctx, organizationID),
                      "Failed to get templates: ");
    if (!own) co_return Fail(std::move(own.error()));
    const auto builtIn = BuiltInTemplates();
    // The built-in templates are copied because they are shared by all calls; the organization's
    // own belong to this call and are moved in behind them.
    std::vector<models::LocationTemplate> all(builtIn.begin(), builtIn.end());
    all.insert(all.end(), std::make_move_iterator(own->begin()),
               std::make_move_iterator(own->end()));
    co_return all;
  }

  boost::asio::awaitable<Result<TemplateCreation>> CreateTemplate(
      Context ctx, Uuid organizationID, models::CreateTemplateRequest request) override {
    logger_->Info("Creating template for organization: ", organizationID);
    TemplateCreation creation;
    models::LocationTemplate& made = creation.made;
    made.ID = Uuid::NewV4();
    made.Name = std::move(request.Name);
    made.Description = std::move(request.Description);
    made.Nodes = std::move(request.Nodes);
    // A source location wins over nodes sent in the request: the ones assigned above are replaced
    // once the tree has been read and checked.
    if (request.FromLocationID) {
      auto nodes = co_await NodesFrom(ctx, *request.FromLocationID, organizationID);
      if (!nodes) co_return Fail(std::move(nodes.error()));
      // Bounds a tree of locations can break as much as a tree sent.
      creation.invalid = models::ValidateTemplateNodes(*nodes, "CreateTemplateRequest");
      // A successful result with invalid set: nothing was stored, and made is only partly filled,
      // so a caller must test invalid before using it.
      if (creation.invalid) co_return creation;
      made.Nodes = std::move(*nodes);
    }
    // Counted only now that the nodes are final, whichever source they came from.
    made.LocationCount = static_cast<std::int64_t>(models::CountLocations(made.Nodes));
    made.CreatedAt = Timestamp::Now();
    if (auto created = Logged(*logger_, co_await templateRepo_->Create(ctx, organizationID, made),
                              "Failed to create template: ");
        !created) {
      co_return Fail(std::move(created.error()));
    }
    logger_->Info("Template created successfully: ", made.ID);
    co_return creation;
  }

  boost::asio::awaitable<Result<void>> DeleteTemplate(Context ctx, Uuid id,
                                                      Uuid organizationID) override {
    logger_->Info("Deleting template: ", id, " for organization: ", organizationID);
    // Checked before the store is asked, so a built-in id is answered as a conflict and never
    // reaches the delete.
    if (FindBuiltInTemplate(id) != nullptr) {
      logger_->Error("Failed to delete template: ", id, " is built in");
      co_return Fail(Error{"built-in template", ErrorKind::Conflict});
    }
    co_return Logged(*logger_, co_await templateRepo_->Delete(ctx, id, organizationID),
                     "Failed to delete template: ");
  }

  boost::asio::awaitable<Result<TemplateApplication>> ApplyTemplate(
      Context ctx, Uuid id, Uuid organizationID, models::ApplyTemplateRequest request) override {
    logger_->Info("Applying template: ", id, " for organization: ", organizationID);
    TemplateApplication application;
    auto found = co_await Find(ctx, id, organizationID);
    // Only a missing template becomes an outcome; every other look-up failure stays an error and
    // is passed on just below.
    if (!found && found.error().kind == ErrorKind::NotFound) {
      application.refusal = Refusal::TemplateMissing;
      co_return application;
    }
    if (!found) co_return Fail(std::move(found.error()));

    const auto locations = models::ExpandTemplate(found->Nodes);
    std::vector<Uuid> ids;
    ids.reserve(locations.size());
    // One id per expanded location, at the same index: ids[i] belongs to locations[i]. Both the
    // store call and the collection of the top-level ids below depend on this pairing.
    for (std::size_t i = 0; i < locations.size(); ++i) ids.push_back(Uuid::NewV4());
    auto created =
        Logged(*logger_,
               co_await locationRepo_->CreateTree(ctx, organizationID, request.ParentID, locations,
                                                  ids, Timestamp::Now(), request.DryRun),
               "Failed to apply template: ");
    if (!created) co_return Fail(std::move(created.error()));
    application.refusal = created->refusal;
    application.takenNames = std::move(created->takenNames);
    // Leaves before the count is set, so a refused application carries a count of 0, no ids and no
    // paths, only the reason and the taken names.
    if (application.refusal != Refusal::None) co_return application;

    application.count = static_cast<std::int64_t>(locations.size());
    // Returns without root ids, since the ids generated above name nothing that was created. The
    // count still covers all locations, even when there are more than the paths shown: with 250
    // locations, count is 250 and the paths are limited to 100.
    if (request.DryRun) {
      application.paths = models::LocationPaths(locations, kDryRunPaths);
      co_return application;
    }
    for (std::size_t i = 0; i < locations.size(); ++i) {
      // No parent here means top level within the template, even when request.ParentID puts the
      // location under an existing one. For three locations where only the second has a parent,
      // rootIDs gets ids[0] and ids[2].
      if (!locations[i].parent) application.rootIDs.push_back(ids[i]);
    }
    logger_->Info("Template applied successfully: ", application.count, " locations created");
    co_return application;
  }

 private:
  boost::asio::awaitable<Result<models::LocationTemplate>> Find(Context ctx, Uuid id,
                                                                Uuid organizationID) {
    // The built-in set is searched first, so the store is asked only for ids it does not contain.
    // The template is returned as a copy, which leaves the shared one unchanged.
    if (const auto* built = FindBuiltInTemplate(id)) co_return *built;
    co_return Logged(*logger_, co_await templateRepo_->GetByID(ctx, id, organizationID),
                     "Failed to get template: ");
  }

  // The one node of the location and its tree, read one level and one
  // location past the bounds so that a tree beyond them is told apart.
  boost::asio::awaitable<Result<std::vector<models::TemplateNode>>> NodesFrom(Context ctx,
                                                                              Uuid rootID,
                                                                              Uuid organizationID) {
    auto tree = Logged(*logger_,
                       co_await locationRepo_->GetSubtree(ctx, rootID, organizationID,
                                                          models::kMaxTemplateLevels + 1,
                                                          models::kMaxTemplateLocations),
                       "Failed to read location tree: ");
    if (!tree) co_return Fail(std::move(tree.error()));
    // Looks for the root by id instead of relying on its place in the list. The whole list goes
    // along to build the node, since the root's descendants are in it.
    for (const models::StorageLocation& location : *tree) {
      if (location.ID == rootID) {
        co_return std::vector<models::TemplateNode>{models::NodeFromLocations(location, *tree)};
      }
    }
    // Reached when the store's answer does not contain the root, an empty list included, so an
    // unknown location ends as NotFound and not as an empty template.
    co_return Fail(Error::NotFound("storage location not found"));
  }

  std::shared_ptr<repository::TemplateRepository> templateRepo_;
  std::shared_ptr<repository::LocationRepository> locationRepo_;
  std::unique_ptr<logger::Logger> logger_;
};

}  // namespace

std::shared_ptr<TemplateService> NewTemplateService(
    std::shared_ptr<repository::TemplateRepository> templateRepo,
    std::shared_ptr<repository::LocationRepository> locationRepo) {
  return std::make_shared<templateService>(std::move(templateRepo), std::move(locationRepo));
}

}  // namespace kb::service
