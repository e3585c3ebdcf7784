// The location-template endpoints (protected). Every service failure maps to
// the endpoint's one fixed answer (failure_statuses.hpp); the service's text
// never reaches clients.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "http/request.hpp"
#include "http/response.hpp"
#include "models/validator.hpp"
#include "service/template_service.hpp"

namespace kb::handlers {

class TemplateHandler {
 public:
  explicit TemplateHandler(std::shared_ptr<service::TemplateService> templateService)
      : templateService_(std::move(templateService)) {}

  // GET /api/templates: 200 the built-in templates, then the organization's
  // own oldest first; 500 "Failed to get templates".
  boost::asio::awaitable<void> GetTemplates(http::Request& req, http::Response& res);
  // POST /api/templates: 201 the template; 400 "Invalid request body" or
  // "Validation failed"; 404 "Location not found" for from_location_id;
  // 500 "Failed to create template".
  boost::asio::awaitable<void> CreateTemplate(http::Request& req, http::Response& res);
  // DELETE /api/templates/:id: 204; 400 "Invalid template ID"; 403 "Built-in
  // templates cannot be changed"; 404 "Template not found".
  boost::asio::awaitable<void> DeleteTemplate(http::Request& req, http::Response& res);
  // POST /api/templates/:id/apply: 201 {"created", "root_ids"}, or for a dry
  // run 200 {"would_create", "names"}; 400 "Invalid template ID" or "Invalid
  // request body"; 404 "Template not found" or "Parent location not found";
  // 409 "Location names already taken" with the names; 500 "Failed to apply
  // template".
  boost::asio::awaitable<void> ApplyTemplate(http::Request& req, http::Response& res);

 private:
  std::shared_ptr<service::TemplateService> templateService_;
  models::Validator validate_;
};

std::shared_ptr<TemplateHandler> NewTemplateHandler(
    std::shared_ptr<service::TemplateService> templateService);

}  // namespace kb::handlers
