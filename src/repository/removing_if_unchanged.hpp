// The deletion of a record (an item or a location) together with the
// placements it holds, made only while the record is still as it was read.
#pragma once

#include <string>
#include <string_view>

#include "repository/record_statements.hpp"
#include "repository/stock_ledger.hpp"

namespace kb::repository {

// The record is locked first, and only when it still holds the values read
// ($5 on, AddUnchangedArguments after the id, the organization and the
// acting user); the placements whose `holder` column names it and the record
// itself are removed only when it was locked, so a change that came between
// leaves both in place. A concurrent change is waited for and the row read
// again by the lock, as for any row lock.
template <class Record>
std::string RemovingIfUnchanged(std::string_view table, std::string_view holder) {
  std::string locked = "locked AS MATERIALIZED (SELECT id FROM ";
  locked.append(table).append(" WHERE id = $1 AND organization_id = $2 AND ");
  locked.append(UnchangedCondition<Record>(2, 5)).append(" FOR UPDATE)");
  std::string where(holder);
  where.append(" = $1 AND organization_id = $2 AND EXISTS (SELECT FROM locked)");
  std::string then = "DELETE FROM ";
  then.append(table).append(" WHERE id = (SELECT id FROM locked) AND organization_id = $2");
  return RemovingPlacements(where, then, locked);
}

}  // namespace kb::repository
