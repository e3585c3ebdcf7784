// Which statement texts are taken as possibly waiting on row locks.
#include "database/row_locks.hpp"

#include <gtest/gtest.h>

namespace kb::database {
namespace {

// Words count in either case and inside a WITH, but only whole and unquoted: "updated_at",
// "deleted" and the literal 'UPDATE' do not match. A plain INSERT is false, while one with DO
// UPDATE is true.
TEST(RowLocksTest, FindsTheWordsThatTakeRowLocks) {
  const struct {
    const char* sql;
    bool waits;
  } cases[] = {
      {"UPDATE items SET name = $1 WHERE id = $2", true},
      {"delete from items where id = $1", true},
      {"WITH gone AS (DELETE FROM item_placements WHERE location_id = $1 RETURNING item_id) "
       "SELECT count(*) FROM gone",
       true},
      {"SELECT id FROM items WHERE id = $1 FOR UPDATE", true},
      {"SELECT id FROM items WHERE id = $1 FOR NO KEY UPDATE", true},
      {"SELECT id FROM items WHERE id = $1 FOR KEY SHARE", true},
      {"INSERT INTO counts VALUES ($1) ON CONFLICT (id) DO UPDATE SET n = counts.n + 1", true},
      {"SELECT id, updated_at FROM items WHERE id = $1", false},
      {"SELECT 'UPDATE' AS word, \"delete\" FROM items", false},
      {"INSERT INTO items (id, name) VALUES ($1, $2)", false},
      {"SELECT shared_with, deleted FROM items", false},
      {"", false},
  };
  // One object serves all the cases, so a class remembered for one text must not leak into
  // another.
  RowLockClasses classes;
  for (const auto& c : cases) {
    // The direct call gives the reference answer; the loop then asks twice, first with a text new
    // to the object, then with one it has already met.
    EXPECT_EQ(MayWaitOnRowLocks(c.sql), c.waits) << c.sql;
    // Remembered, the text keeps its class.
    for (int call = 0; call < 2; ++call) EXPECT_EQ(classes.MayWait(c.sql), c.waits) << c.sql;
  }
}

}  // namespace
}  // namespace kb::database
