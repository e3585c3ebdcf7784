// The database handle against a real PostgreSQL server. Runs only when
// KB_TEST_PGPORT names the port of a server on 127.0.0.1 that lets the users
// kelmo_user and kelmo_migrate into the database kelmo_brel without a
// password (scripts/db-cluster.sh makes both).
#include <gtest/gtest.h>

#include <array>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <libpq-fe.h>

#include "../test_server.hpp"
#include "database/connect.hpp"

namespace kb::database {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

using testing::TestServerSettings;

// A port on loopback that nothing listens on.
std::string ClosedPort() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  return std::to_string(acceptor.local_endpoint().port());
}

TEST(Connect, ReportsAnUnreachableServerAsAFailedPing) {
  Runtime runtime(1, 2);
  auto handle = Connect(TestServerSettings(ClosedPort()), runtime);
  ASSERT_FALSE(handle);
  const std::string& message = handle.error().message;
  EXPECT_EQ(message.rfind("failed to ping database: ", 0), 0u) << message;
  EXPECT_GT(message.size(), std::string("failed to ping database: ").size());
  EXPECT_NE(message.back(), '\n');
}

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = testing::TestServerPort();
    if (port_.empty()) GTEST_SKIP() << "KB_TEST_PGPORT is not set";
    application_ = testing::NameConnectionsAfterTest();
  }

  void TearDown() override {
    // A test that stopped early must not leave statements waiting on its lock.
    EndLock();
    if (runtime_ != nullptr) {
      runtime_->Release();
      runtime_->Join();
    }
    handles_.clear();
    runtime_.reset();
    unsetenv("PGAPPNAME");
    unsetenv("PGOPTIONS");
  }

  std::shared_ptr<Handle> Open(std::size_t max_connections, std::size_t io_threads = 1,
                               std::string host = "127.0.0.1", bool prepare = true,
                               std::size_t pipeline_depth = 0, std::size_t searches = 0,
                               std::size_t tenant_bound = 0) {
    if (runtime_ == nullptr) {
      runtime_ = std::make_unique<Runtime>(io_threads, 2);
      runtime_->Start();
    }
    config::DatabaseConfig settings = TestServerSettings(port_);
    settings.Host = std::move(host);
    settings.PreparedStatements = prepare;
    // Unless told otherwise, the searches' pool takes one connection of the
    // bound and the fast statements' pool the rest.
    settings.MaxConns = static_cast<std::int64_t>(max_connections);
    settings.MaxSearchConns = static_cast<std::int64_t>(searches == 0 ? 1 : searches);
    if (pipeline_depth > 0) settings.PipelineDepth = static_cast<std::int64_t>(pipeline_depth);
    if (tenant_bound > 0) settings.MaxTenantConns = static_cast<std::int64_t>(tenant_bound);
    // A pipeline counts as stalled, and takes nothing more, after a few
    // milliseconds without movement; here its head waits on the test's lock
    // as long as the test likes, and a loaded machine's scheduling would
    // decide whether statements sent together still find it unstalled.
    settings.PipelineStallMs = stall_ms_;
    auto handle = Connect(settings, *runtime_);
    EXPECT_TRUE(handle) << handle.error().message;
    if (!handle) return nullptr;
    handles_.push_back(*handle);
    return *handle;
  }

  template <class T>
  std::future<T> Spawn(asio::awaitable<T> work, std::size_t io = 0) {
    return asio::co_spawn(runtime_->Io(io), std::move(work), asio::use_future);
  }

  // Starts every statement from the I/O thread in one go, so they reach the
  // pool back to back, as the statements of a busy thread do.
  template <class T>
  std::vector<std::future<T>> SpawnTogether(std::vector<asio::awaitable<T>> works) {
    std::vector<std::future<T>> futures;
    std::promise<void> started;
    asio::post(runtime_->Io(0), [&] {
      for (auto& work : works) futures.push_back(Spawn(std::move(work)));
      started.set_value();
    });
    started.get_future().wait();
    return futures;
  }

  template <class T>
  T Run(asio::awaitable<T> work, std::size_t io = 0) {
    return Spawn(std::move(work), io).get();
  }

  // One statement, in the background context.
  Result<QueryResult> Exec(Handle& db, std::string sql, std::vector<Param> params = {},
                           std::size_t io = 0, Planning planning = Planning::Reuse) {
    return Run(Statement(db, std::move(sql), std::move(params), planning), io);
  }

  static asio::awaitable<Result<QueryResult>> Statement(Handle& db, std::string sql,
                                                        std::vector<Param> params,
                                                        Planning planning = Planning::Reuse) {
    co_return co_await db.Query(Context::Background(), sql, params, planning);
  }

  // A single text value of a one-row result.
  std::string Value(Handle& db, std::string sql, std::vector<Param> params = {}) {
    auto result = Exec(db, std::move(sql), std::move(params));
    if (!result) return "error: " + result.error().message;
    if (result->Rows() != 1 || result->Columns() != 1) return "unexpected shape";
    return std::string(result->Get(0, 0));
  }

  // How many sessions of this test the server holds, and how many of them
  // are running a statement (the asking one excluded).
  std::string SessionsQuery() const {
    return "SELECT count(*) FROM pg_stat_activity WHERE application_name = '" + application_ + "'";
  }
  std::string RunningQuery(const std::string& like) const {
    return SessionsQuery() + " AND state = 'active' AND pid <> pg_backend_pid() AND query LIKE '" +
           like + "'";
  }

  // A lock the test holds on a server session of its own: a statement that
  // takes it shared (its FROM names Blocked()) waits on the server until the
  // test calls ReleaseLock(), so the state the test looks at lasts until the
  // test ends it, however slow the machine. Each statement outside a
  // transaction is its own transaction and gives the shared lock back at its
  // end. The session's name differs from the test's sessions' in its first
  // characters, which the server keeps of a long name, so counting the
  // test's sessions never sees it.
  void HoldLock() {
    if (lock_conn_ == nullptr) {
      // Keyed by the test, so tests running at once never share a lock.
      lock_key_ = std::to_string(std::hash<std::string>{}(application_) % 0x7fffffff);
      const std::string conninfo = "host=127.0.0.1 port=" + port_ +
                                   " user=kelmo_user dbname=kelmo_brel application_name=kb_lock_" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name();
      lock_conn_ = PQconnectdb(conninfo.c_str());
      ASSERT_EQ(PQstatus(lock_conn_), CONNECTION_OK) << PQerrorMessage(lock_conn_);
    }
    ASSERT_EQ(Ask("SELECT pg_advisory_lock(" + lock_key_ + ")"), "");
  }
  void ReleaseLock() { ASSERT_EQ(Ask("SELECT pg_advisory_unlock(" + lock_key_ + ")"), "t"); }
  void EndLock() {
    if (lock_conn_ != nullptr) PQfinish(lock_conn_);  // the server lets the lock go with it
    lock_conn_ = nullptr;
  }
  std::string Blocked() const { return "pg_advisory_xact_lock_shared(" + lock_key_ + ")"; }

  // One text value asked on the lock's session, or the error.
  std::string Ask(const std::string& sql) {
    PGresult* result = PQexec(lock_conn_, sql.c_str());
    std::string value = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1
                            ? PQgetvalue(result, 0, 0)
                            : std::string("error: ") + PQerrorMessage(lock_conn_);
    PQclear(result);
    return value;
  }

  // How many statements wait on the server for the test's lock.
  std::string LockWaiters() {
    return Ask(
        "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted "
        "AND objid = " +
        lock_key_);
  }

  // Asks `probe` again until what it gives is `reached` or a bound far beyond
  // any slow machine passes; gives what it saw last. For states that last until
  // the test ends them, so seeing one late changes nothing.
  template <class Probe, class Reached>
  auto AwaitState(Probe probe, Reached reached) {
    auto seen = probe();
    for (int round = 0; round < 2000 && !reached(seen); ++round) {
      std::this_thread::sleep_for(5ms);
      seen = probe();
    }
    return seen;
  }
  std::string AwaitLockWaiters(std::size_t expected) {
    return AwaitState([&] { return LockWaiters(); },
                      [&](const std::string& seen) { return seen == std::to_string(expected); });
  }
  // How many statements of this test like `like` the server runs, asked on
  // `admin` until it is one.
  std::string AwaitRunning(Handle& admin, const std::string& like) {
    return AwaitState([&] { return Value(admin, RunningQuery(like)); },
                      [](const std::string& seen) { return seen == "1"; });
  }
  template <class Reached>
  PoolStats AwaitStats(Handle& db, Reached reached) {
    return AwaitState([&] { return Run(db.Stats()); }, reached);
  }

  // Emits `signal` on the I/O thread its statement runs on, and returns once
  // the statement has seen it.
  void Emit(asio::cancellation_signal& signal, std::size_t io = 0) {
    std::promise<void> emitted;
    asio::post(runtime_->Io(io), [&] {
      signal.emit(asio::cancellation_type::terminal);
      emitted.set_value();
    });
    emitted.get_future().wait();
  }

  // The scratch table of the row-lock tests, made by the migrating role
  // (kelmo_migrate): the service's role may create nothing, and gets its
  // rights on the table from the migrating role's default privileges.
  bool MakeRowLockTable() const {
    const std::string conninfo =
        "host=127.0.0.1 port=" + port_ + " user=kelmo_migrate dbname=kelmo_brel";
    PGconn* conn = PQconnectdb(conninfo.c_str());
    bool made = PQstatus(conn) == CONNECTION_OK;
    if (made) {
      PGresult* result =
          PQexec(conn, "CREATE TABLE IF NOT EXISTS kb_unit_row_locks (id int PRIMARY KEY, v int)");
      made = PQresultStatus(result) == PGRES_COMMAND_OK;
      PQclear(result);
    }
    PQfinish(conn);
    return made;
  }

  // The stall of the handles Open makes next (see Open).
  std::int64_t stall_ms_ = 600'000;
  std::string port_;
  std::string application_;
  std::unique_ptr<Runtime> runtime_;
  std::vector<std::shared_ptr<Handle>> handles_;
  PGconn* lock_conn_ = nullptr;
  std::string lock_key_;
};

