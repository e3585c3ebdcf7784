// The change feed's store: ledger entries in position order (see
// models/event_form.hpp), read only below the point where every earlier
// transaction has ended, so that a reader continuing from the last position
// it saw never misses an entry committed later.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/context.hpp"
#include "common/error.hpp"
#include "common/uuid.hpp"
#include "database/handle.hpp"
#include "models/event_form.hpp"

namespace kb::repository {

class FeedRepository {
 public:
  virtual ~FeedRepository() = default;

  // Up to limit events of orgID after `after`, in position order; all
  // organizations' when orgID is empty (on the poller's session).
  // "failed to query stock events: ...", "failed to scan stock event: ...".
  virtual boost::asio::awaitable<Result<std::vector<models::StockEvent>>> GetEvents(
      Context ctx, std::optional<Uuid> orgID, models::FeedPosition after, std::int64_t limit) = 0;

  // The position of the last event readable now (kFeedStart for an empty
  // ledger), on the poller's session. "failed to query the feed's end: ...".
  virtual boost::asio::awaitable<Result<models::FeedPosition>> GetEnd(Context ctx) = 0;
};

// One organization's events are read on db; every organization's, and the
// feed's end, on poller: the instance's one poller runs them on a session of
// their own (database/own_session.hpp).
std::shared_ptr<FeedRepository> NewFeedRepository(std::shared_ptr<database::Handle> db,
                                                  std::shared_ptr<database::Session> poller);

}  // namespace kb::repository
