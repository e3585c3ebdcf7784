// The paging window of the combined search against a real PostgreSQL server:
// which matches a window returns and the number of every match, for windows
// at the edges of the 64-bit range, past the end and larger than the count,
// on both sides of the number of matches paged directly, with equal names
// broken by placement id. Runs only when KB_TEST_PGPORT names the port of a
// migrated server on 127.0.0.1 that lets kelmo_user into kelmo_brel.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "../test_server.hpp"
#include "common/runtime.hpp"
#include "database/connect.hpp"
#include "repository/operations_repository.hpp"
#include "repository/search_statement.hpp"

namespace kb::repository {
namespace {

namespace asio = boost::asio;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// One match as the search shows it; the quantity is unique per placement in
// these tests, so the three name it.
using Match = std::tuple<std::string, std::string, std::int64_t>;  // item, location, quantity

class SearchWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string port = testing::TestServerPort();
    if (port.empty()) GTEST_SKIP() << "KB_TEST_PGPORT is not set";
    config::DatabaseConfig settings = testing::TestServerSettings(port);
    runtime_ = std::make_unique<Runtime>(1, 2);
    runtime_->Start();
    settings.MaxConns = 2;
    auto handle = database::Connect(settings, *runtime_);
    ASSERT_TRUE(handle) << handle.error().message;
    db_ = *handle;
    store_ = NewOperationsRepository(db_);
    org_ = Uuid::NewV4();
    Exec(
        "INSERT INTO organizations (id, name, type, settings, created_at) VALUES ($1, "
        "'search window test', 'warehouse', NULL, now())",
        {org_.ToString()});
  }

  void TearDown() override {
    if (db_ != nullptr) Exec("DELETE FROM organizations WHERE id = $1", {org_.ToString()});
    store_.reset();
    if (db_ != nullptr) db_->Close();
    db_.reset();
    if (runtime_ != nullptr) {
      runtime_->Release();
      runtime_->Join();
    }
  }

  template <class T>
  T Run(asio::awaitable<T> work) {
    return asio::co_spawn(runtime_->Io(0), std::move(work), asio::use_future).get();
  }

  static asio::awaitable<Result<database::QueryResult>> Statement(
      std::shared_ptr<database::Handle> db, std::string sql, std::vector<std::string> values) {
    std::vector<database::Param> params(values.begin(), values.end());
    co_return co_await db->Query(Context::Background(), sql, params);
  }

  database::QueryResult Exec(std::string sql, std::vector<std::string> values) {
    auto result = Run(Statement(db_, std::move(sql), std::move(values)));
    EXPECT_TRUE(result) << result.error().message;
    if (!result) throw std::runtime_error(result.error().message);
    return std::move(*result);
  }

  // Items and locations of the given names (item descriptions and location
  // addresses say nothing), and `placements` placements with quantities 1 to
  // `placements` spread over every pair of them.
  void Stock(const std::vector<std::string>& items, const std::vector<std::string>& locations,
             std::int64_t placements) {
    for (const std::string& name : items) {
      Exec(
          "INSERT INTO items (id, organization_id, name, description, category, created_at) "
          "VALUES (gen_random_uuid(), $1, $2, '', '', now())",
          {org_.ToString(), name});
    }
    for (const std::string& name : locations) {
      Exec(
          "INSERT INTO storage_locations (id, organization_id, parent_id, name, address, type, "
          "coordinates, created_at) VALUES (gen_random_uuid(), $1, NULL, $2, '', 'bay', NULL, "
          "now())",
          {org_.ToString(), name});
    }
    Exec(
        "WITH i AS (SELECT array_agg(id ORDER BY id) AS ids FROM items WHERE organization_id = "
        "$1), l AS (SELECT array_agg(id ORDER BY id) AS ids FROM storage_locations WHERE "
        "organization_id = $1), placed AS (INSERT INTO item_placements (id, organization_id, "
        "item_id, location_id, quantity, created_at) SELECT gen_random_uuid(), $1, "
        "i.ids[1 + n % cardinality(i.ids)], "
        "l.ids[1 + (n / cardinality(i.ids)) % cardinality(l.ids)], n, now() "
        "FROM i, l, generate_series(1, $2::bigint) n "
        "RETURNING id, organization_id, item_id, location_id, quantity) "
        // Each with its ledger entry, without which the database refuses it.
        "INSERT INTO stock_movements (organization_id, placement_id, item_id, kind, "
        "to_location_id, quantity_after, user_id, user_email) SELECT organization_id, id, "
        "item_id, 'placed', location_id, quantity, $1, 'search-window@example.com' FROM placed",
        {org_.ToString(), std::to_string(placements)});
  }

