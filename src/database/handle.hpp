// The database handle's interface: what the stores and everything else that
// runs statements need (parameters, results, sessions, transactions), without
// the runtime or the configuration. Opening the handle is in
// database/connect.hpp, which only the process's assembly includes.
// Statements take their parameters as text with no declared type, so the
// server infers each type from its use.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "common/context.hpp"
#include "common/error.hpp"

struct pg_result;

namespace kb::database {

// One bound parameter as text; std::nullopt sends SQL NULL.
using Param = std::optional<std::string_view>;

// The complete result of one statement (rows fetched in text form). Owns the
// libpq result; move-only.
class QueryResult {
 public:
  QueryResult() = default;
  explicit QueryResult(pg_result* result);
  QueryResult(QueryResult&& other) noexcept;
  QueryResult& operator=(QueryResult&& other) noexcept;
  ~QueryResult();

  int Rows() const;
  int Columns() const;
  bool IsNull(int row, int column) const;
  // The column's name as the statement gives it ("id" for "i.id").
  std::string_view ColumnName(int column) const;
  // The value's bytes; empty for NULL.
  std::string_view Get(int row, int column) const;
  // Rows changed by INSERT/UPDATE/DELETE, or an error when the server did not
  // report a count.
  Result<std::int64_t> RowsAffected() const;
  // The libpq result itself, for the connection that reads its status.
  pg_result* Raw() const { return result_; }

 private:
  pg_result* result_ = nullptr;
};

// How the server plans a statement text. Reuse prepares the text once per
// connection and lets the server keep its plan; PerCall sends it unnamed, so
// it is planned for the values of every call (for statements whose best plan
// depends on them, such as pattern searches). With DB_PREPARED_STATEMENTS
// off, every statement is sent as PerCall.
enum class Planning { Reuse, PerCall };

// The pooled connections at one moment, summed over the two pools.
struct PoolStats {
  std::size_t idle = 0;       // open and free
  std::size_t busy = 0;       // running a statement, held by a transaction, or being opened
  std::size_t waiting = 0;    // statements waiting for a connection at the bound
  std::size_t bound = 0;      // the most that may be open at once
  std::size_t pipelined = 0;  // statements in flight, or about to be sent, on shared connections
};

// Anything statements run on: the pooled handle (each statement in autocommit
// mode on any pooled connection) or an open transaction (its connection).
class Session {
 public:
  virtual ~Session() = default;

  // Runs one statement. Errors carry the server's or the client library's
  // message; a unique violation gives ErrorKind::Duplicate, a server that
  // could not be reached, a lost connection or a server shutting the session
  // down ErrorKind::Unavailable. A statement whose result arrived is reported
  // as it completed even when the context was cancelled meanwhile; a
  // cancelled context gives ErrorKind::Canceled only when the statement never
  // ran or the server cancelled it.
  virtual boost::asio::awaitable<Result<QueryResult>> Query(
      Context ctx, std::string_view sql, std::span<const Param> params,
      Planning planning = Planning::Reuse) = 0;
};

// A transaction on one pooled connection, held for the transaction's length.
// Destroying it before Commit rolls it back; the connection goes back to the
// pool once it is outside the transaction again.
class Transaction : public Session {
 public:
  // Ends the transaction. Errors: the server's (nothing was written), or
  // Canceled when the client went away before COMMIT completed. After any
  // failure of a statement the transaction can only be rolled back.
  virtual boost::asio::awaitable<Result<void>> Commit(Context ctx) = 0;
};

// Query runs each statement on a place of the fast statements' pool: up to
// DB_PIPELINE_DEPTH statements of many requests share a connection, each in
// its own implicit transaction. A statement that may wait on row locks
// (UPDATE, DELETE, a locking read) has a connection to itself. The
// statements of one tenant (Context::Tenant) hold at most
// DB_MAX_TENANT_CONNS connections of a pool at once.
class Handle : public Session {
 public:
  // Takes a pooled connection and starts a transaction on it. Errors as for
  // Query.
  virtual boost::asio::awaitable<Result<std::unique_ptr<Transaction>>> Begin(Context ctx) = 0;

  // The searches' own pool of DB_MAX_SEARCH_CONNS connections, pipelined the
  // same way, so a slow search never holds up a fast statement.
  virtual Session& Searches() = 0;

  // Refuses further statements and closes every connection; whatever still
  // runs on one (a rollback left behind) fails.
  virtual void Close() = 0;

  // The pools' counts; any I/O thread may ask.
  virtual boost::asio::awaitable<PoolStats> Stats() = 0;
};

}  // namespace kb::database
