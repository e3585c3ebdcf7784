// Load: the defaults, the required secret, the .env file in the working
// directory and the environment winning over it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "config/settings.hpp"

namespace kb::config {
namespace {

// Loads the configuration from real environment variables and a real .env file, then compares the
// fields with what the rules call for. The fixture gives each test an empty directory and a
// cleared environment, so a test states just the variables and file lines it needs before calling
// a loader. Values from the file land in the environment as well, which matters wherever one test
// loads more than once. Two tables tie variable names to configuration fields and drive the tests
// of defaults, overrides and file values. Token lifetimes are compared in nanoseconds, the unit of
// this constant.
constexpr std::int64_t kHour = 3600LL * 1000 * 1000 * 1000;

// Runs each test in a fresh working directory with none of the variables set,
// and puts the directory and the environment back afterwards.
class LoadTest : public testing::Test {
 protected:
  // Every setting of the table is cleared, so a new setting is covered too.
  void SetUp() override {
    for (const Setting& setting : Settings()) {
      // Keeps its own copy of the name, which TearDown needs and which supplies the terminated
      // text the C calls take.
      keys_.emplace_back(setting.name);
      const char* value = std::getenv(keys_.back().c_str());
      // The value is copied before the variable is removed, since the pointer from getenv may not
      // outlive that change.
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(keys_.back().c_str());
    }
    // Taken before the directory changes, so TearDown has a place to return to.
    home_ = std::filesystem::current_path();
    // A writable array, because mkdtemp replaces the X characters in place with the name it made.
    char pattern[] = "/tmp/kb-config-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::filesystem::current_path(dir_);
  }

  void TearDown() override {
    // Leaves the temporary directory before deleting it, so the process does not stay in a
    // directory that is gone.
    std::filesystem::current_path(home_);
    std::filesystem::remove_all(dir_);
    // Variables that were unset before are removed again, which also clears settings that a load
    // took from the .env file.
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (saved_[i]) {
        ::setenv(keys_[i].c_str(), saved_[i]->c_str(), 1);
      } else {
        ::unsetenv(keys_[i].c_str());
      }
    }
  }

