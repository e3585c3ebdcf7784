// The import endpoints (protected, editors and above): a CSV file of items,
// locations or placements in the body, read as it arrives, every row checked
// with the single-record rules and written all or nothing (import_service.hpp).
// Answers: 200 {"created": n, "updated": m}, also for ?dry_run=true, which
// stores nothing; 422 {"error": "Invalid rows", "rows": [{"row", "column",
// "message"}, ...]} with the first 100 problems (row 0 is the header, a
// column of null the row as a whole); 413 past IMPORT_MAX_BYTES (the
// engine's); 500 "Failed to import".
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "http/request.hpp"
#include "http/response.hpp"
#include "models/validator.hpp"
#include "service/import_service.hpp"

namespace kb::handlers {

class ImportHandler {
 public:
  explicit ImportHandler(std::shared_ptr<service::ImportService> importService)
      : importService_(std::move(importService)) {}

  // POST /api/items/import
  boost::asio::awaitable<void> ImportItems(http::Request& req, http::Response& res);
  // POST /api/locations/import
  boost::asio::awaitable<void> ImportLocations(http::Request& req, http::Response& res);
  // POST /api/operations/placements/import
  boost::asio::awaitable<void> ImportPlacements(http::Request& req, http::Response& res);

 private:
  template <class Stored, class Request>
  boost::asio::awaitable<void> Import(http::Request& req, http::Response& res);

  std::shared_ptr<service::ImportService> importService_;
  models::Validator validate_;
};

std::shared_ptr<ImportHandler> NewImportHandler(
    std::shared_ptr<service::ImportService> importService);

}  // namespace kb::handlers
