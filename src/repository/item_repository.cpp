// The item store over the shared database handle, with the item search.
#include "repository/item_repository.hpp"

#include <array>
#include <string>
#include <string_view>

#include "repository/list_parts.hpp"
#include "repository/record_statements.hpp"
#include "repository/removing_if_unchanged.hpp"
#include "repository/stock_ledger.hpp"
#include "repository/store_steps.hpp"

namespace kb::repository {

namespace {

constexpr std::string_view kNotFound = "item not found";

// Lists are ordered by name, then id (ByNameOrder, list_parts.hpp).

constexpr std::string_view kScanFailure = "failed to scan item";

// The search statements for one combination of filters: the base statement,
// the text condition with one parameter serving both columns, the category
// condition, then the part's order (its limit and key bound after the
// filters). Filter texts are only ever bound.
PartStatements SearchStatements(bool byText, bool byCategory) {
  std::string sql = SelectOf<models::Item>("items", "WHERE organization_id = $1");
  int next = 2;
  if (byText) {
    const std::string n = std::to_string(next++);
    sql.append(" AND (name ILIKE $").append(n).append(" OR description ILIKE $").append(n);
    sql += ')';
  }
  if (byCategory) sql.append(" AND category = $").append(std::to_string(next++));
  return {sql + ByNameOrder(next), sql + AfterName(next + 1) + ByNameOrder(next)};
}

// The store's texts, composed once.
struct Statements {
  std::string insert = InsertOf<models::Item>("items");
  std::string byID = SelectOf<models::Item>("items", "WHERE id = $1 AND organization_id = $2");
  PartStatements part{
      SelectOf<models::Item>("items", "WHERE organization_id = $1").append(ByNameOrder(2)),
      SelectOf<models::Item>("items", "WHERE organization_id = $1")
          .append(AfterName(3))
          .append(ByNameOrder(2))};
  std::string update = UpdateOf<models::Item>("items", 2);
  // The item's placements go with it, each recorded as removed.
  ByActor remove = RemovingPlacements("item_id = $1 AND organization_id = $2",
                                      "DELETE FROM items WHERE id = $1 AND organization_id = $2");
  std::string updateIfUnchanged = UpdateIfUnchangedOf<models::Item>("items", 2);
  ByActor removeIfUnchanged = RemovingIfUnchanged<models::Item>("items", "item_id");
  // Indexed by text filter (1) and category (2).
  std::array<PartStatements, 4> searches{SearchStatements(false, false),
                                         SearchStatements(true, false),
                                         SearchStatements(false, true),
                                         SearchStatements(true, true)};
};

class itemRepository final : public ItemRepository {
 public:
  explicit itemRepository(std::shared_ptr<database::Handle> db) : db_(std::move(db)) {}

  boost::asio::awaitable<Result<void>> Create(Context ctx, const models::Item& item) override {
    co_return co_await Execute(*db_, ctx, sql_.insert, ArgumentsOf(item), "failed to create item");
  }

  boost::asio::awaitable<Result<models::Item>> GetByID(Context ctx, Uuid id,
                                                       Uuid organizationID) override {
    co_return co_await GetOneRecord<models::Item>(*db_, ctx, sql_.byID,
                                                  Arguments(id, organizationID),
                                                  "failed to get item", kNotFound);
  }

  boost::asio::awaitable<Result<models::Part<models::Item, models::NameKey>>>
  GetByOrganization(Context ctx, Uuid organizationID, std::optional<models::NameKey> after,
                    std::int64_t limit) override {
    co_return co_await GetPart<models::Item>(*db_, ctx, sql_.part, Arguments(organizationID),
                                             std::move(after), limit, "failed to query items",
                                             kScanFailure);
  }

  boost::asio::awaitable<Result<void>> Update(Context ctx, const models::Item& item) override {
    co_return co_await ChangeOneRow(*db_, ctx, sql_.update, ChangeArgumentsOf(item),
                                    "failed to update item", kNotFound);
  }

  boost::asio::awaitable<Result<void>> Delete(Context ctx, Uuid id, Uuid organizationID,
                                              models::Actor actor) override {
    Arguments args(id, organizationID);
    AddActor(args, actor);
    co_return co_await ChangeOneRow(*db_, ctx, For(sql_.remove, actor), std::move(args),
                                    "failed to delete item", kNotFound);
  }

  boost::asio::awaitable<Result<void>> UpdateIfUnchanged(Context ctx, const models::Item& changed,
                                                         const models::Item& seen) override {
    auto args = ChangeArgumentsOf(changed);
    AddUnchangedArguments(args, seen, 2);
    co_return co_await ChangeOneRow(*db_, ctx, sql_.updateIfUnchanged, std::move(args),
                                    "failed to update item", kNotFound);
  }

  boost::asio::awaitable<Result<void>> DeleteIfUnchanged(Context ctx, const models::Item& seen,
                                                         models::Actor actor) override {
    Arguments args(seen.ID, seen.OrganizationID);
    AddActor(args, actor);
    AddUnchangedArguments(args, seen, 2);
    co_return co_await ChangeOneRow(*db_, ctx, For(sql_.removeIfUnchanged, actor), std::move(args),
                                    "failed to delete item", kNotFound);
  }

  boost::asio::awaitable<Result<models::Part<models::Item, models::NameKey>>> Search(
      Context ctx, Uuid organizationID, std::string query, std::string category,
      std::optional<models::NameKey> after, std::int64_t limit) override {
    Arguments args(organizationID);
    if (!query.empty()) args.Add(ContainsPattern(query));
    if (!category.empty()) args.Add(category);
    const PartStatements& sql =
        sql_.searches[(query.empty() ? 0 : 1) + (category.empty() ? 0 : 2)];
    // Prepared once per connection like the other texts: a plan that reads
    // the organization's items and tests the pattern on each is right for
    // any pattern, so a generic plan cannot go wrong here. Run on the
    // handle's search session.
    co_return co_await GetPart<models::Item>(db_->Searches(), ctx, sql, std::move(args),
                                             std::move(after), limit, "failed to search items",
                                             kScanFailure);
  }

 private:
  std::shared_ptr<database::Handle> db_;
  const Statements sql_;
};

}  // namespace

std::shared_ptr<ItemRepository> NewItemRepository(std::shared_ptr<database::Handle> db) {
  return std::make_shared<itemRepository>(std::move(db));
}

}  // namespace kb::repository