TEST_F(DatabaseTest, BindsTextParametersWhoseTypesTheServerInfers) {
  auto db = Open(2);
  ASSERT_NE(db, nullptr);
  struct Case {
    const char* sql;
    std::vector<Param> params;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"SELECT $1::int + 1", {"41"}, "42"},
      {"SELECT $1", {"plain text"}, "plain text"},
      {"SELECT $2 || $1 || $2", {"b", "a"}, "aba"},
      {"SELECT $1::text IS NULL", {std::nullopt}, "t"},
      {"SELECT coalesce($1, $2)", {std::nullopt, "fallback"}, "fallback"},
      {"SELECT $1", {"zürich ünïcode"}, "zürich ünïcode"},
      {"SELECT $1::jsonb ->> 'k'", {R"({"k": "v"})"}, "v"},
      {"SELECT $1 ILIKE $2", {"Warehouse", "%HOUSE%"}, "t"},
      {"SELECT length($1)", {""}, "0"},
      {"SELECT '2024-01-02 03:04:05+00'::timestamptz::date", {}, "2024-01-02"},
      {"SHOW client_encoding", {}, "UTF8"},
      {"SHOW DateStyle", {}, "ISO, MDY"},
  };
  for (const Case& c : cases) EXPECT_EQ(Value(*db, c.sql, c.params), c.expected) << c.sql;
}

TEST_F(DatabaseTest, KeepsPgOptionsButDatesStayIso) {
  setenv("PGOPTIONS", "-c statement_timeout=4321 -c DateStyle=German", 1);
  auto db = Open(1);
  ASSERT_NE(db, nullptr);
  const std::pair<const char*, const char*> cases[] = {
      {"SHOW statement_timeout", "4321ms"},
      {"SHOW DateStyle", "ISO, DMY"},
      {"SELECT '2024-01-02'::date::text", "2024-01-02"},
  };
  for (const auto& [sql, expected] : cases) EXPECT_EQ(Value(*db, sql), expected) << sql;
}

TEST_F(DatabaseTest, ConnectsByHostName) {
  auto db = Open(1, 1, "localhost");
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(Value(*db, "SELECT host(inet_server_addr())"), "127.0.0.1");
}

TEST_F(DatabaseTest, TellsNullFromEmptyText) {
  auto db = Open(1);
  ASSERT_NE(db, nullptr);
  auto result = Exec(*db, "SELECT NULL::text, ''::text, $1", {std::nullopt});
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_EQ(result->Rows(), 1);
  EXPECT_TRUE(result->IsNull(0, 0));
  EXPECT_FALSE(result->IsNull(0, 1));
  EXPECT_EQ(result->Get(0, 1), "");
  EXPECT_TRUE(result->IsNull(0, 2));
  EXPECT_EQ(result->Get(0, 2), "");
}

