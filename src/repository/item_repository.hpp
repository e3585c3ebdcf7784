// The item store: the only code that reads and writes items, including the
// item search. Every statement is scoped by organization; a row of another
// organization behaves exactly like a missing one.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/context.hpp"
#include "common/error.hpp"
#include "common/uuid.hpp"
#include "database/handle.hpp"
#include "models/actor.hpp"
#include "models/page_keys.hpp"
#include "models/records.hpp"

namespace kb::repository {

class ItemRepository {
 public:
  virtual ~ItemRepository() = default;

  // "failed to create item: ...".
  virtual boost::asio::awaitable<Result<void>> Create(Context ctx, const models::Item& item) = 0;

  // "item not found", "failed to get item: ...".
  virtual boost::asio::awaitable<Result<models::Item>> GetByID(Context ctx, Uuid id,
                                                               Uuid organizationID) = 0;

  // The organization's items in name order (then id), read in parts: at
  // most limit items from the start, or after the item of key `after`.
  // "failed to query items: ...", "failed to scan item: ...".
  virtual boost::asio::awaitable<Result<models::Part<models::Item, models::NameKey>>>
  GetByOrganization(Context ctx, Uuid organizationID, std::optional<models::NameKey> after,
                    std::int64_t limit) = 0;

  // Replaces name, description and category. "failed to update item: ...",
  // "failed to get rows affected: ...", "item not found".
  virtual boost::asio::awaitable<Result<void>> Update(Context ctx, const models::Item& item) = 0;

  // "failed to delete item: ...", "failed to get rows affected: ...", "item not found".
  // Removes the item's placements in the same statement and records them as
  // removed by actor; fails when a placement of the item is added meanwhile.
  virtual boost::asio::awaitable<Result<void>> Delete(Context ctx, Uuid id, Uuid organizationID,
                                                      models::Actor actor) = 0;

  // Update and Delete, made only while the row is still as `seen` (the
  // record as it was read), compared in the change's own statement: "item
  // not found" also when it has changed since.
  virtual boost::asio::awaitable<Result<void>> UpdateIfUnchanged(Context ctx,
                                                                 const models::Item& changed,
                                                                 const models::Item& seen) = 0;
  virtual boost::asio::awaitable<Result<void>> DeleteIfUnchanged(Context ctx,
                                                                 const models::Item& seen,
                                                                 models::Actor actor) = 0;

  // Items whose name or description contains query (case-insensitive, '%'
  // and '_' in it act as wildcards) and whose category equals category; an
  // empty filter is left out. In name order (then id), in parts as
  // GetByOrganization reads them. "failed to search items: ...", "failed to
  // scan item: ...".
  virtual boost::asio::awaitable<Result<models::Part<models::Item, models::NameKey>>> Search(
      Context ctx, Uuid organizationID, std::string query, std::string category,
      std::optional<models::NameKey> after, std::int64_t limit) = 0;
};

std::shared_ptr<ItemRepository> NewItemRepository(std::shared_ptr<database::Handle> db);

}  // namespace kb::repository