  // Writes to the working directory, which is the fixture's temporary one. Opening with wb empties
  // an existing file, so a second call replaces the first text. A failed assertion here leaves
  // this function but not the test that called it.
  void WriteDotEnv(const std::string& text) {
    std::FILE* file = std::fopen(".env", "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }

 private:
  std::vector<std::string> keys_;
  // Matches keys_ index by index. nullopt means the variable was unset, which is kept apart from
  // set but empty.
  std::vector<std::optional<std::string>> saved_;
  std::filesystem::path home_;
  std::filesystem::path dir_;
};

TEST_F(LoadTest, DefaultsWithOnlyTheSecret) {
  ::setenv("JWT_SECRET", "s3cret", 1);
  // The secret is the one setting without a usable default, so this is the least that loads. The
  // literals below pin the defaults themselves; a later test compares the fields with the settings
  // table.
  auto config = Load();
  ASSERT_TRUE(config.has_value()) << config.error().message;
  EXPECT_EQ(config->Server.Port, "8080");
  EXPECT_EQ(config->Server.Host, "0.0.0.0");
  EXPECT_EQ(config->Server.MaxBodyBytes, 1048576);
  EXPECT_EQ(config->Server.TrustedProxies, (std::vector<std::string>{"127.0.0.1/8", "::1/128"}));
  EXPECT_EQ(config->Database.Host, "localhost");
  EXPECT_EQ(config->Database.Port, "5432");
  EXPECT_EQ(config->Database.User, "kelmo_user");
  EXPECT_EQ(config->Database.Password, "");
  EXPECT_EQ(config->Database.DBName, "kelmo_brel");
  EXPECT_EQ(config->Database.SSLMode, "disable");
  EXPECT_EQ(config->Database.MaxConns, 32);
  EXPECT_EQ(config->JWT.Secret, "s3cret");
  EXPECT_EQ(config->JWT.TTL, 24 * kHour);
  EXPECT_EQ(config->Server.HeaderTimeout, 10);
  EXPECT_EQ(config->Server.ReadTimeout, 60);
  EXPECT_EQ(config->Server.WriteTimeout, 60);
  EXPECT_EQ(config->Server.IdleTimeout, 120);
  EXPECT_EQ(config->Server.MaxConnections, 10000);
}

TEST_F(LoadTest, MissingOrEmptySecretFailsNamingIt) {
  // The order matters: the first round relies on the variable still being unset from SetUp, and
  // nothing unsets it after the second.
  for (std::optional<std::string> secret :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    if (secret) ::setenv("JWT_SECRET", secret->c_str(), 1);
    auto config = Load();
    ASSERT_FALSE(config.has_value());
    EXPECT_NE(config.error().message.find("JWT_SECRET"), std::string::npos);
  }
}

TEST_F(LoadTest, EmptyEnvironmentSecretWinsOverDotEnv) {
  ::setenv("JWT_SECRET", "", 1);
  WriteDotEnv("JWT_SECRET=from-file\n");
  // The file applies only to variables that are absent, and an empty one is present. The secret
  // therefore stays empty and the check for it fails, although the file holds a value.
  EXPECT_FALSE(Load().has_value());
}

TEST_F(LoadTest, EmptyTextBehavesAsUnset) {
  ::setenv("JWT_SECRET", "s", 1);
  ::setenv("SERVER_PORT", "", 1);
  ::setenv("DB_SSLMODE", "", 1);
  auto config = Load();
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->Server.Port, "8080");
  EXPECT_EQ(config->Database.SSLMode, "disable");
}

TEST_F(LoadTest, DotEnvCompletesTheEnvironment) {
  ::setenv("DB_HOST", "env-host", 1);
  // The lines cover the accepted syntax: a comment, an export prefix, spaces around the equals
  // sign, a colon as separator and both kinds of quotes. Double quotes keep the # from starting a
  // comment.
  WriteDotEnv(
      "# local settings\n"
      "export JWT_SECRET = \"value # with hash\"\n"
      "DB_HOST=file-host\n"
      "DB_USER: app\n"
      "DB_PASSWORD='p@ss word'\n"
      "SERVER_PORT=9${DB_PORT}\n"
      "DB_PORT=6543\n"
      "DB_NAME=db_$DB_PORT\n");
  auto config = Load();
  ASSERT_TRUE(config.has_value()) << config.error().message;
  EXPECT_EQ(config->JWT.Secret, "value # with hash");
  // The file names a host too, but the variable was already set.
  EXPECT_EQ(config->Database.Host, "env-host");
  EXPECT_EQ(config->Database.User, "app");
  EXPECT_EQ(config->Database.Password, "p@ss word");
  // A reference sees only what stands above it in the file. DB_PORT is defined one line later, so
  // ${DB_PORT} expands to nothing and 9 remains, while DB_NAME comes after it and becomes db_6543.
  EXPECT_EQ(config->Server.Port, "9");
  EXPECT_EQ(config->Database.Port, "6543");
  EXPECT_EQ(config->Database.DBName, "db_6543");
}

TEST_F(LoadTest, MalformedDotEnvAppliesNothing) {
  ::setenv("JWT_SECRET", "s", 1);
  // The first line is valid by itself but is dropped with the broken second one. Loading still
  // succeeds, so a bad file means defaults, not an error.
  WriteDotEnv("DB_HOST=file-host\nnot a setting\n");
  auto config = Load();
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->Database.Host, "localhost");
}

TEST_F(LoadTest, TokenLifetimeInHours) {
  ::setenv("JWT_SECRET", "s", 1);
  // Text that is not exactly a whole number gives the default of 24 hours. Zero and negative
  // numbers are valid and pass through: -2 becomes minus two hours in nanoseconds.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"abc", 24 * kHour}, {" 5", 24 * kHour}, {"5 ", 24 * kHour}, {"1.5", 24 * kHour},
      {"+5", 5 * kHour},   {"0", 0},           {"-2", -2 * kHour}, {"1", kHour},
  };
  for (const auto& [hours, expected] : cases) {
    ::setenv("JWT_TTL_HOURS", hours, 1);
    auto config = Load();
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->JWT.TTL, expected) << "JWT_TTL_HOURS=" << hours;
  }
}

