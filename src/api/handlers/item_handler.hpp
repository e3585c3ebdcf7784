// The item catalogue endpoints (protected). Every service failure maps to the
// endpoint's one fixed answer (failure_statuses.hpp); the service's text never
// reaches clients.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "api/handlers/list_answer.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "models/validator.hpp"
#include "service/item_service.hpp"

namespace kb::handlers {

class ItemHandler {
 public:
  explicit ItemHandler(std::shared_ptr<service::ItemService> itemService)
      : itemService_(std::move(itemService)) {}

  // GET /api/items: 200 list (null when none); 500 "Failed to get items".
  boost::asio::awaitable<void> GetItems(http::Request& req, http::Response& res);
  // GET /api/items/export: 200 the organization's items as CSV, in the
  // list's order; 500 "Failed to export items".
  boost::asio::awaitable<void> ExportItems(http::Request& req, http::Response& res);
  // POST /api/items: 201 the new item; 400 "Invalid request body" or
  // "Validation failed"; 500 "Failed to create item".
  boost::asio::awaitable<void> CreateItem(http::Request& req, http::Response& res);
  // GET /api/items/:id: 200; 400 "Invalid item ID"; 404 "Item not found".
  boost::asio::awaitable<void> GetItem(http::Request& req, http::Response& res);
  // PUT /api/items/:id: 200 the updated item; 400 "Invalid item ID",
  // "Invalid request body" or "Validation failed"; 404 "Item not found".
  boost::asio::awaitable<void> UpdateItem(http::Request& req, http::Response& res);
  // DELETE /api/items/:id: 204; 400 "Invalid item ID"; 404 "Item not found".
  boost::asio::awaitable<void> DeleteItem(http::Request& req, http::Response& res);
  // GET /api/items/search?q=&category=: 200 list (null when none match);
  // 500 "Failed to search items".
  boost::asio::awaitable<void> SearchItems(http::Request& req, http::Response& res);

 private:
  // The part reader of the organization's items, for the list and the
  // export. Handed to them as a named value, never as a temporary of the
  // co_await: g++ 12 mishandles those (the captured service came out
  // released once too often, and later calls used it freed).
  ReadPart<models::Item, models::NameKey> ReadItems(const http::Request& req,
                                                    Uuid organizationID) const;

  std::shared_ptr<service::ItemService> itemService_;
  models::Validator validate_;
};

std::shared_ptr<ItemHandler> NewItemHandler(std::shared_ptr<service::ItemService> itemService);

}  // namespace kb::handlers
