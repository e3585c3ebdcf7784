// The import store. A batch travels as one JSON array of row objects in the
// stored records' own text forms (ArgumentsOf), which
// json_populate_recordset turns into rows of the table's own types: one
// parameter and one statement for thousands of rows, and no column type
// written twice.
#include "repository/import_repository.hpp"

#include <string>
#include <string_view>

#include "json/string.hpp"
#include "repository/record_statements.hpp"
#include "repository/rows.hpp"
#include "repository/stock_ledger.hpp"
#include "repository/store_steps.hpp"

namespace kb::repository {

namespace {

using boost::asio::awaitable;

// A record's column names, from its column list.
template <class Record>
const std::vector<std::string>& ColumnNames() {
  // Split once per record type, on first use; the static keeps the returned reference valid for
  // the rest of the program.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> split;
    const std::string list = ColumnsOf<Record>();
    // The separator is exactly a comma and a space. For "id, name" the first pass takes 0 to 2 and
    // moves to 4; the second finds no separator, takes 4 to 8 and sets at to 10, which ends the
    // loop.
    for (std::size_t at = 0; at < list.size();) {
      std::size_t end = list.find(", ", at);
      if (end == std::string::npos) end = list.size();
      split.push_back(list.substr(at, end - at));
      at = end + 2;
    }
    return split;
  }();
  return names;
}

// [{"id": "...", ...}, ...]: each record's columns as InsertOf binds them.
template <class Record>
std::string RowsJson(std::span<const Record> records) {
  // Names and values are paired by index alone, so ArgumentsOf must give its values in the order
  // of ColumnsOf.
  const auto& names = ColumnNames<Record>();
  std::string out = "[";
  for (const Record& record : records) {
    // The opening bracket is one character, so a longer text means a record precedes this one. No
    // records give "[]", which the server turns into no rows.
    if (out.size() > 1) out += ',';
    out += '{';
    const Arguments args = ArgumentsOf(record);
    const auto params = args.Params();
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) out += ',';
      json::AppendString(out, names[i]);
      out += ':';
      // Each present value is written as a JSON string, numbers too: a quantity of 5 becomes "5",
      // and the server parses it by the column's type. An absent value must be the bare null,
      // since a quoted one would arrive as text.
      if (params[i]) {
        json::AppendString(out, *params[i]);
      } else {
        out += "null";
      }
    }
    out += '}';
  }
  out += ']';
  return out;
}

// "{id,id,...}": an array of identifiers as the server reads uuid[].
std::string IdArray(std::span<const Uuid> ids) {
  // No ids give "{}", which matches nothing under ANY. The elements need no quoting, as a UUID's
  // text has no comma, brace or quote.
  std::string out = "{";
  for (const Uuid& id : ids) {
    if (out.size() > 1) out += ',';
    const Uuid::Text text = id.ToChars();
    out.append(text.data(), text.size());
  }
  out += '}';
  return out;
}

// The batch's rows as a relation named r.
std::string BatchRows(std::string_view table, int placeholder) {
  // NULL::table supplies only the row type that names and types the columns. The table name is
  // pasted into the SQL as it is, so it must be a fixed name from this code and never input.
  return "json_populate_recordset(NULL::" + std::string(table) + ", $" +
         std::to_string(placeholder) + "::json) r";
}

// Gives "INSERT INTO items (id, ...) SELECT r.id, ... FROM json_populate_recordset(NULL::items,
// $1::json) r". Both lists come from ColumnsOf, so their positions agree; a table column outside
// the record is not named and takes its default.
template <class Record>
std::string InsertBatch(std::string_view table) {
  const std::string columns = ColumnsOf<Record>();
  return "INSERT INTO " + std::string(table) + " (" + columns + ") SELECT " +
         ColumnsOf<Record>("r.") + " FROM " + BatchRows(table, 1);
}