TEST_F(DatabaseTest, ReportsRowsAffected) {
  auto db = Open(1);  // one connection, so the temporary table stays visible
  ASSERT_NE(db, nullptr);
  ASSERT_TRUE(Exec(*db, "CREATE TEMP TABLE counted (id int)"));
  struct Case {
    const char* sql;
    std::optional<std::int64_t> rows;  // nullopt: no count reported
  };
  const Case cases[] = {
      {"INSERT INTO counted SELECT generate_series(1, 3)", 3},
      {"UPDATE counted SET id = id + 10 WHERE id > 1", 2},
      {"DELETE FROM counted WHERE id = 100", 0},
      {"DELETE FROM counted", 3},
      {"CREATE TEMP TABLE other (id int)", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto result = Exec(*db, c.sql);
    ASSERT_TRUE(result) << c.sql << ": " << result.error().message;
    auto rows = result->RowsAffected();
    if (c.rows) {
      ASSERT_TRUE(rows) << c.sql << ": " << rows.error().message;
      EXPECT_EQ(*rows, *c.rows) << c.sql;
    } else {
      EXPECT_FALSE(rows) << c.sql;
    }
  }
}

TEST_F(DatabaseTest, GivesTheServersErrorAndKeepsTheConnection) {
  auto db = Open(1);
  ASSERT_NE(db, nullptr);
  const std::string pid = Value(*db, "SELECT pg_backend_pid()");
  auto failed = Exec(*db, "SELECT * FROM no_such_table");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("relation \"no_such_table\" does not exist"),
            std::string::npos)
      << failed.error().message;
  EXPECT_NE(failed.error().message.back(), '\n');
  EXPECT_EQ(failed.error().kind, ErrorKind::Plain);
  EXPECT_EQ(Value(*db, "SELECT pg_backend_pid()"), pid);
}

// Texts are prepared once per connection: a text that fails keeps failing the
// same way, and one that works keeps binding fresh values.
TEST_F(DatabaseTest, RunsATextAgainWithNewValuesOnTheSameConnection) {
  auto db = Open(1);
  ASSERT_NE(db, nullptr);
  const std::string pid = Value(*db, "SELECT pg_backend_pid()");
  for (int round = 0; round < 2; ++round) {
    auto failed = Exec(*db, "SELECT * FROM no_such_table WHERE id = $1", {"1"});
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message.find("no_such_table"), std::string::npos);
  }
  for (const char* value : {"1", "41", "-7"}) {
    EXPECT_EQ(Value(*db, "SELECT $1::int * 2", {value}), std::to_string(std::stoi(value) * 2));
  }
  EXPECT_EQ(Value(*db, "SELECT pg_backend_pid()"), pid);
}

// Reused texts are prepared on the connection; per-call texts never are.
TEST_F(DatabaseTest, PreparesOnlyTextsWhosePlanIsReused) {
  auto db = Open(1);
  ASSERT_NE(db, nullptr);
  ASSERT_TRUE(Exec(*db, "SELECT $1::int + 100", {"1"}));
  auto per_call = Exec(*db, "SELECT $1::int + 200", {"2"}, 0, Planning::PerCall);
  ASSERT_TRUE(per_call);
  EXPECT_EQ(per_call->Get(0, 0), "202");
  const std::string prepared =
      "SELECT count(*) FROM pg_prepared_statements WHERE statement LIKE $1";
  EXPECT_EQ(Value(*db, prepared, {"%+ 100"}), "1");
  EXPECT_EQ(Value(*db, prepared, {"%+ 200"}), "0");
}

// With prepared statements off (for a pooler in transaction mode), no text
// is prepared, neither on the handle nor inside a transaction, and texts
// still run again with new values.
TEST_F(DatabaseTest, PreparesNothingWithPreparedStatementsOff) {
  auto db = Open(1, 1, "127.0.0.1", false);
  ASSERT_NE(db, nullptr);
  for (const char* value : {"1", "2"}) {
    EXPECT_EQ(Value(*db, "SELECT $1::int + 300", {value}), std::to_string(300 + std::stoi(value)));
  }
  auto in_transaction = [](Handle& db) -> asio::awaitable<Result<QueryResult>> {
    auto transaction = co_await db.Begin(Context::Background());
    if (!transaction) co_return std::unexpected(std::move(transaction.error()));
    std::vector<Param> params{"4"};
    auto ran =
        co_await (*transaction)->Query(Context::Background(), "SELECT $1::int + 400", params);
    if (!ran) co_return ran;
    if (auto committed = co_await (*transaction)->Commit(Context::Background()); !committed) {
      co_return std::unexpected(std::move(committed.error()));
    }
    co_return ran;
  };
  auto ran = Run(in_transaction(*db));
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(ran->Get(0, 0), "404");
  EXPECT_EQ(Value(*db, "SELECT count(*) FROM pg_prepared_statements"), "0");
}

TEST_F(DatabaseTest, DropsAConnectionLeftInsideATransaction) {
  auto db = Open(1);
  ASSERT_NE(db, nullptr);
  const std::string pid = Value(*db, "SELECT pg_backend_pid()");
  ASSERT_TRUE(Exec(*db, "BEGIN"));
  const std::string next = Value(*db, "SELECT pg_backend_pid()");
  EXPECT_NE(next, pid);
  EXPECT_EQ(next.rfind("error", 0), std::string::npos) << next;
}

TEST_F(DatabaseTest, NeverOpensMoreConnectionsThanTheBound) {
  constexpr std::size_t kBound = 4;
  auto db = Open(kBound, 2);  // three for the fast statements, one for searches
  ASSERT_NE(db, nullptr);
  ASSERT_NO_FATAL_FAILURE(HoldLock());
  // Each statement counts the sessions once the test lets it go.
  const std::string sql = "SELECT (" + SessionsQuery() + ") FROM " + Blocked();
  std::vector<std::future<Result<QueryResult>>> running;
  for (std::size_t i = 0; i < 10; ++i) running.push_back(Spawn(Statement(*db, sql, {}), i % 2));
  // Ten statements need more than one connection's pipeline: the pool opens
  // every connection it may, and no more.
  const PoolStats seen = AwaitStats(*db, [](const PoolStats& s) { return s.busy == kBound - 1; });
  EXPECT_EQ(seen.busy, kBound - 1);
  EXPECT_EQ(AwaitLockWaiters(kBound - 1), std::to_string(kBound - 1));
  ReleaseLock();
  int most = 0;
  for (auto& statement : running) {
    auto result = statement.get();
    ASSERT_TRUE(result) << result.error().message;
    most = std::max(most, std::stoi(std::string(result->Get(0, 0))));
  }
  EXPECT_GE(most, 2);
  EXPECT_LE(most, static_cast<int>(kBound) - 1);
  std::printf("most sessions seen at once: %d of %zu\n", most, kBound);
}

TEST_F(DatabaseTest, KeepsABoundSmallerThanTheIoThreadCount) {
  constexpr std::size_t kIoThreads = 3;
  auto db = Open(1, kIoThreads);
  ASSERT_NE(db, nullptr);
  const std::string sql = "SELECT (" + SessionsQuery() + ") FROM pg_sleep(0.1)";
  std::vector<std::future<Result<QueryResult>>> running;
  for (std::size_t i = 0; i < 6; ++i) {
    running.push_back(Spawn(Statement(*db, sql, {}), i % kIoThreads));
  }
  for (auto& statement : running) {
    auto result = statement.get();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->Get(0, 0), "1");
  }
}

