// The readiness check's own connection and the statement limits of the
// pooled ones, against a real PostgreSQL server where one is needed (run
// only when KB_TEST_PGPORT names the port of a server on 127.0.0.1 that lets
// kelmo_user into kelmo_brel without a password).
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "../test_server.hpp"
#include "database/connect.hpp"
#include "database/ping_connection.hpp"

namespace kb::database {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

using testing::TestServerSettings;

class PingConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { runtime_.Start(); }

  void TearDown() override {
    pings_.clear();
    runtime_.Release();
    runtime_.Join();
    unsetenv("PGAPPNAME");
  }

  // The port of the test server, or "" (the test is then skipped).
  std::string ServerPort() {
    std::string port = testing::TestServerPort();
    if (!port.empty()) application_ = testing::NameConnectionsAfterTest();
    return port;
  }

  PingConnection& Open(const config::DatabaseConfig& config) {
    pings_.push_back(std::make_unique<PingConnection>(runtime_, config));
    return *pings_.back();
  }

  // Pings from I/O thread `io` (the connection lives on the first).
  std::future<Result<void>> Ping(PingConnection& ping, std::chrono::milliseconds timeout,
                                 std::size_t io = 0) {
    auto work = [](PingConnection& p, std::chrono::milliseconds t) -> asio::awaitable<Result<void>> {
      co_return co_await p.Ping(t);
    };
    return asio::co_spawn(runtime_.Io(io), work(ping, timeout), asio::use_future);
  }

  // A blocking side session of the test's own, for looking at the server.
  std::string Value(const std::string& port, const std::string& sql) {
    const std::string conninfo = ConnectionString(TestServerSettings(port));
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(conninfo.c_str()), PQfinish);
    std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(conn.get(), sql.c_str()), PQclear);
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) return PQerrorMessage(conn.get());
    return PQgetvalue(result.get(), 0, 0);
  }
  std::string SessionsOfThisTest(const std::string& port) {
    return Value(port, "SELECT count(*) FROM pg_stat_activity WHERE application_name = '" +
                           application_ + "' AND pid <> pg_backend_pid()");
  }

  Runtime runtime_{2, 2};
  std::string application_;
  std::vector<std::unique_ptr<PingConnection>> pings_;
};

TEST_F(PingConnectionTest, KeepsOneConnectionForEveryPingFromAnyThread) {
  const std::string port = ServerPort();
  if (port.empty()) GTEST_SKIP() << "KB_TEST_PGPORT is not set";
  PingConnection& ping = Open(TestServerSettings(port));
  EXPECT_TRUE(Ping(ping, 5s).get());
  EXPECT_EQ(SessionsOfThisTest(port), "1");
  // Pings at once, from both threads: they share the connection.
  std::vector<std::future<Result<void>>> pings;
  for (std::size_t i = 0; i < 8; ++i) pings.push_back(Ping(ping, 5s, i % 2));
  for (auto& pinged : pings) EXPECT_TRUE(pinged.get());
  EXPECT_EQ(SessionsOfThisTest(port), "1");
}

TEST_F(PingConnectionTest, OpensANewConnectionAfterTheServerEndedIt) {
  const std::string port = ServerPort();
  if (port.empty()) GTEST_SKIP() << "KB_TEST_PGPORT is not set";
  PingConnection& ping = Open(TestServerSettings(port));
  ASSERT_TRUE(Ping(ping, 5s).get());
  ASSERT_EQ(Value(port, "SELECT count(pg_terminate_backend(pid, 5000)) FROM pg_stat_activity "
                        "WHERE application_name = '" + application_ + "' AND pid <> "
                        "pg_backend_pid()"),
            "1");
  auto pinged = Ping(ping, 5s).get();
  EXPECT_TRUE(pinged) << pinged.error().message;
  EXPECT_EQ(SessionsOfThisTest(port), "1");
}