// Every column but the id, the organization and the creation time, as the
// single-record update changes them; RETURNING the ids changed.
template <class Record>
std::string UpdateBatch(std::string_view table) {
  std::string sql = "UPDATE " + std::string(table) + " t SET ";
  bool first = true;
  for (const std::string& name : ColumnNames<Record>()) {
    // These columns identify the row or record its creation, so the batch's values for them are
    // never written.
    if (name == "id" || name == "organization_id" || name == "created_at") continue;
    // A flag rather than the loop position decides the comma, because skipped columns would
    // otherwise leave one right after SET.
    if (!first) sql += ", ";
    first = false;
    sql.append(name).append(" = r.").append(name);
  }
  // Matching the organization as well as the id leaves another organization's row untouched and
  // its id out of the answer. An id should occur once in a batch: when two rows of r match one
  // record, the server applies only one of them and does not say which.
  sql += " FROM " + BatchRows(table, 1) +
         " WHERE t.id = r.id AND t.organization_id = r.organization_id RETURNING t.id";
  return sql;
}

// The placements' statements, by the kind of actor; the actor's values
// follow $1. The rows go into the table in item and location order, which
// keeps the inserts into the indexes that lead with them close together
// (scripts/bench/import_speed.py), and their entries into the ledger in the
// file's order, the order the history shows them in.
ByActor PlaceBatch() {
  ByActor texts;
  const std::string columns = ColumnsOf<models::ItemPlacement>();
  for (const ActorKind kind : {ActorKind::User, ActorKind::ApiKey}) {
    // WITH ORDINALITY numbers the rows in the order of the JSON array. The insert sorts them
    // differently and returns only ids, so the ledger part joins back to r for the values and
    // sorts by ordinality to restore the file's order. The actor's placeholders start at 2 because
    // $1 is the batch.
    texts[static_cast<std::size_t>(kind)] =
        "WITH r AS (SELECT * FROM json_populate_recordset(NULL::item_placements, $1::json) WITH "
        "ORDINALITY), placed AS (INSERT INTO item_placements (" +
        columns + ") SELECT " + ColumnsOf<models::ItemPlacement>("r.") +
        " FROM r ORDER BY r.item_id, r.location_id RETURNING id) " + RecordMovements(kind) +
        "SELECT r.organization_id, r.id, r.item_id, 'placed', NULL, r.location_id, NULL, "
        "r.quantity, " +
        ActorValues(kind, 2) + " FROM placed JOIN r ON r.id = placed.id ORDER BY r.ordinality";
  }
  return texts;
}

// One kind of change of the batch's placements that differ in `column`,
// locked first so each entry's "before" is what the change replaced. The
// statement answers the ids of the placements found.
ByActor ChangeBatch(std::string_view column, std::string_view recorded) {
  ByActor texts;
  for (const ActorKind kind : {ActorKind::User, ActorKind::ApiKey}) {
    // MATERIALIZED has old computed once, as a step of its own. Locking in id order makes
    // overlapping batches take their shared rows in the same order, so they wait for each other
    // instead of deadlocking.
    std::string sql = "WITH r AS (SELECT * FROM " + BatchRows("item_placements", 1) +
                      "), old AS MATERIALIZED (SELECT p.id, p.location_id, p.quantity FROM "
                      "item_placements p JOIN r ON p.id = r.id AND p.organization_id = "
                      "r.organization_id ORDER BY p.id FOR UPDATE OF p), changed AS (UPDATE "
                      "item_placements p SET ";
    sql.append(column).append(" = r.").append(column);
    sql.append(
        " FROM r JOIN old ON old.id = r.id WHERE p.id = r.id AND p.organization_id = "
        "r.organization_id AND p.");
    // A placement that already has the batch's value is neither updated nor given a ledger entry.
    // A NULL on either side also counts as no change, since <> is then not true.
    sql.append(column).append(" <> r.").append(column);
    // After the update p holds the new values, so the ones before it can only come from old.
    sql.append(
        " RETURNING p.id, p.organization_id, p.item_id, old.location_id AS from_location_id, "
        "p.location_id AS to_location_id, old.quantity AS quantity_before, p.quantity AS "
        "quantity_after), recorded AS (");
    sql.append(RecordMovements(kind)).append(recorded).append(ActorValues(kind, 2));
    // The server runs the recording insert to its end though nothing reads from it. Selecting from
    // old rather than changed also answers the placements that were found but already had the
    // value: a stored quantity of 5 re-counted as 5 gives its id and no entry.
    sql.append(" FROM changed) SELECT id FROM old");
    texts[static_cast<std::size_t>(kind)] = std::move(sql);
  }
  return texts;
}