// A statement that the test cancels by emitting `signal` (Emit).
asio::awaitable<Result<QueryResult>> CanceledBy(Handle& db, std::string sql,
                                                asio::cancellation_signal& signal) {
  co_return co_await db.Query(Context(signal.slot()), sql, {});
}

// Defined below; declared here for the tests that follow.
asio::awaitable<Result<void>> InTransaction(Handle& db, std::vector<std::string> statements,
                                            bool commit);

TEST_F(DatabaseTest, CancelsAStatementThatRanOnAnotherThreadsConnection) {
  auto db = Open(1, 2);  // the only connection belongs to the first I/O thread
  ASSERT_NE(db, nullptr);
  ASSERT_NO_FATAL_FAILURE(HoldLock());
  asio::cancellation_signal signal;
  auto running = Spawn(CanceledBy(*db, "SELECT 'never' FROM " + Blocked(), signal), 1);
  ASSERT_EQ(AwaitLockWaiters(1), "1");
  Emit(signal, 1);
  auto result = running.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Canceled);
  EXPECT_EQ(AwaitLockWaiters(0), "0");  // the server stopped it
  EXPECT_EQ(Exec(*db, "SELECT 1", {}, 1).value().Get(0, 0), "1");
}

TEST_F(DatabaseTest, CancelsARunningStatementOnTheServer) {
  auto db = Open(1);
  ASSERT_NE(db, nullptr);
  ASSERT_NO_FATAL_FAILURE(HoldLock());
  const std::string pid = Value(*db, "SELECT pg_backend_pid()");
  asio::cancellation_signal signal;
  auto running = Spawn(CanceledBy(*db, "SELECT 'never' FROM " + Blocked(), signal));
  ASSERT_EQ(AwaitLockWaiters(1), "1");
  const auto started = std::chrono::steady_clock::now();
  Emit(signal);
  auto result = running.get();
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Canceled);
  EXPECT_EQ(result.error().message, "context canceled");
  std::printf(
      "cancelled after %lld ms\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));

  EXPECT_EQ(AwaitLockWaiters(0), "0");  // the server stopped it
  // The same connection goes on serving, and a late cancel does not hit it.
  EXPECT_EQ(Value(*db, "SELECT pg_backend_pid() FROM pg_sleep(0.3)"), pid);
}

// Runs a statement whose result is already on the socket when the client
// goes away: the I/O thread is held up until `answered` returns (once the
// server has answered), then the request's cancellation fires before the
// result is read.
asio::awaitable<Result<QueryResult>> ArrivedThenCanceled(Handle& db, std::string sql,
                                                         std::function<void()> answered) {
  asio::cancellation_signal signal;
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  // Runs once the statement below has been sent and waits for its answer.
  asio::post(executor, [&signal, &answered] {
    answered();
    signal.emit(asio::cancellation_type::terminal);
  });
  co_return co_await db.Query(Context(signal.slot()), sql, {}, Planning::PerCall);
}

TEST_F(DatabaseTest, ReportsACompletedStatementDespiteACancellation) {
  auto db = Open(1);  // one connection, so the temporary table stays visible
  ASSERT_NE(db, nullptr);
  ASSERT_TRUE(Exec(*db, "CREATE TEMP TABLE written (id int)"));
  // The server has answered once its session is idle after the statement
  // (it sends the answer as it goes idle); asked on the test's own session
  // while the I/O thread is held up.
  ASSERT_NO_FATAL_FAILURE(HoldLock());
  const std::string state = "SELECT state || ':' || query FROM pg_stat_activity WHERE pid = " +
                            Value(*db, "SELECT pg_backend_pid()");
  auto answered = [&](const std::string& sql) {
    return [&, sql] {
      AwaitState([&] { return Ask(state); },
                 [&](const std::string& seen) { return seen == "idle:" + sql; });
    };
  };
  struct Case {
    const char* sql;
    const char* value;  // the one value of a result, or the error text
    bool succeeds;
  };
  const Case cases[] = {
      {"SELECT 'arrived'", "arrived", true},
      {"INSERT INTO written VALUES (1) RETURNING id", "1", true},
      {"SELECT 1 / 0", "division by zero", false},
  };
  for (const Case& c : cases) {
    auto result = Run(ArrivedThenCanceled(*db, c.sql, answered(c.sql)));
    ASSERT_EQ(result.has_value(), c.succeeds) << c.sql;
    if (c.succeeds) {
      EXPECT_EQ(result->Get(0, 0), c.value) << c.sql;
    } else {
      EXPECT_EQ(result.error().kind, ErrorKind::Plain) << c.sql;
      EXPECT_NE(result.error().message.find(c.value), std::string::npos) << result.error().message;
    }
  }
  EXPECT_EQ(Value(*db, "SELECT count(*) FROM written"), "1");
}

// Runs statements inside one transaction and leaves it as finish says:
// committed, or dropped (rolled back by the handle).
asio::awaitable<Result<void>> InTransaction(Handle& db, std::vector<std::string> statements,
                                            bool commit) {
  auto tx = co_await db.Begin(Context::Background());
  if (!tx) co_return std::unexpected(std::move(tx.error()));
  for (const std::string& sql : statements) {
    auto result = co_await (*tx)->Query(Context::Background(), sql, {});
    if (!result) co_return std::unexpected(std::move(result.error()));
  }
  if (commit) co_return co_await (*tx)->Commit(Context::Background());
  co_return Result<void>{};
}

TEST_F(DatabaseTest, KeepsATransactionsWritesOnlyWhenItIsCommitted) {
  auto db = Open(1);
  ASSERT_NE(db, nullptr);
  const std::string pid = Value(*db, "SELECT pg_backend_pid()");
  ASSERT_TRUE(Exec(*db, "CREATE TEMP TABLE unit (tag text)"));
  struct Case {
    std::vector<std::string> statements;
    bool commit;
    bool succeeds;
  };
  const Case cases[] = {
      {{"INSERT INTO unit VALUES ('committed')"}, true, true},
      {{"INSERT INTO unit VALUES ('dropped')"}, false, true},
      {{"INSERT INTO unit VALUES ('failed')", "SELECT 1 / 0"}, true, false},
  };
  for (const Case& c : cases) {
    auto outcome = Run(InTransaction(*db, c.statements, c.commit));
    EXPECT_EQ(outcome.has_value(), c.succeeds) << c.statements.front();
  }
  EXPECT_EQ(Value(*db, "SELECT string_agg(tag, ',') FROM unit"), "committed");
  // Every transaction ended with its connection idle again, so the pool kept it.
  EXPECT_EQ(Value(*db, "SELECT pg_backend_pid()"), pid);
}

