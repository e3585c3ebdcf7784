// The stock ledger's read side: the history of an organization's stock
// movements, newest first, filtered and read one page at a time. The rows
// are written by the statements that change stock (stock_ledger.hpp).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>

#include "common/context.hpp"
#include "common/error.hpp"
#include "common/timestamp.hpp"
#include "common/uuid.hpp"
#include "database/handle.hpp"
#include "models/page_keys.hpp"
#include "models/stock_movement.hpp"
#include "repository/operations_repository.hpp"

namespace kb::repository {

// An absent filter is not applied. locationID matches the origin or the
// destination of a movement; since and until bound created_at inclusively.
struct HistoryFilters {
  std::optional<Uuid> itemID;
  std::optional<Uuid> locationID;
  std::optional<Uuid> placementID;
  std::optional<Timestamp> since;
  std::optional<Timestamp> until;
};

// One page of the history and the number of every match.
struct HistoryPage {
  models::List<models::StockMovement> items;  // absent when the page is empty
  std::int64_t totalCount = 0;
  // The key of the page's last entry when entries follow it.
  std::optional<models::HistoryKey> next;
};

class HistoryRepository {
 public:
  virtual ~HistoryRepository() = default;

  // The window's movements of orgID matching filters, newest first, the id
  // breaking ties (the later change first). "failed to query stock history:
  // ...", "failed to scan stock movement: ...".
  virtual boost::asio::awaitable<Result<HistoryPage>> GetHistory(Context ctx, Uuid orgID,
                                                                 HistoryFilters filters,
                                                                 SearchWindow window,
                                                                 std::optional<models::HistoryKey> after) = 0;
};

std::shared_ptr<HistoryRepository> NewHistoryRepository(std::shared_ptr<database::Handle> db);

}  // namespace kb::repository