// The texts depend only on the record types and the actor kinds, so they are built once per
// repository and reused by each call.
struct Statements {
  std::string createItems = InsertBatch<models::Item>("items");
  std::string createLocations = InsertBatch<models::StorageLocation>("storage_locations");
  ByActor place = PlaceBatch();
  std::string updateItems = UpdateBatch<models::Item>("items");
  std::string updateLocations = UpdateBatch<models::StorageLocation>("storage_locations");
  // Touches parent_id alone; a row with a null parent clears it. Without RETURNING, a location
  // that is not found passes unnoticed.
  std::string setParents = "UPDATE storage_locations t SET parent_id = r.parent_id FROM " +
                           BatchRows("storage_locations", 1) +
                           " WHERE t.id = r.id AND t.organization_id = r.organization_id";
  // The fragment ends in a comma because ChangeBatch appends the actor's values to it. Only the
  // location is set here, so both quantities of the entry are equal.
  ByActor move = ChangeBatch("location_id",
                             "SELECT organization_id, id, item_id, 'moved', from_location_id, "
                             "to_location_id, quantity_before, quantity_after, ");
  // The location is given twice, as origin and destination, because a re-count leaves the
  // placement where it is.
  ByActor recount = ChangeBatch("quantity",
                                "SELECT organization_id, id, item_id, 'recounted', "
                                "from_location_id, from_location_id, quantity_before, "
                                "quantity_after, ");
  // The NULL gives this text the same two columns as the placements' one, so Existing can read all
  // three alike.
  std::string existingItems =
      "SELECT id, NULL FROM items WHERE organization_id = $1 AND id = ANY($2::uuid[])";
  std::string existingLocations =
      "SELECT id, NULL FROM storage_locations WHERE organization_id = $1 AND id = ANY($2::uuid[])";
  std::string existingPlacements =
      "SELECT id, item_id FROM item_placements WHERE organization_id = $1 AND id = "
      "ANY($2::uuid[])";
};

// The first column of every row as ids.
Result<std::vector<Uuid>> ReadIds(const database::QueryResult& result, std::string_view failure) {
  // One unreadable id fails the whole list, so a caller never takes a partial list for a complete
  // one.
  std::vector<Uuid> ids;
  ids.reserve(static_cast<std::size_t>(result.Rows()));
  for (int row = 0; row < result.Rows(); ++row) {
    auto id = ReadColumn<Uuid>(result, row, 0);
    if (!id) return Fail(Wrap(failure, id.error()));
    ids.push_back(*id);
  }
  return ids;
}

class importRepository final : public ImportRepository {
 public:
  explicit importRepository(std::shared_ptr<database::Handle> db) : db_(std::move(db)) {}

  awaitable<Result<std::unique_ptr<database::Transaction>>> Begin(Context ctx) override {
    auto tx = co_await db_->Begin(ctx);
    if (!tx) co_return Fail(Wrap("failed to begin import", tx.error()));
    co_return std::move(*tx);
  }

  awaitable<Result<std::vector<std::pair<Uuid, Uuid>>>> Existing(
      Context ctx, database::Transaction& tx, ImportTable table, Uuid organizationID,
      std::span<const Uuid> ids) override {
    constexpr std::string_view kFailure = "failed to look up imported ids";
    const std::string& sql = table == ImportTable::Items       ? sql_.existingItems
                             : table == ImportTable::Locations ? sql_.existingLocations
                                                               : sql_.existingPlacements;
    // The rows come in no set order, and an id given twice is answered once, so callers must match
    // the pairs by id and not by position.
    auto result =
        co_await RunStatement(tx, ctx, sql, Arguments(organizationID, IdArray(ids)), kFailure);
    if (!result) co_return Fail(std::move(result.error()));
    std::vector<std::pair<Uuid, Uuid>> found;
    found.reserve(static_cast<std::size_t>(result->Rows()));
    for (int row = 0; row < result->Rows(); ++row) {
      auto id = ReadColumn<Uuid>(*result, row, 0);
      if (!id) co_return Fail(Wrap(kFailure, id.error()));
      // Stays the nil id when the second column is NULL, as it is for items and locations.
      Uuid item;
      if (!result->IsNull(row, 1)) {
        auto placed = ReadColumn<Uuid>(*result, row, 1);
        if (!placed) co_return Fail(Wrap(kFailure, placed.error()));
        item = *placed;
      }
      found.emplace_back(*id, item);
    }
    co_return found;
  }

