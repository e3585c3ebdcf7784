// The deletion of a record (an item or a location) together with the
// placements it holds, made only while the record is still as it was read.
#pragma once

#include <string>
#include <string_view>

#include "repository/record_statements.hpp"
#include "repository/stock_ledger.hpp"

namespace kb::repository {

// The record is locked first, and only when it still holds the values read
// (AddUnchangedArguments after the id, the organization and the actor's
// values, AddActor); the placements whose `holder` column names it and the record
// itself are removed only when it was locked, so a change that came between
// leaves both in place. A concurrent change is waited for and the row read
// again by the lock, as for any row lock.
template <class Record>
ByActor RemovingIfUnchanged(std::string_view table, std::string_view holder) {
  std::string where(holder);
  where.append(" = $1 AND organization_id = $2 AND EXISTS (SELECT FROM locked)");
  std::string then = "DELETE FROM ";
  then.append(table).append(" WHERE id = (SELECT id FROM locked) AND organization_id = $2");
  ByActor texts;
  for (const ActorKind kind : {ActorKind::User, ActorKind::ApiKey}) {
    std::string locked = "locked AS MATERIALIZED (SELECT id FROM ";
    locked.append(table).append(" WHERE id = $1 AND organization_id = $2 AND ");
    locked.append(UnchangedCondition<Record>(2, 3 + ActorPlaceholders(kind)));
    locked.append(" FOR UPDATE)");
    const auto index = static_cast<std::size_t>(kind);
    texts[index] = std::move(RemovingPlacements(where, then, locked)[index]);
  }
  return texts;
}

}  // namespace kb::repository