TEST_F(LoadTest, CountSettingsBelowOneOrInvalidTakeDefaults) {
  ::setenv("JWT_SECRET", "s", 1);
  // These two settings fall back silently, unlike the bounded ones further down, which make
  // loading fail on a bad value.
  const char* const invalid[] = {"0", "-1", "x", "1.5"};
  for (const char* value : invalid) {
    ::setenv("SERVER_MAX_BODY_BYTES", value, 1);
    ::setenv("DB_MAX_CONNS", value, 1);
    auto config = Load();
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->Server.MaxBodyBytes, 1048576) << value;
    EXPECT_EQ(config->Database.MaxConns, 32) << value;
  }
  ::setenv("SERVER_MAX_BODY_BYTES", "2048", 1);
  ::setenv("DB_MAX_CONNS", "4", 1);
  ::setenv("TRUSTED_PROXIES", " 10.0.0.0/8 , 192.168.0.1 ", 1);
  auto config = Load();
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->Server.MaxBodyBytes, 2048);
  EXPECT_EQ(config->Database.MaxConns, 4);
  EXPECT_EQ(config->Server.TrustedProxies, (std::vector<std::string>{"10.0.0.0/8", "192.168.0.1"}));
}

// 0 stands for the default of sixteen per core, worked out where the queue is built.
TEST_F(LoadTest, HashQueueBound) {
  ::setenv("JWT_SECRET", "s", 1);
  // The nullptr case must come first: the loop sets the variable but does not unset it between
  // rounds. Negative and unreadable values give 0 as well, so they end up the same as unset.
  const std::pair<const char*, std::int64_t> cases[] = {
      {nullptr, 0}, {"0", 0}, {"-3", 0}, {"x", 0}, {"1", 1}, {"48", 48},
  };
  for (const auto& [text, expected] : cases) {
    if (text) ::setenv("PASSWORD_HASH_QUEUE", text, 1);
    auto config = Load();
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->Password.HashQueue, expected) << (text ? text : "unset");
  }
}

