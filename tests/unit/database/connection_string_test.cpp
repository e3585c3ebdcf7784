// How the database settings become a keyword/value connection string.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include "database/connect.hpp"

namespace kb::database {
namespace {

// Every value but the password can stand unquoted, so a test sees only the quoting of what it
// changes.
config::DatabaseConfig Settings(std::string password) {
  config::DatabaseConfig config;
  config.Host = "localhost";
  config.Port = "5432";
  config.User = "kelmo_user";
  config.Password = std::move(password);
  config.DBName = "kelmo_brel";
  config.SSLMode = "disable";
  return config;
}

struct PasswordCase {
  const char* name;
  const char* password;
  // The text expected after "password=". Empty values and those with whitespace, a quote or a
  // backslash go in single quotes, with a backslash before each inner quote or backslash: it's
  // becomes 'it\'s'. An equals sign, semicolon or double quote needs none.
  const char* written;
};

// The case's name in the test output instead of its raw bytes.
void PrintTo(const PasswordCase& c, std::ostream* out) { *out << c.name; }

class PasswordQuoting : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(PasswordQuoting, WritesThePasswordSoLibpqReadsItBack) {
  const PasswordCase& c = GetParam();
  EXPECT_EQ(ConnectionString(Settings(c.password)),
            std::string("host=localhost port=5432 user=kelmo_user password=") + c.written +
                " dbname=kelmo_brel sslmode=disable");
}

// Checks the quoting against libpq's own parser, where the test above compares with text written
// by hand.
TEST_P(PasswordQuoting, LibpqReadsTheSamePasswordBack) {
  const PasswordCase& c = GetParam();
  char* message = nullptr;
  PQconninfoOption* options = PQconninfoParse(ConnectionString(Settings(c.password)).c_str(), &message);
  ASSERT_NE(options, nullptr) << (message != nullptr ? message : "");
  // Stays in place if the option is absent or null, which keeps a lost password apart from the
  // empty one of the "empty" case.
  std::string password = "<missing>";
  // libpq ends the array with an entry whose keyword is null.
  for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (std::string(option->keyword) == "password" && option->val != nullptr) password = option->val;
  }
  // The password was copied into a std::string, so it outlives the options freed here.
  PQconninfoFree(options);
  EXPECT_EQ(password, c.password);
}

INSTANTIATE_TEST_SUITE_P(
    Values, PasswordQuoting,
    ::testing::Values(PasswordCase{"plain", "s3cret", "s3cret"},
                      PasswordCase{"empty", "", "''"},
                      PasswordCase{"space", "two words", "'two words'"},
                      PasswordCase{"tab", "a\tb", "'a\tb'"},
                      PasswordCase{"quote", "it's", "'it\\'s'"},
                      PasswordCase{"backslash", "back\\slash", "'back\\\\slash'"},
                      PasswordCase{"quote_and_backslash", "\\'", "'\\\\\\''"},
                      PasswordCase{"equals_and_symbols", "a=b;c\"d", "a=b;c\"d"}),
    [](const ::testing::TestParamInfo<PasswordCase>& info) { return std::string(info.param.name); });

// libpq skips blanks after an equals sign, so a bare "host= port=5432" would make "port=5432" the
// host. The quotes keep an empty value empty.
TEST(ConnectionString, QuotesEveryEmptyField) {
  EXPECT_EQ(ConnectionString(config::DatabaseConfig{}),
            "host='' port='' user='' password='' dbname='' sslmode=''");
}

TEST(ConnectionString, QuotesFieldsOtherThanThePassword) {
  config::DatabaseConfig config = Settings("x");
  config.Host = "/tmp/pg sockets";
  config.DBName = "o'brien";
  EXPECT_EQ(ConnectionString(config),
            "host='/tmp/pg sockets' port=5432 user=kelmo_user password=x dbname='o\\'brien' "
            "sslmode=disable");
}

// The server options every pooled connection starts with: each limit that
// is on, then whatever PGOPTIONS says (so a limit given there wins), then the
// date style, which nothing may change.
TEST(ConnectParams, StartUpOptionsCarryTheLimitsThatAreOn) {
  struct Case {
    const char* pgoptions;  // nullptr: unset
    // Lock timeout first, then statement timeout, in seconds; 0 leaves a limit out, so {0, 60}
    // writes only statement_timeout=60s.
    StatementLimits limits;
    const char* options;
  };
  const Case cases[] = {
      {nullptr, {}, "-c DateStyle=ISO"},
      {nullptr, {10, 60}, "-c lock_timeout=10s -c statement_timeout=60s -c DateStyle=ISO"},
      {nullptr, {0, 60}, "-c statement_timeout=60s -c DateStyle=ISO"},
      {nullptr, {3, 0}, "-c lock_timeout=3s -c DateStyle=ISO"},
      {"-c lock_timeout=1s", {3, 0}, "-c lock_timeout=3s -c lock_timeout=1s -c DateStyle=ISO"},
      {"-c DateStyle=German", {}, "-c DateStyle=German -c DateStyle=ISO"},
  };
  const char* saved = std::getenv("PGOPTIONS");
  // Copied before the loop, because setenv and unsetenv may invalidate the pointer getenv gave.
  // After that, the pointer is only compared with null, to tell an unset variable from an empty
  // one.
  const std::string kept = saved != nullptr ? saved : "";
  for (const Case& c : cases) {
    if (c.pgoptions != nullptr) {
      ::setenv("PGOPTIONS", c.pgoptions, 1);
    } else {
      ::unsetenv("PGOPTIONS");
    }
    // Built anew for each case, after the environment is set, since the expected options depend on
    // PGOPTIONS.
    const ConnectParams params("dbname=x", c.limits);
    // Keywords and values are matched by index, so this confirms that slot 2 is the options entry
    // before its value is compared.
    EXPECT_STREQ(params.Keywords()[2], "options");
    EXPECT_STREQ(params.Values()[2], c.options);
  }
  if (saved != nullptr) {
    ::setenv("PGOPTIONS", kept.c_str(), 1);
  } else {
    ::unsetenv("PGOPTIONS");
  }
}

// Two different numbers, so swapped limits would be noticed.
TEST(ConnectParams, PooledLimitsAreTheDatabaseSettings) {
  config::DatabaseConfig config = Settings("x");
  config.LockTimeout = 7;
  config.StatementTimeout = 45;
  const StatementLimits limits = PooledStatementLimits(config);
  EXPECT_EQ(limits.lock_timeout_seconds, 7);
  EXPECT_EQ(limits.statement_timeout_seconds, 45);
}

}  // namespace
}  // namespace kb::database