TEST_F(DatabaseTest, GivesADuplicateKindToAUniqueViolation) {
  auto db = Open(1);
  ASSERT_NE(db, nullptr);
  ASSERT_TRUE(Exec(*db, "CREATE TEMP TABLE keyed (k text PRIMARY KEY)"));
  ASSERT_TRUE(Exec(*db, "INSERT INTO keyed VALUES ($1)", {"a"}));
  auto again = Exec(*db, "INSERT INTO keyed VALUES ($1)", {"a"});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, ErrorKind::Duplicate);
  auto other = Exec(*db, "INSERT INTO keyed VALUES (NULL)");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind, ErrorKind::Plain);
}

TEST_F(DatabaseTest, CancelsAStatementWaitingForAConnection) {
  // The only connection is held by a transaction, so the second statement
  // waits rather than being sent, with pipelining on or off.
  for (std::size_t depth : {1, 8}) {
    auto db = Open(1, 1, "127.0.0.1", true, depth);
    ASSERT_NE(db, nullptr);
    ASSERT_NO_FATAL_FAILURE(HoldLock());
    auto holder = Spawn(InTransaction(*db, {"SELECT " + Blocked()}, true));
    ASSERT_EQ(AwaitLockWaiters(1), "1") << "depth " << depth;
    asio::cancellation_signal signal;
    auto queued = Spawn(CanceledBy(*db, "SELECT 'never'", signal));
    ASSERT_EQ(AwaitStats(*db, [](const PoolStats& s) { return s.waiting == 1; }).waiting, 1u)
        << "depth " << depth;
    Emit(signal);
    auto waiting = queued.get();
    ASSERT_FALSE(waiting) << "depth " << depth;
    EXPECT_EQ(waiting.error().kind, ErrorKind::Canceled);
    EXPECT_EQ(Run(db->Stats()).waiting, 0u) << "depth " << depth;  // it left the queue
    ReleaseLock();
    auto held = holder.get();
    ASSERT_TRUE(held) << held.error().message;
    EXPECT_EQ(Value(*db, "SELECT 'after'"), "after");
  }
}

TEST_F(DatabaseTest, ReplacesAConnectionTheServerTerminated) {
  auto db = Open(1);
  auto admin = Open(1);
  ASSERT_NE(db, nullptr);
  ASSERT_NE(admin, nullptr);

  // Killed while idle in the pool: the next statement still succeeds.
  const std::string idle_pid = Value(*db, "SELECT pg_backend_pid()");
  ASSERT_EQ(Value(*admin, "SELECT pg_terminate_backend($1::int, 5000)", {idle_pid}), "t");
  const std::string next_pid = Value(*db, "SELECT pg_backend_pid()");
  EXPECT_NE(next_pid, idle_pid);
  EXPECT_EQ(next_pid.rfind("error", 0), std::string::npos) << next_pid;

  // Killed during a statement: that statement fails, the next one succeeds.
  auto sleeping = Spawn(Statement(*db, "SELECT pg_sleep(10)", {}));
  ASSERT_EQ(AwaitRunning(*admin, "SELECT pg_sleep(10)"), "1");
  ASSERT_EQ(Value(*admin, "SELECT pg_terminate_backend($1::int, 5000)", {next_pid}), "t");
  auto killed = sleeping.get();
  ASSERT_FALSE(killed);
  EXPECT_EQ(killed.error().kind, ErrorKind::Unavailable);
  EXPECT_NE(killed.error().message.back(), '\n');
  EXPECT_EQ(Value(*db, "SELECT 'replaced'"), "replaced");
}

TEST_F(DatabaseTest, RefusesStatementsAfterClose) {
  auto db = Open(2);
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(Value(*db, "SELECT 1"), "1");
  db->Close();
  EXPECT_EQ(Value(*db, "SELECT 1"), "error: sql: database is closed");
}

// --- pipelined statements ---------------------------------------------------

asio::awaitable<Result<QueryResult>> PlannedStatement(Handle& db, std::string sql,
                                                      std::vector<std::string> values,
                                                      Planning planning) {
  std::vector<Param> params(values.begin(), values.end());
  co_return co_await db.Query(Context::Background(), sql, params, planning);
}

TEST_F(DatabaseTest, PipelinesManyCallersStatementsOnOneConnectionEachInItsOwnTransaction) {
  auto db = Open(1, 1, "127.0.0.1", true, 4);
  ASSERT_NE(db, nullptr);
  ASSERT_NO_FATAL_FAILURE(HoldLock());
  const std::string pid = Value(*db, "SELECT pg_backend_pid()");
  ASSERT_TRUE(Exec(*db, "CREATE TEMP TABLE kept (id int PRIMARY KEY)"));
  struct Case {
    std::string sql;
    std::vector<std::string> values;
    Planning planning;
    std::string expected;  // the one value, or a part of the error text
    ErrorKind failure = ErrorKind::Plain;
    bool succeeds = true;
  };
  const std::vector<Case> cases = {
      {"SELECT 'first' FROM " + Blocked(), {}, Planning::Reuse, "first"},
      {"SELECT $1::int + 1", {"1"}, Planning::Reuse, "2"},
      {"SELECT 1 / 0", {}, Planning::Reuse, "division by zero", ErrorKind::Plain, false},
      {"INSERT INTO kept VALUES (1) RETURNING id", {}, Planning::Reuse, "1"},
      {"INSERT INTO kept VALUES (1) RETURNING id",
       {},
       Planning::Reuse,
       "duplicate key",
       ErrorKind::Duplicate,
       false},
      // A text whose prepare fails gives the server's own error, again on
      // its next use.
      {"SELEC 1", {}, Planning::Reuse, "syntax error", ErrorKind::Plain, false},
      {"SELECT $1::int * 10", {"4"}, Planning::PerCall, "40"},
      {"INSERT INTO kept VALUES ($1::int) RETURNING id", {"2"}, Planning::Reuse, "2"},
      {"SELEC 1", {}, Planning::Reuse, "syntax error", ErrorKind::Plain, false},
      {"SELECT $1::int + 1", {"41"}, Planning::Reuse, "42"},
      {"SELECT pg_backend_pid()", {}, Planning::Reuse, pid},
  };
  std::vector<asio::awaitable<Result<QueryResult>>> works;
  for (const Case& c : cases) works.push_back(PlannedStatement(*db, c.sql, c.values, c.planning));
  auto running = SpawnTogether(std::move(works));
  // The first statement waits on the test's lock: the ones behind it are in
  // flight together.
  ASSERT_EQ(AwaitLockWaiters(1), "1");
  const PoolStats stats = AwaitStats(
      *db, [&](const PoolStats& s) { return s.pipelined == 4 && s.waiting == cases.size() - 4; });
  EXPECT_EQ(stats.pipelined, 4u);
  EXPECT_EQ(stats.busy, 1u);
  EXPECT_EQ(stats.waiting, cases.size() - 4);
  ReleaseLock();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    auto result = running[i].get();
    ASSERT_EQ(result.has_value(), c.succeeds)
        << c.sql << ": " << (result ? "" : result.error().message);
    if (c.succeeds) {
      EXPECT_EQ(result->Get(0, 0), c.expected) << c.sql;
    } else {
      EXPECT_EQ(result.error().kind, c.failure) << c.sql;
      EXPECT_NE(result.error().message.find(c.expected), std::string::npos)
          << c.sql << ": " << result.error().message;
    }
  }
  EXPECT_EQ(Value(*db, "SELECT string_agg(id::text, ',' ORDER BY id) FROM kept"), "1,2");
  EXPECT_EQ(Value(*db, "SELECT pg_backend_pid()"), pid);
}