// Time-outs take whole seconds with 0 for off; the connection bound at least
// one; the admin port is a port number or 0 for off; the database's time-outs
// no more seconds than the server's millisecond range holds. Anything else
// fails loading, naming the variable and the value.
TEST_F(LoadTest, EngineBoundsAreWholeNumbersInRange) {
  ::setenv("JWT_SECRET", "s", 1);
  struct Case {
    const char* key;
    const char* value;
    std::optional<std::int64_t> expected;  // nullopt: loading fails
  };
  // Both sides of a limit appear where it matters. 31536000 seconds is 365 days, and one more is
  // refused. For the database, 2147483 seconds is 2147483000 milliseconds, within the signed
  // 32-bit maximum of 2147483647, while 2147484 seconds would exceed it. A plus sign is accepted,
  // but spaces, units and fractions are not.
  const Case cases[] = {
      {"SERVER_HEADER_TIMEOUT", "0", 0},
      {"SERVER_HEADER_TIMEOUT", "2", 2},
      {"SERVER_READ_TIMEOUT", "+7", 7},
      {"SERVER_WRITE_TIMEOUT", "1", 1},
      {"SERVER_IDLE_TIMEOUT", "31536000", 31536000},
      {"SERVER_DRAIN_TIMEOUT", "0", 0},
      {"SERVER_DRAIN_TIMEOUT", "2", 2},
      {"SERVER_DRAIN_TIMEOUT", "2.5", {}},
      {"SERVER_DRAIN_DELAY", "3", 3},
      {"SERVER_DRAIN_DELAY", "-1", {}},
      {"SERVER_MAX_CONNECTIONS", "1", 1},
      {"SERVER_MAX_CONNECTIONS", "500", 500},
      {"SERVER_HEADER_TIMEOUT", "-1", {}},
      {"SERVER_READ_TIMEOUT", "1.5", {}},
      {"SERVER_WRITE_TIMEOUT", "10s", {}},
      {"SERVER_IDLE_TIMEOUT", " 5", {}},
      {"SERVER_IDLE_TIMEOUT", "31536001", {}},
      {"SERVER_MAX_CONNECTIONS", "0", {}},
      {"SERVER_MAX_CONNECTIONS", "x", {}},
      {"SSE_MAX_STREAMS", "1", 1},
      {"SSE_MAX_STREAMS", "0", {}},
      {"ADMIN_PORT", "0", 0},
      {"ADMIN_PORT", "65535", 65535},
      {"ADMIN_PORT", "65536", {}},
      {"ADMIN_PORT", "-1", {}},
      {"ADMIN_PORT", "metrics", {}},
      {"ADMIN_IDLE_TIMEOUT", "0", 0},
      {"ADMIN_IDLE_TIMEOUT", "2", 2},
      {"ADMIN_IDLE_TIMEOUT", "-1", {}},
      {"ADMIN_IDLE_TIMEOUT", "5s", {}},
      {"ADMIN_MAX_CONNECTIONS", "1", 1},
      {"ADMIN_MAX_CONNECTIONS", "0", {}},
      {"ADMIN_MAX_CONNECTIONS", "many", {}},
      {"DB_LOCK_TIMEOUT", "0", 0},
      {"DB_LOCK_TIMEOUT", "3", 3},
      {"DB_LOCK_TIMEOUT", "2147483", 2147483},  // the server's largest, in milliseconds
      {"DB_LOCK_TIMEOUT", "2147484", {}},
      {"DB_LOCK_TIMEOUT", "-1", {}},
      {"DB_STATEMENT_TIMEOUT", "0", 0},
      {"DB_STATEMENT_TIMEOUT", "90", 90},
      {"DB_STATEMENT_TIMEOUT", "5s", {}},
      {"DB_STATEMENT_TIMEOUT", "2147484", {}},
  };
  for (const auto& c : cases) {
    ::setenv(c.key, c.value, 1);
    // The variable is removed straight after loading and before the checks, so a bad value cannot
    // make the next case fail.
    auto config = Load();
    ::unsetenv(c.key);
    if (!c.expected) {
      ASSERT_FALSE(config.has_value()) << c.key << "=" << c.value;
      EXPECT_NE(config.error().message.find(c.key), std::string::npos);
      // The quotes are part of the search: a bare 0 could also match the range named in the
      // message, and a leading space as in " 5" would be hard to see without them.
      EXPECT_NE(config.error().message.find(std::string("\"") + c.value + "\""), std::string::npos)
          << config.error().message;
      continue;
    }
    ASSERT_TRUE(config.has_value()) << c.key << "=" << c.value << ": " << config.error().message;
    // A name before :: is looked up among namespaces and types, so the local variable config does
    // not hide the namespace.
    const config::ServerConfig& s = config->Server;
    const config::DatabaseConfig& d = config->Database;
    const std::string key = c.key;
    // The last branch takes whatever key the others do not name, which today is
    // SERVER_MAX_CONNECTIONS alone. A new key in the cases needs its own branch, or it is compared
    // with the wrong field.
    const std::int64_t got = key == "DB_LOCK_TIMEOUT"        ? d.LockTimeout
                             : key == "DB_STATEMENT_TIMEOUT" ? d.StatementTimeout
                             : key == "SERVER_HEADER_TIMEOUT"  ? s.HeaderTimeout
                             : key == "SERVER_READ_TIMEOUT"  ? s.ReadTimeout
                             : key == "SERVER_WRITE_TIMEOUT" ? s.WriteTimeout
                             : key == "SERVER_IDLE_TIMEOUT"  ? s.IdleTimeout
                             : key == "SERVER_DRAIN_TIMEOUT" ? s.DrainTimeout
                             : key == "SERVER_DRAIN_DELAY"   ? s.DrainDelay
                             : key == "ADMIN_PORT"           ? s.AdminPort
                             : key == "ADMIN_IDLE_TIMEOUT"   ? s.AdminIdleTimeout
                             : key == "ADMIN_MAX_CONNECTIONS" ? s.AdminMaxConnections
                             : key == "SSE_MAX_STREAMS"      ? s.MaxStreams
                                                             : s.MaxConnections;
    EXPECT_EQ(got, *c.expected) << c.key << "=" << c.value;
  }
}

