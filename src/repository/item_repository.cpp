// The item store over the shared database handle, with the item search.
#include "repository/item_repository.hpp"

#include <array>
#include <string>
#include <string_view>

#include "repository/rows.hpp"
#include "repository/stock_ledger.hpp"
#include "repository/store_steps.hpp"

namespace kb::repository {

namespace {

constexpr std::string_view kNotFound = "item not found";

// Lists are ordered "left(name, 512), name": the same order as by name, in a
// form the name index (its key is the first 512 characters, so that a name
// of any length fits) can serve.

constexpr std::string_view kInsert =
    "INSERT INTO items (id, organization_id, name, description, category, created_at) "
    "VALUES ($1, $2, $3, $4, $5, $6)";
constexpr std::string_view kSelectByID =
    "SELECT id, organization_id, name, description, category, created_at FROM items "
    "WHERE id = $1 AND organization_id = $2";
constexpr std::string_view kSelectByOrganization =
    "SELECT id, organization_id, name, description, category, created_at FROM items "
    "WHERE organization_id = $1 ORDER BY left(name, 512), name";
constexpr std::string_view kUpdate =
    "UPDATE items SET name = $3, description = $4, category = $5 "
    "WHERE id = $1 AND organization_id = $2";
// The item's placements go with it, each recorded as removed.
const std::string& DeleteSql() {
  static const std::string sql =
      RemovingPlacements("item_id = $1 AND organization_id = $2",
                         "DELETE FROM items WHERE id = $1 AND organization_id = $2");
  return sql;
}

constexpr std::string_view kScanFailure = "failed to scan item";

// The search statement for one combination of filters: the base statement,
// the text condition with one parameter serving both columns, the category
// condition, the order. Filter texts are only ever bound.
std::string SearchStatement(bool byText, bool byCategory) {
  std::string sql =
      "SELECT id, organization_id, name, description, category, created_at FROM items "
      "WHERE organization_id = $1";
  int next = 2;
  if (byText) {
    const std::string n = std::to_string(next++);
    sql.append(" AND (name ILIKE $").append(n).append(" OR description ILIKE $").append(n);
    sql += ')';
  }
  if (byCategory) sql.append(" AND category = $").append(std::to_string(next));
  sql += " ORDER BY left(name, 512), name";
  return sql;
}

// The four texts, composed once; indexed by text filter (1) and category (2).
const std::array<std::string, 4>& SearchStatements() {
  static const std::array<std::string, 4> statements{
      SearchStatement(false, false), SearchStatement(true, false), SearchStatement(false, true),
      SearchStatement(true, true)};
  return statements;
}

// An item's columns as bound values, in column order from id to created_at:
// the INSERT binds all six, the UPDATE the first five.
class BoundItem {
 public:
  explicit BoundItem(const models::Item& item)
      : id_(item.ID.ToChars()),
        organization_(item.OrganizationID.ToChars()),
        createdAt_(item.CreatedAt.Format()),
        params_{IdParam(id_),     IdParam(organization_), item.Name,
                item.Description, item.Category,          createdAt_} {}
  BoundItem(const BoundItem&) = delete;
  BoundItem& operator=(const BoundItem&) = delete;

  std::span<const database::Param> Params(std::size_t count) const {
    return {params_.data(), count};
  }

 private:
  const Uuid::Text id_;
  const Uuid::Text organization_;
  const std::string createdAt_;
  const std::array<database::Param, 6> params_;
};

class itemRepository final : public ItemRepository {
 public:
  explicit itemRepository(std::shared_ptr<database::Handle> db) : db_(std::move(db)) {}

  boost::asio::awaitable<Result<void>> Create(Context ctx, const models::Item& item) override {
    const BoundItem bound(item);
    auto result =
        co_await RunStatement(*db_, ctx, kInsert, bound.Params(6), "failed to create item");
    if (!result) co_return Fail(std::move(result.error()));
    co_return Result<void>{};
  }

  boost::asio::awaitable<Result<models::Item>> GetByID(Context ctx, Uuid id,
                                                       Uuid organizationID) override {
    const auto idText = id.ToChars();
    const auto organization = organizationID.ToChars();
    const std::array<database::Param, 2> params{IdParam(idText), IdParam(organization)};
    constexpr std::string_view failure = "failed to get item";
    co_return co_await GetOneRow(
        *db_, ctx, kSelectByID, params, failure, kNotFound,
        [&](const database::QueryResult& result) { return ReadItem(result, 0, 0, failure); });
  }

  boost::asio::awaitable<Result<models::List<models::Item>>> GetByOrganization(
      Context ctx, Uuid organizationID) override {
    const auto organization = organizationID.ToChars();
    const std::array<database::Param, 1> params{IdParam(organization)};
    co_return co_await readItems(*db_, ctx, kSelectByOrganization, params, "failed to query items");
  }

  boost::asio::awaitable<Result<void>> Update(Context ctx, const models::Item& item) override {
    const BoundItem bound(item);
    co_return co_await ChangeOneRow(*db_, ctx, kUpdate, bound.Params(5), "failed to update item",
                                    kNotFound);
  }

  boost::asio::awaitable<Result<void>> Delete(Context ctx, Uuid id, Uuid organizationID,
                                              models::Actor actor) override {
    const auto idText = id.ToChars();
    const auto organization = organizationID.ToChars();
    const auto user = actor.UserID.ToChars();
    const std::array<database::Param, 4> params{IdParam(idText), IdParam(organization),
                                                IdParam(user), std::string_view(actor.Email)};
    co_return co_await ChangeOneRow(*db_, ctx, DeleteSql(), params, "failed to delete item",
                                    kNotFound);
  }

  boost::asio::awaitable<Result<models::List<models::Item>>> Search(Context ctx,
                                                                    Uuid organizationID,
                                                                    std::string query,
                                                                    std::string category) override {
    const auto organization = organizationID.ToChars();
    std::string pattern;
    std::array<database::Param, 3> params{IdParam(organization)};
    std::size_t bound = 1;
    if (!query.empty()) {
      pattern = ContainsPattern(query);
      params[bound++] = pattern;
    }
    if (!category.empty()) params[bound++] = category;
    const std::string& sql =
        SearchStatements()[(query.empty() ? 0 : 1) + (category.empty() ? 0 : 2)];
    // Prepared once per connection like the other texts: a plan that reads
    // the organization's items and tests the pattern on each is right for
    // any pattern, so a generic plan cannot go wrong here.
    co_return co_await readItems(db_->Searches(), ctx, sql, std::span(params.data(), bound),
                                 "failed to search items");
  }

 private:
  // The list statements: run on db (the searches on the handle's search
  // session), then read every row as an item.
  boost::asio::awaitable<Result<models::List<models::Item>>> readItems(
      database::Session& db, Context ctx, std::string_view sql,
      std::span<const database::Param> params, std::string_view queryFailure) {
    auto result = co_await RunStatement(db, ctx, sql, params, queryFailure);
    if (!result) co_return Fail(std::move(result.error()));
    co_return ReadList<models::Item>(
        *result, [&](int row) { return ReadItem(*result, row, 0, kScanFailure); });
  }

  std::shared_ptr<database::Handle> db_;
};

}  // namespace

std::shared_ptr<ItemRepository> NewItemRepository(std::shared_ptr<database::Handle> db) {
  return std::make_shared<itemRepository>(std::move(db));
}

}  // namespace kb::repository
