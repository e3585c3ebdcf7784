// The item service: assigns the system-owned fields of a new item, turns an
// update into a full replacement of the editable fields, forwards search
// filters, and logs every operation. Store errors come back unchanged.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/context.hpp"
#include "common/error.hpp"
#include "common/uuid.hpp"
#include "models/actor.hpp"
#include "models/checked_write.hpp"
#include "models/page_keys.hpp"
#include "models/records.hpp"

// The stores are reached through their interfaces only; the implementation
// includes their headers.
namespace kb::repository {
class ItemRepository;
}  // namespace kb::repository

namespace kb::service {

class ItemService {
 public:
  virtual ~ItemService() = default;

  // A new id and creation time; name, description and category as requested.
  virtual boost::asio::awaitable<Result<models::Item>> CreateItem(
      Context ctx, Uuid organizationID, models::CreateItemRequest request) = 0;
  virtual boost::asio::awaitable<Result<models::Item>> GetItem(Context ctx, Uuid id,
                                                               Uuid organizationID) = 0;
  // The organization's items in parts (for its list and its export): at
  // most limit, from the start or after `after`. The first part logs the
  // reading.
  virtual boost::asio::awaitable<Result<models::Part<models::Item, models::NameKey>>> GetItems(
      Context ctx, Uuid organizationID, std::optional<models::NameKey> after,
      std::int64_t limit) = 0;
  // All three editable fields are replaced; an omitted one is emptied.
  virtual boost::asio::awaitable<Result<models::Item>> UpdateItem(
      Context ctx, Uuid id, Uuid organizationID, models::CreateItemRequest request) = 0;
  // The placements of the item go with it, recorded as removed by actor.
  virtual boost::asio::awaitable<Result<void>> DeleteItem(Context ctx, Uuid id, Uuid organizationID,
                                                  models::Actor actor) = 0;
  // UpdateItem and DeleteItem made only when check accepts the stored record, and
  // only while it is still the one checked: otherwise refused, with the
  // record as stored.
  virtual boost::asio::awaitable<Result<models::CheckedWrite<models::Item>>> UpdateItemIf(
      Context ctx, Uuid id, Uuid organizationID, models::CreateItemRequest request,
      models::RecordCheck<models::Item> check) = 0;
  virtual boost::asio::awaitable<Result<models::CheckedWrite<models::Item>>> DeleteItemIf(
      Context ctx, Uuid id, Uuid organizationID, models::RecordCheck<models::Item> check,
      models::Actor actor) = 0;
  // The filters go to the store exactly as received; the matches come in
  // parts as GetItems gives the list, the first part logging the search.
  virtual boost::asio::awaitable<Result<models::Part<models::Item, models::NameKey>>> SearchItems(
      Context ctx, Uuid organizationID, std::string query, std::string category,
      std::optional<models::NameKey> after, std::int64_t limit) = 0;
};

std::shared_ptr<ItemService> NewItemService(std::shared_ptr<repository::ItemRepository> itemRepo);

}  // namespace kb::service