// A session that goes silent in the middle of a ping (its server process
// stopped) is given up at the ping's time and its connection closed; the
// next ping has a new one.
TEST_F(PingConnectionTest, GivesUpASessionThatWentSilentAndOpensANewOne) {
  const std::string port = ServerPort();
  if (port.empty()) GTEST_SKIP() << "KB_TEST_PGPORT is not set";
  PingConnection& ping = Open(TestServerSettings(port));
  ASSERT_TRUE(Ping(ping, 5s).get());
  const std::string ofThisTest = " FROM pg_stat_activity WHERE application_name = '" +
                                 application_ + "' AND pid <> pg_backend_pid()";
  const std::string pid = Value(port, "SELECT pid" + ofThisTest);
  const int backend = std::stoi(pid);
  ASSERT_EQ(::kill(backend, SIGSTOP), 0);
  auto pinging = Ping(ping, 200ms);
  const bool answered = pinging.wait_for(20s) == std::future_status::ready;
  ::kill(backend, SIGCONT);
  ASSERT_TRUE(answered);
  auto silence = pinging.get();
  ASSERT_FALSE(silence);
  EXPECT_EQ(silence.error().kind, ErrorKind::Canceled) << silence.error().message;
  auto pinged = Ping(ping, 5s).get();
  EXPECT_TRUE(pinged) << pinged.error().message;
  EXPECT_EQ(Value(port, "SELECT count(*)" + ofThisTest + " AND pid <> " + pid), "1");
}

TEST_F(PingConnectionTest, ARefusingServerGivesItsErrorAndASilentOneATimeOut) {
  asio::io_context io;
  // Taken in by the kernel, never answered: nothing accepts or reads.
  asio::ip::tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});
  // Nothing listens here at all.
  std::string closed;
  {
    asio::ip::tcp::acceptor taken(io, {asio::ip::make_address("127.0.0.1"), 0});
    closed = std::to_string(taken.local_endpoint().port());
  }
  // A server that is not there is an outage, not a failing statement.
  PingConnection& refused = Open(TestServerSettings(closed));
  auto refusal = Ping(refused, 5s).get();
  ASSERT_FALSE(refusal);
  EXPECT_EQ(refusal.error().kind, ErrorKind::Unavailable);
  EXPECT_FALSE(refusal.error().message.empty());

  const std::string silentPort = std::to_string(silent.local_endpoint().port());
  PingConnection& unanswered = Open(TestServerSettings(silentPort));
  for (int round = 0; round < 2; ++round) {
    auto silence = Ping(unanswered, 200ms).get();
    ASSERT_FALSE(silence);
    EXPECT_EQ(silence.error().kind, ErrorKind::Canceled) << silence.error().message;
  }
}

// The pooled connections start with the limits; a limit PGOPTIONS gives wins.
TEST(StatementLimits, ThePoolsConnectionsStartWithThem) {
  const std::string port = testing::TestServerPort();
  if (port.empty()) GTEST_SKIP() << "KB_TEST_PGPORT is not set";
  Runtime runtime(1, 2);
  runtime.Start();
  config::DatabaseConfig config = TestServerSettings(port);
  config.LockTimeout = 7;
  config.StatementTimeout = 60;
  setenv("PGOPTIONS", "-c statement_timeout=4321", 1);
  auto handle = Connect(config, runtime);
  unsetenv("PGOPTIONS");
  ASSERT_TRUE(handle) << handle.error().message;
  auto show = [](Handle& db) -> asio::awaitable<std::string> {
    std::string shown;
    for (const char* setting : {"SHOW lock_timeout", "SHOW statement_timeout"}) {
      auto result = co_await db.Query(Context::Background(), setting, {});
      shown += result ? std::string(result->Get(0, 0)) : result.error().message;
      shown += ' ';
    }
    co_return shown;
  };
  EXPECT_EQ(asio::co_spawn(runtime.Io(0), show(**handle), asio::use_future).get(), "7s 4321ms ");
  (*handle)->Close();
  runtime.Release();
  runtime.Join();
}

}  // namespace
}  // namespace kb::database