TEST_F(DatabaseTest, CancelsOnlyARunningStatementWithNothingSentBehindIt) {
  // A cancel lands on whatever the session runs when it arrives: with a
  // statement sent behind the running one, neither is cancelled and both
  // report their results, whichever of the two departs.
  struct Case {
    const char* name;
    std::size_t departing;  // 0: the running one, 1: the one behind it
  };
  const Case cases[] = {{"the running one departs", 0}, {"the one behind departs", 1}};
  auto db = Open(1, 1, "127.0.0.1", true, 8);
  ASSERT_NE(db, nullptr);
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(HoldLock());
    std::array<asio::cancellation_signal, 2> signals;
    std::vector<asio::awaitable<Result<QueryResult>>> works;
    works.push_back(CanceledBy(*db, "SELECT 'head' FROM " + Blocked(), signals[0]));
    works.push_back(CanceledBy(*db, "SELECT 'behind'", signals[1]));
    auto running = SpawnTogether(std::move(works));
    // The head runs on the server with the other one sent behind it.
    ASSERT_EQ(AwaitLockWaiters(1), "1") << c.name;
    ASSERT_EQ(AwaitStats(*db, [](const PoolStats& s) { return s.pipelined == 2; }).pipelined, 2u)
        << c.name;
    Emit(signals[c.departing]);
    EXPECT_EQ(LockWaiters(), "1") << c.name;  // no cancel stopped the head
    ReleaseLock();
    auto head_result = running[0].get();
    auto behind_result = running[1].get();
    ASSERT_TRUE(head_result) << c.name << ": " << head_result.error().message;
    ASSERT_TRUE(behind_result) << c.name << ": " << behind_result.error().message;
    EXPECT_EQ(head_result->Get(0, 0), "head") << c.name;
    EXPECT_EQ(behind_result->Get(0, 0), "behind") << c.name;
  }
  // Alone, it is cancelled on the server, and the connection serves the
  // next statement.
  ASSERT_NO_FATAL_FAILURE(HoldLock());
  asio::cancellation_signal signal;
  auto running_alone = Spawn(CanceledBy(*db, "SELECT 'alone' FROM " + Blocked(), signal));
  ASSERT_EQ(AwaitLockWaiters(1), "1");
  Emit(signal);
  auto alone = running_alone.get();
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error().kind, ErrorKind::Canceled);
  EXPECT_EQ(AwaitLockWaiters(0), "0");
  EXPECT_EQ(Value(*db, "SELECT 'after'"), "after");
}

TEST_F(DatabaseTest, FailsEveryStatementInFlightOnABrokenPipeline) {
  auto db = Open(1, 1, "127.0.0.1", true, 4);
  auto admin = Open(1);
  ASSERT_NE(db, nullptr);
  ASSERT_NE(admin, nullptr);
  const std::string pid = Value(*db, "SELECT pg_backend_pid()");
  std::vector<asio::awaitable<Result<QueryResult>>> works;
  works.push_back(Statement(*db, "SELECT pg_sleep(10)", {}));
  for (int i = 0; i < 3; ++i) works.push_back(Statement(*db, "SELECT 'behind'", {}));
  auto running = SpawnTogether(std::move(works));
  ASSERT_EQ(AwaitRunning(*admin, "SELECT pg_sleep(10)"), "1");
  // The pipeline is full, so it waits for a place and is not among the
  // statements the connection held.
  auto waiting = Spawn(Statement(*db, "SELECT 'waited'", {}));
  ASSERT_EQ(AwaitStats(*db, [](const PoolStats& s) { return s.waiting == 1; }).waiting, 1u);
  ASSERT_EQ(Value(*admin, "SELECT pg_terminate_backend($1::int, 5000)", {pid}), "t");
  for (auto& statement : running) {
    auto result = statement.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::Unavailable);
  }
  auto waited = waiting.get();
  ASSERT_TRUE(waited) << waited.error().message;
  EXPECT_EQ(waited->Get(0, 0), "waited");
  EXPECT_EQ(Value(*admin, SessionsQuery()), "2");  // the replacement and the admin's
}

TEST_F(DatabaseTest, SendsTheStatementsOfOneTurnTogetherOnOneConnection) {
  auto db = Open(5, 1, "127.0.0.1", true, 4);
  ASSERT_NE(db, nullptr);
  ASSERT_NO_FATAL_FAILURE(HoldLock());
  // Four transactions at once leave four idle connections behind.
  std::vector<asio::awaitable<Result<void>>> transactions;
  for (int i = 0; i < 4; ++i)
    transactions.push_back(InTransaction(*db, {"SELECT " + Blocked()}, true));
  auto open_transactions = SpawnTogether(std::move(transactions));
  ASSERT_EQ(AwaitLockWaiters(4), "4");
  ReleaseLock();
  for (auto& done : open_transactions) ASSERT_TRUE(done.get());
  ASSERT_EQ(Run(db->Stats()).idle, 4u);

  // Statements reaching the pool in one turn of the I/O loop go out together
  // on one connection rather than one on each idle connection.
  std::vector<asio::awaitable<Result<QueryResult>>> works;
  for (int i = 0; i < 3; ++i)
    works.push_back(PlannedStatement(*db, "SELECT pg_backend_pid()", {}, Planning::Reuse));
  std::set<std::string> backends;
  for (auto& running : SpawnTogether(std::move(works))) {
    auto result = running.get();
    ASSERT_TRUE(result) << result.error().message;
    backends.insert(std::string(result->Get(0, 0)));
  }
  EXPECT_EQ(backends.size(), 1u);

  // The connection goes back released: a transaction on it is answered.
  EXPECT_TRUE(Run(InTransaction(*db, {"SELECT 1"}, true)));
}