  // Every match in the order the search promises, read with a plain ORDER BY:
  // item name, location name, placement id.
  std::vector<Match> Expected() {
    auto result = Exec(
        "SELECT ip.item_id, ip.location_id, ip.quantity FROM item_placements ip JOIN items i ON "
        "i.id = ip.item_id JOIN storage_locations sl ON sl.id = ip.location_id WHERE "
        "ip.organization_id = $1 ORDER BY i.name, sl.name, ip.id",
        {org_.ToString()});
    std::vector<Match> all;
    for (int row = 0; row < result.Rows(); ++row) {
      all.emplace_back(std::string(result.Get(row, 0)), std::string(result.Get(row, 1)),
                       std::stoll(std::string(result.Get(row, 2))));
    }
    return all;
  }

  Result<SearchPage> Search(SearchWindow window, std::string query = "") {
    return Run(store_->Search(Context::Background(), org_, std::move(query), "", "", window,
                                     std::nullopt));
  }

  static std::vector<Match> Rows(const SearchPage& page) {
    std::vector<Match> rows;
    if (!page.items) return rows;
    for (const auto& row : *page.items) {
      rows.emplace_back(row.Item.ID.ToString(), row.Location.ID.ToString(), row.Quantity);
    }
    return rows;
  }

  // Each window against the slice of the expected order it stands for.
  void CheckWindows(const std::vector<Match>& all) {
    const auto n = static_cast<std::int64_t>(all.size());
    const SearchWindow windows[] = {
        {1, 0},        {3, 0},    {3, 3},     {3, n - 2},   {3, n - 1},    {3, n},
        {3, n + 100},  {n, 0},    {n + 5, 0}, {n + 5, 1},   {kMax, 0},     {kMax, 1},
        {kMax, n - 1}, {kMax, n}, {1, kMax},  {kMax, kMax}, {1, kMax - 1}, {kMax - 1, kMax - 1},
    };
    for (const SearchWindow& window : windows) {
      SCOPED_TRACE("limit " + std::to_string(window.limit) + " offset " +
                   std::to_string(window.offset) + " of " + std::to_string(n));
      auto page = Search(window);
      ASSERT_TRUE(page) << page.error().message;
      std::vector<Match> slice;
      if (window.offset < n) {
        const std::int64_t end =
            window.limit >= n - window.offset ? n : window.offset + window.limit;
        slice.assign(all.begin() + window.offset, all.begin() + end);
      }
      EXPECT_EQ(Rows(*page), slice);
      EXPECT_EQ(page->items.has_value(), !slice.empty()) << "an empty page is the absent list";
      EXPECT_EQ(page->totalCount, n) << "every page carries the number of every match";
    }
  }

  std::unique_ptr<Runtime> runtime_;
  std::shared_ptr<database::Handle> db_;
  std::shared_ptr<OperationsRepository> store_;
  Uuid org_;
};

// Items and locations named alike, and names alike in their first 512 bytes,
// so only the full name and then the placement id decide the order.
const std::string kLong(600, 'n');
const std::vector<std::string> kItems = {"Twin", "Twin", "Alpha", kLong + "b", kLong + "a"};
const std::vector<std::string> kLocations = {"Bay", "Bay", "Attic"};

TEST_F(SearchWindowTest, WindowsOfFewMatches) {
  Stock(kItems, kLocations, 40);
  const std::vector<Match> all = Expected();
  ASSERT_EQ(all.size(), 40u);
  CheckWindows(all);
}

TEST_F(SearchWindowTest, WindowsOfMoreMatchesThanArePagedDirectly) {
  Stock(kItems, kLocations, kFewMatches + 7);
  const std::vector<Match> all = Expected();
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kFewMatches + 7));
  CheckWindows(all);
}

// Equal item and location names: the placements of one pair, and of pairs
// named alike, follow their ids, so consecutive pages neither repeat nor skip
// a match.
TEST_F(SearchWindowTest, EqualNamesFollowThePlacementId) {
  Stock({"Same", "Same"}, {"Here", "Here"}, 24);
  const std::vector<Match> all = Expected();
  std::vector<Match> walked;
  for (std::int64_t offset = 0; offset < 24; offset += 5) {
    auto page = Search({5, offset});
    ASSERT_TRUE(page) << page.error().message;
    const auto rows = Rows(*page);
    walked.insert(walked.end(), rows.begin(), rows.end());
  }
  EXPECT_EQ(walked, all);
}

TEST_F(SearchWindowTest, NoMatchesGiveTheAbsentListAndZero) {
  Stock(kItems, kLocations, 10);
  for (const SearchWindow window :
       {SearchWindow{20, 0}, SearchWindow{20, 20}, SearchWindow{kMax, kMax}}) {
    // A quote in the query is text to match, never part of the statement.
    auto page = Search(window, "50%_off' OR 1=1 --");
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_FALSE(page->items);
    EXPECT_EQ(page->totalCount, 0);
  }
}

}  // namespace
}  // namespace kb::repository
