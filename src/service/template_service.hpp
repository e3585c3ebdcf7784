// The template service: the built-in templates and the organization's own,
// templates made from nodes or from a location's tree, and their
// application, which expands a template and creates its locations at once.
// Store errors come back unchanged; refusals a client is told about come
// back as outcomes.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/context.hpp"
#include "common/error.hpp"
#include "common/uuid.hpp"
#include "models/records.hpp"
#include "models/template_tree.hpp"

namespace kb::repository {
class LocationRepository;
class TemplateRepository;
}  // namespace kb::repository

namespace kb::service {

// A template made, or the validation details of the tree it would have had.
struct TemplateCreation {
  std::optional<std::string> invalid;
  models::LocationTemplate made;
};

// How an application ended: refused (nothing created), or what it created
// (the count and the top-level ids) or, for a dry run, would create (the
// count and the first paths).
struct TemplateApplication {
  models::TreeCreation::Refusal refusal = models::TreeCreation::Refusal::None;
  std::vector<std::string> takenNames;
  std::int64_t count = 0;
  std::vector<Uuid> rootIDs;
  std::vector<std::string> paths;
};

// How many full paths a dry run shows.
inline constexpr std::size_t kDryRunPaths = 100;

class TemplateService {
 public:
  virtual ~TemplateService() = default;

  // The built-in templates, then the organization's own, oldest first.
  virtual boost::asio::awaitable<Result<std::vector<models::LocationTemplate>>> GetTemplates(
      Context ctx, Uuid organizationID) = 0;

  // A new id and creation time; nodes as sent (validated already), or those
  // of the location request.FromLocationID names and everything under it
  // (NotFound when it is no location of the organization).
  virtual boost::asio::awaitable<Result<TemplateCreation>> CreateTemplate(
      Context ctx, Uuid organizationID, models::CreateTemplateRequest request) = 0;

  // The organization's own only: a built-in id fails with ErrorKind::Conflict,
  // any other unknown one with NotFound.
  virtual boost::asio::awaitable<Result<void>> DeleteTemplate(Context ctx, Uuid id,
                                                              Uuid organizationID) = 0;

  // All or nothing (LocationRepository::CreateTree); TemplateMissing for an
  // id that is neither built in nor the organization's.
  virtual boost::asio::awaitable<Result<TemplateApplication>> ApplyTemplate(
      Context ctx, Uuid id, Uuid organizationID, models::ApplyTemplateRequest request) = 0;
};

std::shared_ptr<TemplateService> NewTemplateService(
    std::shared_ptr<repository::TemplateRepository> templateRepo,
    std::shared_ptr<repository::LocationRepository> locationRepo);

}  // namespace kb::service