TEST_F(DatabaseTest, StatementsThatWaitedForAConnectionBeingOpenedShareItOnceItIsOpen) {
  // A pipeline's stall is counted from when it can carry statements: opening
  // a connection takes longer than this stall, and the statements that came
  // while it opened must still join it.
  stall_ms_ = 1;
  auto db = Open(2, 1, "127.0.0.1", true, 4);  // one connection for the fast statements
  ASSERT_NE(db, nullptr);
  ASSERT_NO_FATAL_FAILURE(HoldLock());
  std::vector<asio::awaitable<Result<QueryResult>>> works;
  for (int i = 0; i < 4; ++i)
    works.push_back(Statement(*db, "SELECT pg_backend_pid() FROM " + Blocked(), {}));
  auto running = SpawnTogether(std::move(works));
  const PoolStats seen = AwaitStats(*db, [](const PoolStats& s) { return s.pipelined == 4; });
  EXPECT_EQ(seen.pipelined, 4u);
  EXPECT_EQ(seen.waiting, 0u);
  ReleaseLock();
  std::set<std::string> backends;
  for (auto& statement : running) {
    auto result = statement.get();
    ASSERT_TRUE(result) << result.error().message;
    backends.insert(std::string(result->Get(0, 0)));
  }
  EXPECT_EQ(backends.size(), 1u);
}

asio::awaitable<Result<QueryResult>> SearchStatement(Handle& db, std::string sql) {
  co_return co_await db.Searches().Query(Context::Background(), sql, {}, Planning::Reuse);
}

TEST_F(DatabaseTest, PipelinesSearchesOnlyOnTheConnectionsOfTheirBound) {
  auto db = Open(3, 1, "127.0.0.1", true, 4, 1);
  ASSERT_NE(db, nullptr);
  ASSERT_NO_FATAL_FAILURE(HoldLock());
  std::vector<asio::awaitable<Result<QueryResult>>> works;
  for (int i = 0; i < 4; ++i)
    works.push_back(SearchStatement(*db, "SELECT pg_backend_pid() FROM " + Blocked()));
  auto searches = SpawnTogether(std::move(works));
  // All four in flight at once, on the one connection the bound allows.
  ASSERT_EQ(AwaitLockWaiters(1), "1");
  const PoolStats stats = AwaitStats(*db, [](const PoolStats& s) { return s.pipelined == 4; });
  EXPECT_EQ(stats.pipelined, 4u);
  EXPECT_EQ(stats.busy, 1u);
  EXPECT_EQ(stats.waiting, 0u);
  // Other statements never join the searches' connection.
  const std::string other = Value(*db, "SELECT pg_backend_pid()");
  ReleaseLock();
  std::set<std::string> backends;
  for (auto& search : searches) {
    auto result = search.get();
    ASSERT_TRUE(result) << result.error().message;
    backends.insert(std::string(result->Get(0, 0)));
  }
  ASSERT_EQ(backends.size(), 1u);
  EXPECT_NE(*backends.begin(), other);
  // Drained, the connection and the bound's place are free again.
  auto again = Run(SearchStatement(*db, "SELECT 'again'"));
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->Get(0, 0), "again");
}

TEST_F(DatabaseTest, HandsTheSearchesPlacesOverToAnotherThreadsWaitingSearch) {
  // Two I/O threads, two places for searches: the first thread's searches
  // take both and fill their pipelines.
  auto db = Open(4, 2, "127.0.0.1", true, 4, 2);
  ASSERT_NE(db, nullptr);
  ASSERT_NO_FATAL_FAILURE(HoldLock());
  // Each search waits for the test's lock, then takes a while on the server,
  // so once the test lets them go, places come free one by one and a search
  // sent behind another on a pipeline ends measurably later.
  const std::string sql =
      "SELECT clock_timestamp()::text FROM " + Blocked() + " AS held, pg_sleep(0.3)";
  std::vector<asio::awaitable<Result<QueryResult>>> first;
  for (int i = 0; i < 8; ++i) first.push_back(SearchStatement(*db, sql));
  auto filling = SpawnTogether(std::move(first));
  ASSERT_EQ(AwaitLockWaiters(2), "2");
  ASSERT_EQ(AwaitStats(*db, [](const PoolStats& s) { return s.pipelined == 8; }).pipelined, 8u);
  // A search of the other thread waits for a place; searches the first
  // thread sends after it do not overtake it on the first thread's pipelines.
  auto waiting = Spawn(SearchStatement(*db, sql), 1);
  ASSERT_EQ(AwaitStats(*db, [](const PoolStats& s) { return s.waiting == 1; }).waiting, 1u);
  std::vector<std::future<Result<QueryResult>>> later;
  for (int i = 0; i < 4; ++i) later.push_back(Spawn(SearchStatement(*db, sql), 0));
  const PoolStats queued = AwaitStats(*db, [](const PoolStats& s) { return s.waiting == 5; });
  EXPECT_EQ(queued.waiting, 5u);
  EXPECT_EQ(queued.pipelined, 8u);
  ReleaseLock();
  for (auto& search : filling) ASSERT_TRUE(search.get());
  auto waited = waiting.get();
  ASSERT_TRUE(waited) << waited.error().message;
  std::string last_later;
  for (auto& search : later) {
    auto result = search.get();
    ASSERT_TRUE(result) << result.error().message;
    last_later = std::max(last_later, std::string(result->Get(0, 0)));
  }
  EXPECT_LT(std::string(waited->Get(0, 0)), last_later);
}

asio::awaitable<Result<QueryResult>> TenantStatement(Handle& db, std::uint64_t tenant,
                                                     std::string sql) {
  co_return co_await db.Query(Context::Background().ForTenant(tenant), sql, {});
}

TEST_F(DatabaseTest, SearchesNeverHoldMoreThanTheirPoolAndFastStatementsNeverWaitBehindThem) {
  auto db = Open(8, 1, "127.0.0.1", true, 4, 2);  // two connections for searches
  ASSERT_NE(db, nullptr);
  std::vector<asio::awaitable<Result<QueryResult>>> works;
  ASSERT_NO_FATAL_FAILURE(HoldLock());
  for (int i = 0; i < 12; ++i)
    works.push_back(SearchStatement(*db, "SELECT pg_backend_pid() FROM " + Blocked()));
  auto searches = SpawnTogether(std::move(works));
  // Two connections of four in flight each; the rest of the searches wait.
  const PoolStats seen = AwaitStats(*db, [](const PoolStats& s) { return s.waiting == 4; });
  ASSERT_EQ(seen.waiting, 4u);
  EXPECT_EQ(seen.pipelined, 8u);
  EXPECT_EQ(AwaitLockWaiters(2), "2");
  // A fast statement is answered while the searches still wait.
  const std::string fast = Value(*db, "SELECT pg_backend_pid()");
  EXPECT_EQ(Run(db->Stats()).waiting, 4u);
  ReleaseLock();
  std::set<std::string> backends;
  for (auto& search : searches) {
    auto result = search.get();
    ASSERT_TRUE(result) << result.error().message;
    backends.insert(std::string(result->Get(0, 0)));
  }
  EXPECT_EQ(backends.size(), 2u);
  EXPECT_FALSE(backends.contains(fast));
}

