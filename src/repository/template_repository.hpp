// The template store: the only code that reads and writes
// location_templates, an organization's own templates (the built-in ones
// live in the service). Every statement is scoped by organization; a row of
// another organization behaves exactly like a missing one.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <vector>

#include "common/context.hpp"
#include "common/error.hpp"
#include "common/uuid.hpp"
#include "database/handle.hpp"
#include "models/records.hpp"

namespace kb::repository {

class TemplateRepository {
 public:
  virtual ~TemplateRepository() = default;

  // Keeps the template's id, name, description, nodes and creation time.
  // "failed to create template: ...".
  virtual boost::asio::awaitable<Result<void>> Create(Context ctx, Uuid organizationID,
                                                      const models::LocationTemplate& made) = 0;

  // Oldest first. "failed to list templates: ...", "failed to scan template: ...".
  virtual boost::asio::awaitable<Result<std::vector<models::LocationTemplate>>> List(
      Context ctx, Uuid organizationID) = 0;

  // "template not found", "failed to get template: ...", "failed to scan template: ...".
  virtual boost::asio::awaitable<Result<models::LocationTemplate>> GetByID(Context ctx, Uuid id,
                                                                           Uuid organizationID) = 0;

  // "template not found", "failed to delete template: ...".
  virtual boost::asio::awaitable<Result<void>> Delete(Context ctx, Uuid id,
                                                      Uuid organizationID) = 0;
};

std::shared_ptr<TemplateRepository> NewTemplateRepository(std::shared_ptr<database::Handle> db);

}  // namespace kb::repository