// Whether ADMIN_PORT was given, from either source, or only defaulted: a
// taken default is survived and a taken given port is not, so the default's
// own value given counts as given, and an empty value as not given (it reads
// as the default, like every empty setting).
TEST_F(LoadTest, AdminPortGivenOrDefaulted) {
  ::setenv("JWT_SECRET", "s", 1);
  struct Case {
    const char* environment;  // nullptr: unset
    const char* dotEnv;       // the .env line; nullptr: no line
    std::int64_t port;
    bool explicitly;
  };
  // The first three cases and the last give the default port with the flag false; 9464 written out
  // gives the same port with the flag true. In the last case the empty variable is present, so it
  // blocks the file's 9502 and then reads as the default.
  const Case cases[] = {
      {nullptr, nullptr, 9464, false},
      {"", nullptr, 9464, false},
      {nullptr, "ADMIN_PORT=", 9464, false},
      {"9464", nullptr, 9464, true},
      {nullptr, "ADMIN_PORT=9464", 9464, true},
      {"9500", nullptr, 9500, true},
      {nullptr, "ADMIN_PORT=9501", 9501, true},
      {"0", nullptr, 0, true},
      {"", "ADMIN_PORT=9502", 9464, false},  // the environment's empty value wins
  };
  for (const Case& c : cases) {
    // A null pointer must not be added to a string, so both fields are replaced by a word when
    // absent.
    const std::string trace = std::string("environment ") +
                              (c.environment ? c.environment : "unset") + ", .env " +
                              (c.dotEnv ? c.dotEnv : "none");
    SCOPED_TRACE(trace);
    if (c.environment) ::setenv("ADMIN_PORT", c.environment, 1);
    // Removes the previous round's file. When there is none, remove returns false and raises no
    // error.
    std::filesystem::remove(".env");
    if (c.dotEnv) WriteDotEnv(std::string(c.dotEnv) + "\n");
    auto config = Load();
    ::unsetenv("ADMIN_PORT");  // .env values land in the environment too
    ASSERT_TRUE(config.has_value()) << config.error().message;
    EXPECT_EQ(config->Server.AdminPort, c.port);
    EXPECT_EQ(config->Server.AdminPortExplicit, c.explicitly);
  }
}

// A text setting and where Load puts it.
struct TextField {
  const char* key;
  // A plain function pointer is enough because the lambdas in the table capture nothing. It
  // returns a copy, so the result does not depend on the configuration object.
  std::string (*read)(const Config&);
};
// Three tests below walk this table. A text setting that is not listed here is not covered by
// them, so add new ones.
const TextField kTextFields[] = {
    {"SERVER_PORT", [](const Config& c) { return c.Server.Port; }},
    {"SERVER_HOST", [](const Config& c) { return c.Server.Host; }},
    {"DB_HOST", [](const Config& c) { return c.Database.Host; }},
    {"DB_PORT", [](const Config& c) { return c.Database.Port; }},
    {"DB_USER", [](const Config& c) { return c.Database.User; }},
    {"DB_PASSWORD", [](const Config& c) { return c.Database.Password; }},
    {"DB_NAME", [](const Config& c) { return c.Database.DBName; }},
    {"DB_SSLMODE", [](const Config& c) { return c.Database.SSLMode; }},
    {"JWT_SECRET", [](const Config& c) { return c.JWT.Secret; }},
    {"ADMIN_TOKEN", [](const Config& c) { return c.Server.AdminToken; }},
};