  awaitable<Result<void>> CreateItems(Context ctx, database::Transaction& tx,
                                      std::span<const models::Item> items) override {
    co_return co_await Execute(tx, ctx, sql_.createItems, Arguments(RowsJson(items)),
                               "failed to import items");
  }

  awaitable<Result<void>> CreateLocations(
      Context ctx, database::Transaction& tx,
      std::span<const models::StorageLocation> locations) override {
    co_return co_await Execute(tx, ctx, sql_.createLocations, Arguments(RowsJson(locations)),
                               "failed to import locations");
  }

  awaitable<Result<void>> PlaceItems(Context ctx, database::Transaction& tx,
                                     std::span<const models::ItemPlacement> placements,
                                     models::Actor actor) override {
    // The rows must be added first: they are $1, and the actor's values follow from $2.
    Arguments args(RowsJson(placements));
    AddActor(args, actor);
    // The text is chosen by the same actor whose values were bound, which keeps placeholders and
    // arguments in step.
    co_return co_await Execute(tx, ctx, For(sql_.place, actor), std::move(args),
                               "failed to import placements");
  }

  awaitable<Result<std::vector<Uuid>>> UpdateItems(Context ctx, database::Transaction& tx,
                                                   std::span<const models::Item> items) override {
    co_return co_await Changed(ctx, tx, sql_.updateItems, Arguments(RowsJson(items)),
                               "failed to import items");
  }

  awaitable<Result<std::vector<Uuid>>> UpdateLocations(
      Context ctx, database::Transaction& tx,
      std::span<const models::StorageLocation> locations) override {
    co_return co_await Changed(ctx, tx, sql_.updateLocations, Arguments(RowsJson(locations)),
                               "failed to import locations");
  }

  awaitable<Result<void>> SetParents(Context ctx, database::Transaction& tx,
                                     std::span<const models::StorageLocation> locations) override {
    co_return co_await Execute(tx, ctx, sql_.setParents, Arguments(RowsJson(locations)),
                               "failed to import locations");
  }

  awaitable<Result<std::vector<Uuid>>> ChangePlacements(
      Context ctx, database::Transaction& tx, std::span<const models::ItemPlacement> placements,
      models::Actor actor) override {
    constexpr std::string_view kFailure = "failed to import placements";
    // Serialized once, as both statements below read the same batch.
    const std::string rows = RowsJson(placements);
    Arguments moves(rows);
    AddActor(moves, actor);
    // Moving comes first, so the re-count sees the new location. A placement of 5 at A that the
    // batch puts at B with 7 gets a "moved" entry from A to B with 5 and 5, then a "recounted"
    // entry at B from 5 to 7.
    auto moved = co_await Changed(ctx, tx, For(sql_.move, actor), std::move(moves), kFailure);
    if (!moved) co_return moved;
    Arguments recounts(rows);
    AddActor(recounts, actor);
    // The ids from the move can be dropped: this statement looks up the same placements, still
    // locked by tx, and answers each one found, whether or not its quantity differs. If it fails,
    // the moves are already made in tx, and only rolling back undoes them.
    co_return co_await Changed(ctx, tx, For(sql_.recount, actor), std::move(recounts), kFailure);
  }

 private:
  awaitable<Result<std::vector<Uuid>>> Changed(Context ctx, database::Transaction& tx,
                                               std::string_view sql, Arguments args,
                                               std::string_view failure) {
    auto result = co_await RunStatement(tx, ctx, sql, std::move(args), failure);
    if (!result) co_return Fail(std::move(result.error()));
    // The statement has run by now, so a failure to read the ids leaves its changes in tx for the
    // caller to roll back.
    co_return ReadIds(*result, failure);
  }

  std::shared_ptr<database::Handle> db_;
  const Statements sql_;
};

}  // namespace

std::shared_ptr<ImportRepository> NewImportRepository(std::shared_ptr<database::Handle> db) {
  return std::make_shared<importRepository>(std::move(db));
}

}  // namespace kb::repository
