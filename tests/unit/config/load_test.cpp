// Load: the defaults, the required secret, the .env file in the working
// directory and the environment winning over it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"

namespace kb::config {
namespace {

constexpr std::int64_t kHour = 3600LL * 1000 * 1000 * 1000;

const char* const kVariables[] = {
    "SERVER_PORT",
    "SERVER_HOST",
    "DB_HOST",
    "DB_PORT",
    "DB_USER",
    "DB_PASSWORD",
    "DB_NAME",
    "DB_SSLMODE",
    "JWT_SECRET",
    "JWT_TTL_HOURS",
    "SERVER_MAX_BODY_BYTES",
    "TRUSTED_PROXIES",
    "DB_MAX_CONNS",
    "SERVER_HEADER_TIMEOUT",
    "SERVER_READ_TIMEOUT",
    "SERVER_WRITE_TIMEOUT",
    "SERVER_IDLE_TIMEOUT",
    "SERVER_MAX_CONNECTIONS",
    "PASSWORD_HASH_QUEUE",
};

// Runs each test in a fresh working directory with none of the variables set,
// and puts the directory and the environment back afterwards.
class LoadTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* key : kVariables) {
      const char* value = std::getenv(key);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(key);
    }
    home_ = std::filesystem::current_path();
    char pattern[] = "/tmp/kb-config-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::filesystem::current_path(dir_);
  }

  void TearDown() override {
    std::filesystem::current_path(home_);
    std::filesystem::remove_all(dir_);
    for (std::size_t i = 0; i < std::size(kVariables); ++i) {
      if (saved_[i]) {
        ::setenv(kVariables[i], saved_[i]->c_str(), 1);
      } else {
        ::unsetenv(kVariables[i]);
      }
    }
  }

  void WriteDotEnv(const std::string& text) {
    std::FILE* file = std::fopen(".env", "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }

 private:
  std::vector<std::optional<std::string>> saved_;
  std::filesystem::path home_;
  std::filesystem::path dir_;
};

TEST_F(LoadTest, DefaultsWithOnlyTheSecret) {
  ::setenv("JWT_SECRET", "s3cret", 1);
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
  EXPECT_EQ(config->Database.Host, "env-host");
  EXPECT_EQ(config->Database.User, "app");
  EXPECT_EQ(config->Database.Password, "p@ss word");
  EXPECT_EQ(config->Server.Port, "9");
  EXPECT_EQ(config->Database.Port, "6543");
  EXPECT_EQ(config->Database.DBName, "db_6543");
}

TEST_F(LoadTest, MalformedDotEnvAppliesNothing) {
  ::setenv("JWT_SECRET", "s", 1);
  WriteDotEnv("DB_HOST=file-host\nnot a setting\n");
  auto config = Load();
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->Database.Host, "localhost");
}

TEST_F(LoadTest, TokenLifetimeInHours) {
  ::setenv("JWT_SECRET", "s", 1);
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

// 0 stands for the default of four per core, worked out where the queue is built.
TEST_F(LoadTest, HashQueueBound) {
  ::setenv("JWT_SECRET", "s", 1);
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
// one; the admin port is a port number or 0 for off. Anything else fails loading, naming the variable and the value.
TEST_F(LoadTest, EngineBoundsAreWholeNumbersInRange) {
  ::setenv("JWT_SECRET", "s", 1);
  struct Case {
    const char* key;
    const char* value;
    std::optional<std::int64_t> expected;  // nullopt: loading fails
  };
  const Case cases[] = {
      {"SERVER_HEADER_TIMEOUT", "0", 0},
      {"SERVER_HEADER_TIMEOUT", "2", 2},
      {"SERVER_READ_TIMEOUT", "+7", 7},
      {"SERVER_WRITE_TIMEOUT", "1", 1},
      {"SERVER_IDLE_TIMEOUT", "31536000", 31536000},
      {"SERVER_MAX_CONNECTIONS", "1", 1},
      {"SERVER_MAX_CONNECTIONS", "500", 500},
      {"SERVER_HEADER_TIMEOUT", "-1", {}},
      {"SERVER_READ_TIMEOUT", "1.5", {}},
      {"SERVER_WRITE_TIMEOUT", "10s", {}},
      {"SERVER_IDLE_TIMEOUT", " 5", {}},
      {"SERVER_IDLE_TIMEOUT", "31536001", {}},
      {"SERVER_MAX_CONNECTIONS", "0", {}},
      {"SERVER_MAX_CONNECTIONS", "x", {}},
      {"ADMIN_PORT", "0", 0},
      {"ADMIN_PORT", "65535", 65535},
      {"ADMIN_PORT", "65536", {}},
      {"ADMIN_PORT", "-1", {}},
      {"ADMIN_PORT", "metrics", {}},
  };
  for (const auto& c : cases) {
    ::setenv(c.key, c.value, 1);
    auto config = Load();
    ::unsetenv(c.key);
    if (!c.expected) {
      ASSERT_FALSE(config.has_value()) << c.key << "=" << c.value;
      EXPECT_NE(config.error().message.find(c.key), std::string::npos);
      EXPECT_NE(config.error().message.find(std::string("\"") + c.value + "\""), std::string::npos)
          << config.error().message;
      continue;
    }
    ASSERT_TRUE(config.has_value()) << c.key << "=" << c.value << ": " << config.error().message;
    const config::ServerConfig& s = config->Server;
    const std::string key = c.key;
    const std::int64_t got = key == "SERVER_HEADER_TIMEOUT"  ? s.HeaderTimeout
                             : key == "SERVER_READ_TIMEOUT"  ? s.ReadTimeout
                             : key == "SERVER_WRITE_TIMEOUT" ? s.WriteTimeout
                             : key == "SERVER_IDLE_TIMEOUT"  ? s.IdleTimeout
                             : key == "ADMIN_PORT"           ? s.AdminPort
                                                             : s.MaxConnections;
    EXPECT_EQ(got, *c.expected) << c.key << "=" << c.value;
  }
}

}  // namespace
}  // namespace kb::config
