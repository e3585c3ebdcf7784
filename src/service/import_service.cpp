// The import service over the import store.
#include "service/import_service.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "common/timestamp.hpp"
#include "database/handle.hpp"
#include "logger/logger.hpp"
#include "repository/import_repository.hpp"
#include "service/logged.hpp"

namespace kb::service {

namespace {

using boost::asio::awaitable;
using repository::ImportTable;

// Imports items, locations and placements batch by batch inside one store transaction.
// importService opens the transaction and hands it to an openImport, whose Add overloads look up
// the ids in the rows, split the rows into creates and updates, and write them. State carries over
// between batches: stopped_, which once set keeps later batches from writing, the counts, and the
// location ids that tie the file's ids to generated ones. Finish comes last: it sets parents still
// open and commits, or drops the transaction after a stop or in a dry run.
struct UuidHash {
  std::size_t operator()(const Uuid& id) const {
    const Uuid::Text text = id.ToChars();
    return std::hash<std::string_view>()(std::string_view(text.data(), text.size()));
  }
};
using IdSet = std::unordered_set<Uuid, UuidHash>;

// The distinct ids that rows give through member.
template <class Rows, class Member>
std::vector<Uuid> Distinct(const Rows& rows, Member member) {
  // Keeps the order of first appearance and skips rows without an id: A, none, B, A gives A, B.
  std::vector<Uuid> ids;
  IdSet seen;
  for (const auto& row : rows) {
    const std::optional<Uuid> id = member(row);
    if (id && seen.insert(*id).second) ids.push_back(*id);
  }
  return ids;
}

class openImport final : public Import {
 public:
  openImport(std::shared_ptr<repository::ImportRepository> repo,
             std::unique_ptr<database::Transaction> tx, Uuid orgID, models::Actor actor,
             bool dryRun, logger::Logger& log)
      : repo_(std::move(repo)),
        tx_(std::move(tx)),
        orgID_(orgID),
        actor_(std::move(actor)),
        dryRun_(dryRun),
        log_(log) {}

  // An id that Known does not find in the organization is no problem here: the row becomes a
  // create under a fresh id, and the file's id is dropped.
  awaitable<Result<std::vector<RowProblem>>> Add(
      Context ctx, std::vector<ImportRow<models::CreateItemRequest>> rows, bool write) override {
    auto known = co_await Known(ctx, ImportTable::Items, rows);
    if (!known) co_return Fail(std::move(known.error()));
    std::vector<RowProblem> problems;
    std::vector<models::Item> creates, updates;
    std::vector<std::int64_t> updateRows;
    for (auto& row : rows) {
      const bool update = row.id && known->contains(*row.id);
      models::Item item{
          .ID = update ? *row.id : Uuid::NewV4(),
          .OrganizationID = orgID_,
          .Name = std::move(row.request.Name),
          .Description = std::move(row.request.Description),
          .Category = std::move(row.request.Category),
          .CreatedAt = Timestamp::Now(),
      };
      // updateRows runs parallel to updates, so that Vanished can turn a position in updates back
      // into a row number. Push to both or to neither.
      if (update) updateRows.push_back(row.row);
      (update ? updates : creates).push_back(std::move(item));
    }
    co_return co_await Write(ctx, std::move(problems), write, creates, updates, updateRows,
                             &repository::ImportRepository::CreateItems,
                             &repository::ImportRepository::UpdateItems, "item");
  }