TEST_F(DatabaseTest, BoundsTheConnectionsOneTenantHolds) {
  // Seven connections for the fast statements, two of them for any tenant.
  auto db = Open(8, 1, "127.0.0.1", true, 1, 1, 2);
  ASSERT_NE(db, nullptr);
  constexpr std::uint64_t kBusy = 7, kOther = 9;
  ASSERT_NO_FATAL_FAILURE(HoldLock());
  std::vector<asio::awaitable<Result<QueryResult>>> works;
  for (int i = 0; i < 6; ++i)
    works.push_back(TenantStatement(*db, kBusy, "SELECT pg_backend_pid() FROM " + Blocked()));
  auto busy = SpawnTogether(std::move(works));
  const PoolStats seen = AwaitStats(*db, [](const PoolStats& s) { return s.waiting == 4; });
  ASSERT_EQ(seen.waiting, 4u);
  EXPECT_EQ(seen.busy, 2u);
  EXPECT_EQ(AwaitLockWaiters(2), "2");
  // Another tenant is served at once, beside the busy one's waiting statements.
  auto other = Run(TenantStatement(*db, kOther, "SELECT 'other'"));
  ASSERT_TRUE(other) << other.error().message;
  EXPECT_EQ(Run(db->Stats()).waiting, 4u);
  ReleaseLock();
  std::set<std::string> backends;
  for (auto& statement : busy) {
    auto result = statement.get();
    ASSERT_TRUE(result) << result.error().message;
    backends.insert(std::string(result->Get(0, 0)));
  }
  EXPECT_LE(backends.size(), 2u);
}

TEST_F(DatabaseTest, BoundsOnlyTheConnectionsATenantHoldsAlone) {
  // Seven connections for the fast statements at depth 4, two of them for
  // the statements of one tenant that hold a connection alone.
  auto db = Open(8, 1, "127.0.0.1", true, 4, 1, 2);
  auto admin = Open(1);
  ASSERT_NE(db, nullptr);
  ASSERT_NE(admin, nullptr);
  ASSERT_TRUE(MakeRowLockTable());
  ASSERT_TRUE(Exec(*admin,
                   "INSERT INTO kb_unit_row_locks SELECT g, 0 FROM generate_series(101, 104) g "
                   "ON CONFLICT (id) DO NOTHING"));
  ASSERT_NO_FATAL_FAILURE(HoldLock());
  constexpr std::uint64_t kBusy = 7;
  std::vector<asio::awaitable<Result<QueryResult>>> updates;
  for (int id = 101; id <= 104; ++id) {
    updates.push_back(TenantStatement(*db, kBusy,
                                      "UPDATE kb_unit_row_locks SET v = v + 1 FROM " + Blocked() +
                                          " AS pause WHERE id = " + std::to_string(id) +
                                          " RETURNING pg_backend_pid()"));
  }
  auto locking = SpawnTogether(std::move(updates));
  const PoolStats seen = AwaitStats(*db, [](const PoolStats& s) { return s.waiting == 2; });
  ASSERT_EQ(seen.waiting, 2u);
  EXPECT_EQ(seen.busy, 2u);
  EXPECT_EQ(AwaitLockWaiters(2), "2");
  // The same tenant's plain reads share pipelines with anyone's, so its
  // bound does not hold them back: they are answered while two of its
  // updates still wait.
  std::vector<asio::awaitable<Result<QueryResult>>> reads;
  for (int i = 0; i < 8; ++i) reads.push_back(TenantStatement(*db, kBusy, "SELECT 'read'"));
  for (auto& read : SpawnTogether(std::move(reads))) EXPECT_TRUE(read.get());
  EXPECT_EQ(Run(db->Stats()).waiting, 2u);
  ReleaseLock();
  std::set<std::string> backends;
  for (auto& statement : locking) {
    auto result = statement.get();
    ASSERT_TRUE(result) << result.error().message;
    backends.insert(std::string(result->Get(0, 0)));
  }
  EXPECT_LE(backends.size(), 2u);
}

TEST_F(DatabaseTest, SendsNothingBehindAStatementThatMayWaitOnRowLocks) {
  auto db = Open(2, 1, "127.0.0.1", true, 8);  // one connection for the fast statements
  auto admin = Open(1);
  ASSERT_NE(db, nullptr);
  ASSERT_NE(admin, nullptr);
  ASSERT_TRUE(MakeRowLockTable());
  ASSERT_TRUE(
      Exec(*admin, "INSERT INTO kb_unit_row_locks VALUES (1, 0) ON CONFLICT (id) DO NOTHING"));
  ASSERT_NO_FATAL_FAILURE(HoldLock());
  std::vector<asio::awaitable<Result<QueryResult>>> works;
  works.push_back(Statement(
      *db, "UPDATE kb_unit_row_locks SET v = v + 1 FROM " + Blocked() + " AS pause WHERE id = 1",
      {}));
  for (int i = 0; i < 3; ++i) works.push_back(Statement(*db, "SELECT 'behind'", {}));
  auto running = SpawnTogether(std::move(works));
  ASSERT_EQ(AwaitRunning(*admin, "UPDATE kb_unit_row_locks%"), "1");
  // The plain statements wait for the connection instead of being sent
  // behind the UPDATE.
  const PoolStats stats = AwaitStats(*db, [](const PoolStats& s) { return s.waiting == 3; });
  EXPECT_EQ(stats.waiting, 3u);
  EXPECT_EQ(stats.pipelined, 0u);
  EXPECT_EQ(LockWaiters(), "1");  // nothing was sent behind it
  ReleaseLock();
  for (auto& statement : running) EXPECT_TRUE(statement.get());
}

TEST_F(DatabaseTest, FailsAStatementWhoseCancelTheServerNeverConfirms) {
  auto db = Open(2);
  auto admin = Open(1);
  ASSERT_NE(db, nullptr);
  ASSERT_NE(admin, nullptr);
  const std::string pid = Value(*db, "SELECT pg_backend_pid()");
  asio::cancellation_signal signal;
  auto stopped = Spawn(CanceledBy(*db, "SELECT pg_sleep(30)", signal));
  ASSERT_EQ(AwaitRunning(*admin, "SELECT pg_sleep(30)"), "1");
  // The server process stops before the client leaves: the cancel request is
  // taken in, but nothing answers it.
  const int backend = std::stoi(pid);
  ASSERT_EQ(::kill(backend, SIGSTOP), 0);
  Emit(signal);
  auto result = stopped.wait_for(20s) == std::future_status::ready
                    ? stopped.get()
                    : Result<QueryResult>(Fail("still waiting"));
  ::kill(backend, SIGCONT);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Canceled) << result.error().message;
  // The connection was closed; the next statement has a new one.
  const std::string next = Value(*db, "SELECT pg_backend_pid()");
  EXPECT_NE(next, pid);
  EXPECT_EQ(next.rfind("error", 0), std::string::npos) << next;
}

}  // namespace
}  // namespace kb::database