// An integer setting and where Load puts it.
struct IntegerField {
  const char* key;
  std::int64_t (*read)(const Config&);
};
// The order decides which number a setting gets in the tests that count upwards, so both loops of
// such a test must walk the same table. The lifetime is divided back into hours to compare with
// the number given. ADMIN_PORT is not listed, and the proxy list is checked separately in each
// test.
const IntegerField kIntegerFields[] = {
    {"SERVER_MAX_BODY_BYTES", [](const Config& c) { return c.Server.MaxBodyBytes; }},
    {"SERVER_HEADER_TIMEOUT", [](const Config& c) { return c.Server.HeaderTimeout; }},
    {"SERVER_READ_TIMEOUT", [](const Config& c) { return c.Server.ReadTimeout; }},
    {"SERVER_WRITE_TIMEOUT", [](const Config& c) { return c.Server.WriteTimeout; }},
    {"SERVER_IDLE_TIMEOUT", [](const Config& c) { return c.Server.IdleTimeout; }},
    {"SERVER_DRAIN_TIMEOUT", [](const Config& c) { return c.Server.DrainTimeout; }},
    {"SERVER_DRAIN_DELAY", [](const Config& c) { return c.Server.DrainDelay; }},
    {"SERVER_MAX_CONNECTIONS", [](const Config& c) { return c.Server.MaxConnections; }},
    {"SSE_MAX_STREAMS", [](const Config& c) { return c.Server.MaxStreams; }},
    {"ADMIN_IDLE_TIMEOUT", [](const Config& c) { return c.Server.AdminIdleTimeout; }},
    {"ADMIN_MAX_CONNECTIONS", [](const Config& c) { return c.Server.AdminMaxConnections; }},
    {"DB_MAX_CONNS", [](const Config& c) { return c.Database.MaxConns; }},
    {"DB_MAX_SEARCH_CONNS", [](const Config& c) { return c.Database.MaxSearchConns; }},
    {"DB_MAX_TENANT_CONNS", [](const Config& c) { return c.Database.MaxTenantConns; }},
    {"DB_PIPELINE_DEPTH", [](const Config& c) { return c.Database.PipelineDepth; }},
    {"DB_LOCK_TIMEOUT", [](const Config& c) { return c.Database.LockTimeout; }},
    {"DB_STATEMENT_TIMEOUT", [](const Config& c) { return c.Database.StatementTimeout; }},
    {"DB_PIPELINE_STALL_MS", [](const Config& c) { return c.Database.PipelineStallMs; }},
    {"JWT_TTL_HOURS", [](const Config& c) { return c.JWT.TTL / kHour; }},
    {"PASSWORD_HASH_QUEUE", [](const Config& c) { return c.Password.HashQueue; }},
    {"WEBHOOK_RETRY_SECONDS", [](const Config& c) { return c.Webhook.RetrySeconds; }},
    {"WEBHOOK_MAX_DELIVERIES", [](const Config& c) { return c.Webhook.MaxDeliveries; }},
    {"WEBHOOK_MAX_TENANT_DELIVERIES",
     [](const Config& c) { return c.Webhook.MaxTenantDeliveries; }},
};

// The defaults are the settings table's, the one --help prints.
TEST_F(LoadTest, DefaultsAreTheSettingsTables) {
  ::setenv("JWT_SECRET", "s", 1);
  auto config = Load();
  ASSERT_TRUE(config.has_value()) << config.error().message;
  for (const TextField& field : kTextFields) {
    // The test had to supply a secret to load at all, so this field does not hold its default.
    if (std::string(field.key) == "JWT_SECRET") continue;
    EXPECT_EQ(field.read(*config), DefaultOf(field.key)) << field.key;
  }
  for (const IntegerField& field : kIntegerFields) {
    const std::string fallback(DefaultOf(field.key));
    // An empty default stands for 0 here, and it needs its own branch because std::stoll throws on
    // empty text.
    const std::int64_t expected = fallback.empty() ? 0 : std::stoll(fallback);
    EXPECT_EQ(field.read(*config), expected) << field.key;
  }
  const std::string proxies(DefaultOf("TRUSTED_PROXIES"));
  std::string joined;
  for (const std::string& proxy : config->Server.TrustedProxies) {
    // Joined with bare commas, the form in which the table writes its default. The comma goes
    // before every item but the first.
    joined.append(joined.empty() ? "" : ",").append(proxy);
  }
  EXPECT_EQ(joined, proxies);
}