  awaitable<Result<std::vector<RowProblem>>> Add(
      Context ctx, std::vector<ImportRow<models::CreateLocationRequest>> rows,
      bool write) override {
    auto known = co_await Known(ctx, ImportTable::Locations, rows);
    if (!known) co_return Fail(std::move(known.error()));
    std::vector<RowProblem> problems;
    std::vector<models::StorageLocation> creates, updates;
    std::vector<std::int64_t> updateRows;
    for (auto& row : rows) {
      // Asked before the location is built, because the answer decides both its id and whether the
      // file's id must be entered in created_.
      const bool update = row.id && known->contains(*row.id);
      models::StorageLocation location{
          .ID = update ? *row.id : Uuid::NewV4(),
          .OrganizationID = orgID_,
          .ParentID = row.request.ParentID,
          .Name = std::move(row.request.Name),
          .Address = std::move(row.request.Address),
          .Type = std::move(row.request.Type),
          .Coordinates = std::move(row.request.Coordinates),
          .CreatedAt = Timestamp::Now(),
      };
      // The file's id of a new location names it for the parent_id of the
      // file's other rows, before or after it.
      if (row.id && !update) created_[*row.id] = location.ID;
      if (location.ParentID) {
        // Say the file gives id X to a new location that is stored as N. A later row with
        // parent_id X finds X in created_ and is written with parent N, even when it comes in a
        // later batch.
        if (const auto named = created_.find(*location.ParentID); named != created_.end()) {
          location.ParentID = named->second;
        } else {
          // Either the parent is a location from outside this file or its row has not come yet;
          // that can't be told apart now. The pair is kept and Finish looks again once the rows
          // are in.
          children_.push_back({location.ID, *location.ParentID});
        }
      }
      if (update) updateRows.push_back(row.row);
      (update ? updates : creates).push_back(std::move(location));
    }
    co_return co_await Write(ctx, std::move(problems), write, creates, updates, updateRows,
                             &repository::ImportRepository::CreateLocations,
                             &repository::ImportRepository::UpdateLocations, "location");
  }

  awaitable<Result<std::vector<RowProblem>>> Add(
      Context ctx, std::vector<ImportRow<models::PlaceItemRequest>> rows, bool write) override {
    // The placements the rows name, with the item each places; then the
    // items and locations they name.
    auto placements = co_await Lookup(ctx, ImportTable::Placements,
                                      Distinct(rows, [](const auto& row) { return row.id; }));
    // A failed lookup ends the call with the store's error; it is not reported as a row problem,
    // since it says nothing about the row.
    if (!placements) co_return Fail(std::move(placements.error()));
    auto items = co_await Lookup(ctx, ImportTable::Items, Distinct(rows, [](const auto& row) {
                                   return std::optional(row.request.ItemID);
                                 }));
    if (!items) co_return Fail(std::move(items.error()));
    auto locations = co_await Lookup(
        ctx, ImportTable::Locations,
        Distinct(rows, [](const auto& row) { return std::optional(row.request.LocationID); }));
    if (!locations) co_return Fail(std::move(locations.error()));
    IdSet knownItems, knownLocations;
    for (const auto& [id, _] : *items) knownItems.insert(id);
    for (const auto& [id, _] : *locations) knownLocations.insert(id);
    // Maps a placement's id to the item it places, which is the second half of the pairs Lookup
    // gives for placements.
    std::unordered_map<Uuid, Uuid, UuidHash> placedItem(placements->begin(), placements->end());

    std::vector<RowProblem> problems;
    std::vector<models::ItemPlacement> creates, updates;
    std::vector<std::int64_t> updateRows;
    for (auto& row : rows) {
      // Remembering the size lets one row report several problems, such as an unknown item and an
      // unknown location, and still be recognised below as a bad row.
      const std::size_t before = problems.size();
      if (!knownItems.contains(row.request.ItemID)) {
        problems.push_back({row.row, "item_id", "item not found"});
      }
      if (!knownLocations.contains(row.request.LocationID)) {
        problems.push_back({row.row, "location_id", "location not found"});
      }
      // A row without an id takes the end iterator, the same as an id that was not found, so both
      // become creates.
      const auto found = row.id ? placedItem.find(*row.id) : placedItem.end();
      const bool update = found != placedItem.end();
      // An update may move a placement to another location or change its quantity, but not turn it
      // into a placement of another item.
      if (update && found->second != row.request.ItemID) {
        problems.push_back({row.row, "item_id", "a placement keeps its item"});
      }
      // Skipped rows reach neither creates nor updates, so they are not counted either.
      if (problems.size() != before) continue;
      models::ItemPlacement placement{
          .ID = update ? *row.id : Uuid::NewV4(),
          .OrganizationID = orgID_,
          .ItemID = row.request.ItemID,
          .LocationID = row.request.LocationID,
          .Quantity = row.request.Quantity,
          .CreatedAt = Timestamp::Now(),
      };
      if (update) updateRows.push_back(row.row);
      (update ? updates : creates).push_back(std::move(placement));
    }
    // One bad row holds back the good rows of its batch as well, and stopped_ is never cleared, so
    // the batches after it are checked but not written.
    if (!problems.empty() || !write) stopped_ = true;
    if (Writing()) {
      auto placed = co_await repo_->PlaceItems(ctx, *tx_, creates, actor_);
      if (!placed) co_return Fail(Logged(log_, std::move(placed), "Failed to import: ").error());
      auto changed = co_await repo_->ChangePlacements(ctx, *tx_, updates, actor_);
      if (!changed) co_return Fail(Logged(log_, std::move(changed), "Failed to import: ").error());
      Vanished(*changed, updates, updateRows, "placement", problems);
      if (!problems.empty()) stopped_ = true;
    }
    // Counted whether or not anything was written, which is what gives a dry run its numbers.
    Count(creates.size(), updates.size());
    co_return problems;
  }

