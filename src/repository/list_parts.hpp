// Lists read in parts by keyset: each part is one statement that reads the
// rows after the last key of the part before (or from the list's start), in
// the list's total order, one row past the part's limit to tell whether rows
// follow. Each part runs on any pooled connection and gives it back, so a
// list read slowly holds no connection between its parts.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "models/page_keys.hpp"
#include "repository/store_steps.hpp"

namespace kb::repository {

// The statements of one list: `from` reads its start, `after` the rows after
// a key; both bind the list's own arguments first, then the limit, then (for
// `after`) the key's members.
struct PartStatements {
  std::string from;
  std::string after;
};

// The key's members as `after` binds them.
inline void AddKey(Arguments& args, const models::NameKey& key) { args.Add(key.Name).Add(key.ID); }
inline void AddKey(Arguments& args, const models::PlacementKey& key) {
  args.Add(key.CreatedAt).Add(key.ID);
}

// The key a record has in its list.
inline models::NameKey KeyOf(const models::Item& record) { return {record.Name, record.ID}; }
inline models::NameKey KeyOf(const models::StorageLocation& record) {
  return {record.Name, record.ID};
}
inline models::PlacementKey KeyOf(const models::ItemPlacement& record) {
  return {record.CreatedAt, record.ID};
}

// " ORDER BY ... LIMIT $n" and the keyset condition of a list by name
// (items, locations): the name's first 512 characters lead, so the name
// index, whose key they are, serves the order and bounds the scan. `limit`
// and `key` are the placeholder numbers of the limit and the key's first
// member.
std::string ByNameOrder(int limit);
std::string AfterName(int key);
// The same for a list newest first (placements).
std::string NewestFirstOrder(int limit);
std::string BeforePlacement(int key);

// Reads one part of at most limit records: "<queryFailure>: <cause>" when
// the statement fails, "<scanFailure>: <cause>" for a row.
template <class Record, class Key>
boost::asio::awaitable<Result<models::Part<Record, Key>>> GetPart(
    database::Session& db, Context ctx, const PartStatements& sql, Arguments args,
    std::optional<Key> after, std::int64_t limit, std::string_view queryFailure,
    std::string_view scanFailure) {
  args.Add(limit + 1);
  if (after) AddKey(args, *after);
  auto read = co_await GetRecords<Record>(db, ctx, after ? sql.after : sql.from, std::move(args),
                                          queryFailure, scanFailure);
  if (!read) co_return Fail(std::move(read.error()));
  models::Part<Record, Key> part;
  if (*read) part.page = std::move(**read);
  if (static_cast<std::int64_t>(part.page.size()) > limit) {
    part.page.resize(static_cast<std::size_t>(limit));
    part.next = KeyOf(part.page.back());
  }
  co_return part;
}

}  // namespace kb::repository