// Every setting given in the environment is taken, texts byte for byte.
TEST_F(LoadTest, EnvironmentOverridesEverySetting) {
  // The value for DB_HOST is " DB_HOST = 'x' ", with spaces, an equals sign and quotes that a .env
  // parser would treat specially. From the environment they must arrive untouched. Each text
  // contains its own key, so two swapped fields would show.
  for (const TextField& field : kTextFields) {
    ::setenv(field.key, (std::string(" ") + field.key + " = 'x' ").c_str(), 1);
  }
  // Consecutive numbers give every field a different value, so a setting stored in its neighbour's
  // field fails. They start at 2 and stay small enough for the bounded settings.
  std::int64_t value = 2;
  for (const IntegerField& field : kIntegerFields) {
    ::setenv(field.key, std::to_string(value++).c_str(), 1);
  }
  ::setenv("TRUSTED_PROXIES", "10.1.2.3", 1);
  auto config = Load();
  ASSERT_TRUE(config.has_value()) << config.error().message;
  for (const TextField& field : kTextFields) {
    EXPECT_EQ(field.read(*config), std::string(" ") + field.key + " = 'x' ") << field.key;
  }
  // Starts again from the same number, so that the walk below pairs each field with the value it
  // was given.
  value = 2;
  for (const IntegerField& field : kIntegerFields) {
    EXPECT_EQ(field.read(*config), value++) << field.key;
  }
  EXPECT_EQ(config->Server.TrustedProxies, std::vector<std::string>{"10.1.2.3"});
}

// Every setting can come from the .env file alone.
TEST_F(LoadTest, DotEnvFillsEverySetting) {
  std::string text;
  for (const TextField& field : kTextFields)
    text.append(field.key).append("=file-").append(field.key).append("\n");
  // One line per setting, again with a different number for each.
  std::int64_t value = 3;
  for (const IntegerField& field : kIntegerFields) {
    text.append(field.key).append("=").append(std::to_string(value++)).append("\n");
  }
  // The space after the comma belongs to the list and is trimmed from the item.
  text.append("TRUSTED_PROXIES=10.0.0.0/8, ::1\n");
  WriteDotEnv(text);
  auto config = Load();
  ASSERT_TRUE(config.has_value()) << config.error().message;
  for (const TextField& field : kTextFields) {
    EXPECT_EQ(field.read(*config), std::string("file-") + field.key) << field.key;
  }
  value = 3;
  for (const IntegerField& field : kIntegerFields) {
    EXPECT_EQ(field.read(*config), value++) << field.key;
  }
  EXPECT_EQ(config->Server.TrustedProxies, (std::vector<std::string>{"10.0.0.0/8", "::1"}));
}

TEST_F(LoadTest, LoadDatabaseReadsTheDotEnvToo) {
  ::setenv("DB_NAME", "from-env", 1);
  WriteDotEnv("DB_HOST=file-host\nDB_PORT=6000\nDB_NAME=from-file\nDB_MAX_CONNS=0\n");
  // No JWT_SECRET is set: reading the database settings alone does not require it. The
  // environment's name wins over the file's, and a connection count of 0 falls back to 32 as it
  // does in Load.
  const DatabaseConfig database = LoadDatabase();
  EXPECT_EQ(database.Host, "file-host");
  EXPECT_EQ(database.Port, "6000");
  EXPECT_EQ(database.DBName, "from-env");
  EXPECT_EQ(database.User, "kelmo_user");
  EXPECT_EQ(database.MaxConns, 32);
}

TEST_F(LoadTest, MigrationsConnectAsTheirOwnRoleWhenOneIsGiven) {
  ::setenv("DB_USER", "server", 1);
  ::setenv("DB_PASSWORD", "server-secret", 1);
  // Without a migrating role, both user and password come from the serving one.
  EXPECT_EQ(LoadMigratingDatabase().User, "server");
  EXPECT_EQ(LoadMigratingDatabase().Password, "server-secret");
  // Naming a user changes where the password comes from as well: it is then read from
  // DB_MIGRATE_PASSWORD alone and is empty when that is unset.
  WriteDotEnv("DB_MIGRATE_USER=migrator\n");
  const DatabaseConfig database = LoadMigratingDatabase();
  EXPECT_EQ(database.User, "migrator");
  EXPECT_EQ(database.Password, "");  // never the serving role's
  ::setenv("DB_MIGRATE_PASSWORD", "migrator-secret", 1);
  EXPECT_EQ(LoadMigratingDatabase().Password, "migrator-secret");
  // The migrating role is in the environment by now, yet the server's own settings must not pick
  // it up.
  EXPECT_EQ(LoadDatabase().User, "server");
}