  awaitable<Result<ImportCounts>> Finish(Context ctx) override {
    if (dryRun_ || stopped_) {
      // Destroying the transaction uncommitted is what rolls it back. tx_ is null from here on, so
      // no Add may follow.
      tx_.reset();
      co_return counts_;
    }
    // The children written before the row that created their parent.
    std::vector<models::StorageLocation> adopted;
    for (const auto& [child, parent] : children_) {
      // A parent that is still not in created_ was not made by this import; that child keeps the
      // parent_id it was written with.
      if (const auto named = created_.find(parent); named != created_.end()) {
        // Just the id, the organization and the parent are filled in. The other fields hold
        // defaults and must not be written over the stored location.
        models::StorageLocation location;
        location.ID = child;
        location.OrganizationID = orgID_;
        location.ParentID = named->second;
        adopted.push_back(std::move(location));
      }
    }
    if (!adopted.empty()) {
      auto set = co_await repo_->SetParents(ctx, *tx_, adopted);
      if (!set) co_return Fail(Logged(log_, std::move(set), "Failed to import: ").error());
    }
    // Parents are set before this, in the same transaction, so a failure there returns without a
    // commit and leaves none of the rows behind.
    auto committed = co_await tx_->Commit(ctx);
    if (!committed)
      co_return Fail(Logged(log_, std::move(committed), "Failed to import: ").error());
    log_.Info("Import committed for organization: ", orgID_, " created: ", counts_.created,
              " updated: ", counts_.updated);
    co_return counts_;
  }

 private:
  // Read it anew before writing: an Add can set stopped_ halfway through its own run.
  bool Writing() const { return !dryRun_ && !stopped_; }

  void Count(std::size_t created, std::size_t updated) {
    counts_.created += static_cast<std::int64_t>(created);
    counts_.updated += static_cast<std::int64_t>(updated);
  }

  awaitable<Result<std::vector<std::pair<Uuid, Uuid>>>> Lookup(Context ctx, ImportTable table,
                                                               std::vector<Uuid> ids) {
    // Starts as a successful empty list, so a batch that names no ids gets an empty answer without
    // a trip to the store.
    Result<std::vector<std::pair<Uuid, Uuid>>> found{std::in_place};
    if (!ids.empty()) {
      found = Logged(log_, co_await repo_->Existing(ctx, *tx_, table, orgID_, ids),
                     "Failed to import: ");
    }
    co_return found;
  }

  // The ids the rows give that name a record of table in the organization.
  template <class Rows>
  awaitable<Result<IdSet>> Known(Context ctx, ImportTable table, const Rows& rows) {
    // For items and locations the id alone matters, so the second half of each pair is ignored
    // below.
    auto found =
        co_await Lookup(ctx, table, Distinct(rows, [](const auto& row) { return row.id; }));
    if (!found) co_return Fail(std::move(found.error()));
    IdSet known;
    for (const auto& [id, _] : *found) known.insert(id);
    co_return known;
  }

