// Builds the combined search statements. There are eight filter combinations,
// so the texts are composed once and picked per call: a statement for few
// matches, tried first, and the ranked page statement for many.
#include "repository/search_statement.hpp"

#include <array>
#include <string>

#include "repository/store_steps.hpp"

namespace kb::repository {

namespace {

constexpr unsigned kText = 1;
constexpr unsigned kCategory = 2;
constexpr unsigned kAddress = 4;
constexpr unsigned kCombinations = 8;

// The page statement never sorts every match. Items are ranked by name and
// locations by name (equal names share a rank), so the order by item name,
// location name and placement id becomes an order by the two ranks and the
// id. Matches are counted per item, then per item rank; running sums over
// those few groups give the window count and tell which groups hold the
// requested positions, and only the placements of those groups are read and
// numbered. The filters of the items (text, category) sit in the ranking of
// the items and in the count, the address filter in the ranking of the
// locations and in the count. Names are ranked by their first 512
// characters, then in full: the order by name, in the form the name indexes
// serve.
constexpr std::string_view kRankedItems =
    "WITH ranked_items AS NOT MATERIALIZED (SELECT i.id, rank() OVER (ORDER BY left(i.name, 512), "
    "i.name) AS "
    "item_rank FROM items i WHERE i.organization_id = $1";
constexpr std::string_view kRankedLocations =
    "), ranked_locations AS NOT MATERIALIZED (SELECT sl.id, rank() OVER (ORDER BY left(sl.name, "
    "512), sl.name) AS "
    "location_rank FROM storage_locations sl WHERE sl.organization_id = $1";
// How the matches are counted per item rank. Without a filter on the items,
// the matches are first counted per item id over the placements: the one step
// whose work grows with the matches, and grouped by a column of the
// placements it runs in parallel workers. With one (a text filter usually
// keeps few items), the kept items are read first and only their placements
// reached through the index.
constexpr std::string_view kCountsPerItem =
    "), item_counts AS (SELECT ip.item_id, count(*) AS matches";
constexpr std::string_view kGroupsOfCounts =
    " GROUP BY ip.item_id), item_groups AS (SELECT ri.item_rank, sum(ic.matches)::bigint AS "
    "matches FROM item_counts ic JOIN ranked_items ri ON ri.id = ic.item_id GROUP BY "
    "ri.item_rank";
constexpr std::string_view kGroupsOfItems =
    "), item_groups AS (SELECT ri.item_rank, count(*) AS matches FROM ranked_items ri JOIN "
    "item_placements ip ON ip.organization_id = $1 AND ip.item_id = ri.id JOIN ranked_locations rl "
    "ON rl.id = ip.location_id GROUP BY ri.item_rank";
constexpr std::string_view kWindow =
    "), counted AS (SELECT item_rank, matches, sum(matches) OVER (ORDER BY "
    "item_rank) - matches AS matches_before, sum(matches) OVER () AS total_count FROM "
    "item_groups), chosen AS (SELECT item_rank, matches_before, total_count FROM counted WHERE "
    "matches_before + matches > ";
constexpr std::string_view kPage =
    "), page AS (SELECT ip.id AS placement_id, ip.item_id, ip.location_id, ip.quantity, "
    "c.item_rank, rl.location_rank, c.total_count, c.matches_before + row_number() OVER "
    "(PARTITION BY c.item_rank ORDER BY rl.location_rank, ip.id) AS row_position FROM chosen c "
    "JOIN ranked_items ri ON ri.item_rank = c.item_rank JOIN item_placements ip ON "
    "ip.organization_id = $1 AND ip.item_id = ri.id JOIN ranked_locations rl ON rl.id = "
    "ip.location_id) SELECT i.id, i.organization_id, "
    "i.name, i.description, i.category, i.created_at, sl.id, sl.organization_id, sl.parent_id, "
    "sl.name, sl.address, sl.type, sl.coordinates, sl.created_at, page.quantity, "
    "page.total_count::bigint FROM page JOIN items i ON i.organization_id = $1 AND i.id = "
    "page.item_id JOIN storage_locations sl ON sl.organization_id = $1 AND sl.id = "
    "page.location_id WHERE page.row_position > ";
constexpr std::string_view kPageOrder =
    " ORDER BY page.item_rank, page.location_rank, page.placement_id";
// The statement for a search of few matches: the items and the locations
// that pass their filters are read once each, the placements are reached
// from the side with fewer rows through its placement index (the lateral
// subqueries keep the planner, even with a generic plan, from scanning every
// placement), and at most kFewMatches + 1 matches are kept. When no more
// than kFewMatches match, the page is cut from them in order and the exact
// count rides along; otherwise only the count comes back, past the bound.
// The outer join keeps one row with the count when the page is empty.
constexpr std::string_view kFoundItems =
    "WITH found_items AS MATERIALIZED (SELECT i.id, i.name FROM items i WHERE i.organization_id "
    "= $1";
constexpr std::string_view kFoundLocations =
    "), found_locations AS MATERIALIZED (SELECT sl.id, sl.name FROM storage_locations sl WHERE "
    "sl.organization_id = $1";
constexpr std::string_view kFewMatchesByItem =
    "), matches AS MATERIALIZED ((SELECT ip.id, ip.item_id, ip.location_id, ip.quantity, fi.name "
    "AS item_name, ip.location_name FROM found_items fi CROSS JOIN LATERAL (SELECT p.id, "
    "p.item_id, p.location_id, p.quantity, fl.name AS location_name FROM item_placements p JOIN "
    "found_locations fl ON fl.id = p.location_id WHERE p.organization_id = $1 AND p.item_id = "
    "fi.id OFFSET 0) ip WHERE "
    "(SELECT count(*) FROM found_items) <= (SELECT count(*) FROM found_locations) LIMIT ";
constexpr std::string_view kFewMatchesByLocation =
    ") UNION ALL (SELECT ip.id, ip.item_id, ip.location_id, ip.quantity, ip.item_name, fl.name "
    "FROM found_locations fl CROSS JOIN LATERAL (SELECT p.id, p.item_id, p.location_id, "
    "p.quantity, fi.name AS item_name FROM item_placements p JOIN found_items fi ON fi.id = "
    "p.item_id WHERE p.organization_id = $1 AND p.location_id = fl.id OFFSET 0) ip WHERE (SELECT "
    "count(*) FROM found_items) "
    "> (SELECT count(*) FROM found_locations) LIMIT ";
constexpr std::string_view kFewPage =
    ")), total AS (SELECT count(*) AS n FROM matches) SELECT i.id, i.organization_id, i.name, "
    "i.description, i.category, i.created_at, sl.id, sl.organization_id, sl.parent_id, sl.name, "
    "sl.address, sl.type, sl.coordinates, sl.created_at, page.quantity, total.n FROM total LEFT "
    "JOIN LATERAL (SELECT m.id, m.item_id, m.location_id, m.quantity, m.item_name, "
    "m.location_name FROM matches m WHERE total.n <= ";
constexpr std::string_view kFewPageOrder =
    ") page ON true LEFT JOIN items i ON i.organization_id = $1 AND i.id = page.item_id LEFT JOIN "
    "storage_locations sl ON sl.organization_id = $1 AND sl.id = page.location_id ORDER BY "
    "page.item_name, page.location_name, page.id";
// The statement for a search without filters, whose matches are exactly
// the organization's placements. The database keeps the number of
// placements of every item (placement_counts) and of every item at every
// location per bucket of placement ids (placement_spot_counts), by
// triggers in the transaction of each change, as sums over stripes; so the
// exact count and every running sum come from kept numbers, never from
// counting placements. Items of equal names share a rank, as their
// placements interleave by location name. Only the item ranks that reach
// into the window are opened: their numbers per location are summed, the
// locations ranked by name within the item rank, and running sums give the
// spots (item rank, location rank) that reach into the window and how many
// of each spot's placements come before it. Only the first of those spots
// can start inside itself; its numbers per bucket, in id order, tell the
// bucket it starts in and how many of that bucket's placements come first.
// Each spot's placements are then read in id order from its bucket's first
// id, skipping those: at most one bucket's placements are stepped over,
// however deep the page. A spot of one item at one location, the usual
// case, is read straight from the index; one of several (equal names)
// merges its pairs by id, reading from each pair no more than the skipped
// and taken placements (their sum capped, as the window may reach to the
// end of the 64-bit range). Names are ranked by their first 512 characters,
// then in full: the order by name. The placements of the page are fetched
// by id one by one (the lateral subquery keeps the planner from hashing all
// of them). The outer join keeps one row with the count when the page is
// empty.
constexpr std::string_view kCountedPage =
    "WITH counts AS MATERIALIZED (SELECT pc.item_id, sum(pc.placements)::bigint AS matches "
    "FROM placement_counts pc WHERE pc.organization_id = $1 GROUP BY pc.item_id HAVING "
    "sum(pc.placements) > 0), ranked AS MATERIALIZED (SELECT i.id, c.matches, rank() OVER "
    "(ORDER BY left(i.name, 512), i.name) AS item_rank FROM counts c JOIN items i ON "
    "i.organization_id = $1 AND i.id = c.item_id), counted AS MATERIALIZED (SELECT "
    "item_rank, matches, (sum(matches) OVER (ORDER BY item_rank))::bigint - matches AS "
    "matches_before, (sum(matches) OVER ())::bigint AS total_count FROM (SELECT item_rank, "
    "sum(matches)::bigint AS matches FROM ranked GROUP BY item_rank) g), located AS "
    "MATERIALIZED (SELECT p.item_rank, p.matches_before, p.item_id, p.location_id, "
    "p.matches, rank() OVER (PARTITION BY p.item_rank ORDER BY left(sl.name, 512), sl.name) "
    "AS location_rank FROM (SELECT c.item_rank, c.matches_before, sc.item_id, "
    "sc.location_id, sum(sc.placements)::bigint AS matches FROM counted c JOIN ranked r ON "
    "r.item_rank = c.item_rank JOIN placement_spot_counts sc ON sc.organization_id = $1 AND "
    "sc.item_id = r.id WHERE c.matches_before + c.matches > $3::bigint AND c.matches_before "
    "- $3::bigint < $2::bigint GROUP BY c.item_rank, c.matches_before, sc.item_id, "
    "sc.location_id HAVING sum(sc.placements) > 0) p JOIN storage_locations sl ON "
    "sl.organization_id = $1 AND sl.id = p.location_id), spots AS MATERIALIZED (SELECT "
    "item_rank, location_rank, pairs, item_id, location_id, spot_before + skipped AS "
    "first_before, skipped, $2::bigint - (spot_before + skipped - $3::bigint) AS taken FROM "
    "(SELECT *, greatest($3::bigint - spot_before, 0) AS skipped FROM (SELECT item_rank, "
    "location_rank, matches, pairs, item_id, location_id, matches_before + (sum(matches) "
    "OVER (PARTITION BY item_rank ORDER BY location_rank))::bigint - matches AS spot_before "
    "FROM (SELECT item_rank, location_rank, min(matches_before) AS matches_before, "
    "sum(matches)::bigint AS matches, count(*) AS pairs, (array_agg(item_id))[1] AS item_id, "
    "(array_agg(location_id))[1] AS location_id FROM located GROUP BY item_rank, "
    "location_rank) s) w WHERE spot_before + matches > $3::bigint AND spot_before - "
    "$3::bigint < $2::bigint) c), started AS MATERIALIZED (SELECT s.*, coalesce(b.bucket, 0) "
    "AS bucket, s.skipped - coalesce(b.bucket_before, 0) AS bucket_skipped FROM spots s LEFT "
    "JOIN LATERAL (SELECT x.bucket, x.bucket_before FROM (SELECT sc.bucket, "
    "sum(sc.placements)::bigint AS matches, (sum(sum(sc.placements)) OVER (ORDER BY "
    "sc.bucket))::bigint - sum(sc.placements)::bigint AS bucket_before FROM located l JOIN "
    "placement_spot_counts sc ON sc.organization_id = $1 AND sc.item_id = l.item_id AND "
    "sc.location_id = l.location_id WHERE s.skipped > 0 AND l.item_rank = s.item_rank AND "
    "l.location_rank = s.location_rank GROUP BY sc.bucket) x WHERE x.bucket_before + "
    "x.matches > s.skipped ORDER BY x.bucket LIMIT 1) b ON true), page AS (SELECT "
    "s.first_before + row_number() OVER (PARTITION BY s.item_rank, s.location_rank ORDER BY "
    "x.id) AS row_position, x.id FROM started s CROSS JOIN LATERAL ((SELECT ip.id FROM "
    "item_placements ip WHERE s.pairs = 1 AND ip.organization_id = $1 AND ip.item_id = "
    "s.item_id AND ip.location_id = s.location_id AND ip.id >= "
    "placement_bucket_start(s.bucket) ORDER BY ip.id OFFSET s.bucket_skipped LIMIT s.taken) "
    "UNION ALL (SELECT m.id FROM located l CROSS JOIN LATERAL (SELECT ip.id FROM "
    "item_placements ip WHERE ip.organization_id = $1 AND ip.item_id = l.item_id AND "
    "ip.location_id = l.location_id AND ip.id >= placement_bucket_start(s.bucket) ORDER BY "
    "ip.id LIMIT s.bucket_skipped + least(s.taken, 9223372036854775807 - s.bucket_skipped)) "
    "m WHERE s.pairs > 1 AND l.item_rank = s.item_rank AND l.location_rank = s.location_rank "
    "ORDER BY m.id OFFSET s.bucket_skipped LIMIT s.taken)) x) SELECT i.id, "
    "i.organization_id, i.name, i.description, i.category, i.created_at, sl.id, "
    "sl.organization_id, sl.parent_id, sl.name, sl.address, sl.type, sl.coordinates, "
    "sl.created_at, ip.quantity, t.n FROM (SELECT coalesce(max(total_count), 0)::bigint AS n "
    "FROM counted) t LEFT JOIN page ON true LEFT JOIN LATERAL (SELECT p.item_id, "
    "p.location_id, p.quantity FROM item_placements p WHERE p.organization_id = $1 AND p.id "
    "= page.id OFFSET 0) ip ON true LEFT JOIN items i ON i.organization_id = $1 AND i.id = "
    "ip.item_id LEFT JOIN storage_locations sl ON sl.organization_id = $1 AND sl.id = "
    "ip.location_id ORDER BY page.row_position";
constexpr std::string_view kCountColumns = "SELECT count(*)";
constexpr std::string_view kJoins =
    " FROM items i JOIN item_placements ip ON i.id = ip.item_id JOIN storage_locations sl ON "
    "ip.location_id = sl.id WHERE i.organization_id = $1 AND ip.organization_id = $1 AND "
    "sl.organization_id = $1";

// The WHERE conditions of the filters in mask, numbered from $2 in the order
// text, category, address.
struct Conditions {
  std::string items;      // text, category
  std::string locations;  // address
  int next = 2;           // the first placeholder after them
};

Conditions ConditionsFor(unsigned mask) {
  Conditions c;
  if (mask & kText) {
    const std::string n = std::to_string(c.next++);
    c.items.append(" AND (i.name ILIKE $").append(n).append(" OR i.description ILIKE $").append(n);
    c.items += ')';
  }
  if (mask & kCategory) c.items.append(" AND i.category = $").append(std::to_string(c.next++));
  if (mask & kAddress) {
    c.locations.append(" AND sl.address ILIKE $").append(std::to_string(c.next++));
  }
  return c;
}

// "$n::bigint", built by appending (g++ 12 warns falsely on operator+ here).
std::string Placeholder(int number) {
  std::string text = "$";
  text.append(std::to_string(number)).append("::bigint");
  return text;
}

struct Texts {
  std::array<std::string, kCombinations> page;
  std::array<std::string, kCombinations> count;
  std::array<std::string, kCombinations> few;
};

const Texts& StatementTexts() {
  static const Texts texts = [] {
    Texts built;
    for (unsigned mask = 0; mask < kCombinations; ++mask) {
      const Conditions c = ConditionsFor(mask);
      // The window: positions offset+1 to offset+limit, compared so that no
      // sum can leave the 64-bit range.
      const std::string limit = Placeholder(c.next);
      const std::string offset = Placeholder(c.next + 1);
      std::string& page = built.page[mask];
      page.append(kRankedItems).append(c.items);
      page.append(kRankedLocations).append(c.locations);
      if (mask & (kText | kCategory)) {
        page.append(kGroupsOfItems);
      } else {
        page.append(kCountsPerItem).append(kJoins).append(c.locations).append(kGroupsOfCounts);
      }
      page.append(kWindow).append(offset).append(" AND matches_before - ").append(offset);
      page.append(" < ").append(limit);
      page.append(kPage).append(offset).append(" AND page.row_position - ").append(offset);
      page.append(" <= ").append(limit).append(kPageOrder);

      const std::string bound = std::to_string(kFewMatches);
      const std::string kept = std::to_string(kFewMatches + 1);
      std::string& few = built.few[mask];
      few.append(kFoundItems).append(c.items);
      few.append(kFoundLocations).append(c.locations);
      few.append(kFewMatchesByItem).append(kept);
      few.append(kFewMatchesByLocation).append(kept);
      few.append(kFewPage).append(bound);
      few.append(" ORDER BY m.item_name, m.location_name, m.id LIMIT ").append(limit);
      few.append(" OFFSET ").append(offset).append(kFewPageOrder);

      std::string& count = built.count[mask];
      count.append(kCountColumns).append(kJoins).append(c.items).append(c.locations);
    }
    return built;
  }();
  return texts;
}

}  // namespace

SearchStatement::SearchStatement(const Uuid& organizationID, const SearchFilters& filters,
                                 std::int64_t limit, std::int64_t offset)
    : filters_(0), matching_(organizationID), limit_(limit), offset_(offset) {
  if (!filters.query.empty()) {
    filters_ |= kText;
    matching_.Add(ContainsPattern(filters.query));
  }
  if (!filters.category.empty()) {
    filters_ |= kCategory;
    matching_.Add(filters.category);
  }
  if (!filters.address.empty()) {
    filters_ |= kAddress;
    matching_.Add(ContainsPattern(filters.address));
  }
}

std::string_view SearchStatement::PageSql() const { return StatementTexts().page[filters_]; }

database::Arguments SearchStatement::PageArguments() const {
  database::Arguments args = matching_;
  args.Add(limit_).Add(offset_);
  return args;
}

std::string_view SearchStatement::FewSql() const { return StatementTexts().few[filters_]; }

bool SearchStatement::Unfiltered() const { return filters_ == 0; }

std::string_view SearchStatement::CountedSql() const { return kCountedPage; }

std::string_view SearchStatement::CountSql() const { return StatementTexts().count[filters_]; }

database::Arguments SearchStatement::CountArguments() const { return matching_; }

}  // namespace kb::repository