TEST_F(LoadTest, FailuresSayWhatIsWrongInFull) {
  // Runs before the secret is set, so the missing secret is the failure reported.
  auto missing = Load();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "JWT_SECRET environment variable is required");
  ::setenv("JWT_SECRET", "s", 1);
  struct Case {
    const char* key;
    const char* value;
    const char* message;
  };
  // Whole messages are compared, because the variable, the range and the quoted value are what an
  // operator has to go on. 16777217 is one past the limit. 9223372036854775808 does not fit a
  // signed 64-bit integer, so the message must quote the original text and not a converted number.
  const Case cases[] = {
      {"SERVER_MAX_CONNECTIONS", "0",
       "SERVER_MAX_CONNECTIONS must be a whole number from 1 to 16777216, got \"0\""},
      {"SERVER_MAX_CONNECTIONS", "16777217",
       "SERVER_MAX_CONNECTIONS must be a whole number from 1 to 16777216, got \"16777217\""},
      {"SERVER_READ_TIMEOUT", "9223372036854775808",
       "SERVER_READ_TIMEOUT must be a whole number from 0 to 31536000, got "
       "\"9223372036854775808\""},
      {"SERVER_WRITE_TIMEOUT", "-1",
       "SERVER_WRITE_TIMEOUT must be a whole number from 0 to 31536000, got \"-1\""},
  };
  for (const Case& c : cases) {
    ::setenv(c.key, c.value, 1);
    auto config = Load();
    ::unsetenv(c.key);
    ASSERT_FALSE(config.has_value()) << c.key << "=" << c.value;
    EXPECT_EQ(config.error().message, c.message);
  }
  ::setenv("SERVER_MAX_CONNECTIONS", "16777216", 1);
  // The limit itself is accepted, so the range in the message includes its upper end.
  auto largest = Load();
  ASSERT_TRUE(largest.has_value()) << largest.error().message;
  EXPECT_EQ(largest->Server.MaxConnections, 16777216);
}

// A lifetime in hours beyond the nanosecond range is held at its end.
TEST_F(LoadTest, TokenLifetimeSaturatesAtTheEdgesOfTheRange) {
  ::setenv("JWT_SECRET", "s", 1);
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // An hour is 3.6e12 nanoseconds. 2562047 hours make about 9.2233692e18, just below the 64-bit
  // maximum of about 9.2233720e18; one hour more would make 9.2233728e18 and is held at the
  // maximum. The negative side mirrors this. The last value is not a 64-bit integer at all, so it
  // counts as unreadable and gives the default of 24 hours, not the maximum.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"2562047", 2562047 * kHour},        {"2562048", kMax},
      {"-2562047", -2562047 * kHour},      {"-2562048", kMin},
      {"9223372036854775807", kMax},       {"-9223372036854775808", kMin},
      {"9223372036854775808", 24 * kHour},
  };
  for (const auto& [hours, expected] : cases) {
    ::setenv("JWT_TTL_HOURS", hours, 1);
    auto config = Load();
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->JWT.TTL, expected) << "JWT_TTL_HOURS=" << hours;
  }
}

// Private addresses open only for the exact word: anything else, a typo
// included, keeps them closed.
TEST_F(LoadTest, WebhooksReachPrivateAddressesOnlyWhenSaidExactly) {
  ::setenv("JWT_SECRET", "s", 1);
  // Even 1 and yes, which often mean true elsewhere, leave the setting off. Loading succeeds in
  // each case, so a misspelt word is not reported as an error.
  const std::pair<const char*, bool> cases[] = {{"true", true},  {"", false},     {"false", false},
                                                {"yes", false},  {"ture", false}, {"1", false}};
  for (const auto& [text, allowed] : cases) {
    ::setenv("WEBHOOK_ALLOW_PRIVATE", text, 1);
    auto config = Load();
    ASSERT_TRUE(config.has_value()) << config.error().message;
    EXPECT_EQ(config->Webhook.AllowPrivate, allowed) << text;
  }
}

}  // namespace
}  // namespace kb::config