  // Updates that found no record had it removed since it was looked up.
  template <class Record>
  static void Vanished(const std::vector<Uuid>& changed, const std::vector<Record>& updates,
                       const std::vector<std::int64_t>& rows, std::string_view kind,
                       std::vector<RowProblem>& problems) {
    // Equal sizes are taken to mean that each update found its record, which spares building the
    // set in the usual case.
    if (changed.size() == updates.size()) return;
    const IdSet found(changed.begin(), changed.end());
    // With updates A, B, C from rows 4, 7, 9 and changed holding A and C, the one problem is
    // reported for row 7.
    for (std::size_t i = 0; i < updates.size(); ++i) {
      if (!found.contains(updates[i].ID)) {
        problems.push_back(
            {rows[i], "id", "no " + std::string(kind) + " with this id in the organization"});
      }
    }
  }

  // The shared end of the item and location imports. Create and Update are pointers to the
  // repository's member functions, so the stop, error and counting rules stand in one place for
  // both record types.
  template <class Record, class Create, class Update>
  awaitable<Result<std::vector<RowProblem>>> Write(Context ctx, std::vector<RowProblem> problems,
                                                   bool write, const std::vector<Record>& creates,
                                                   const std::vector<Record>& updates,
                                                   const std::vector<std::int64_t>& updateRows,
                                                   Create create, Update update,
                                                   std::string_view kind) {
    // The caller's write flag counts for more than this batch: a single false stops the import for
    // good, and Finish will then roll back.
    if (!problems.empty() || !write) stopped_ = true;
    if (Writing()) {
      if (!creates.empty()) {
        auto created = co_await ((*repo_).*create)(ctx, *tx_, creates);
        if (!created)
          co_return Fail(Logged(log_, std::move(created), "Failed to import: ").error());
      }
      if (!updates.empty()) {
        auto updated = co_await ((*repo_).*update)(ctx, *tx_, updates);
        if (!updated)
          co_return Fail(Logged(log_, std::move(updated), "Failed to import: ").error());
        Vanished(*updated, updates, updateRows, kind, problems);
        // The creates of this batch have already been sent by now. Setting stopped_ makes Finish
        // drop the transaction, which takes them back along with the earlier batches.
        if (!problems.empty()) stopped_ = true;
      }
    }
    Count(creates.size(), updates.size());
    co_return problems;
  }

  std::shared_ptr<repository::ImportRepository> repo_;
  // Lookups read through it too, so a dry run needs it just as much as a writing import.
  std::unique_ptr<database::Transaction> tx_;
  const Uuid orgID_;
  const models::Actor actor_;
  const bool dryRun_;
  // Refers to the logger that importService owns, so the service must outlive the imports it
  // opened.
  logger::Logger& log_;
  bool stopped_ = false;
  ImportCounts counts_;
  // New locations by the id the file gave them, and the locations whose
  // parent_id was not (yet) one of those: a location's own id and its parent's.
  std::unordered_map<Uuid, Uuid, UuidHash> created_;
  std::vector<std::pair<Uuid, Uuid>> children_;
};

class importService final : public ImportService {
 public:
  explicit importService(std::shared_ptr<repository::ImportRepository> importRepo)
      : importRepo_(std::move(importRepo)), logger_(logger::NewServiceLogger()) {}

  // The transaction is opened even for a dry run and passes into the Import, which shares the
  // repository with this service. If opening fails, no Import is made.
  awaitable<Result<std::unique_ptr<Import>>> Begin(Context ctx, Uuid orgID, models::Actor actor,
                                                   bool dryRun) override {
    logger_->Info("Importing for organization: ", orgID, dryRun ? " (dry run)" : "");
    auto tx = Logged(*logger_, co_await importRepo_->Begin(ctx), "Failed to import: ");
    if (!tx) co_return Fail(std::move(tx.error()));
    co_return std::make_unique<openImport>(importRepo_, std::move(*tx), orgID, std::move(actor),
                                           dryRun, *logger_);
  }

 private:
  std::shared_ptr<repository::ImportRepository> importRepo_;
  std::unique_ptr<logger::Logger> logger_;
};

}  // namespace

std::shared_ptr<ImportService> NewImportService(
    std::shared_ptr<repository::ImportRepository> importRepo) {
  return std::make_shared<importService>(std::move(importRepo));
}

}  // namespace kb::service
