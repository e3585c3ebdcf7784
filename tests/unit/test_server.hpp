// The PostgreSQL server the database tests run against: KB_TEST_PGPORT names
// the port of a migrated server on 127.0.0.1 that lets kelmo_user into
// kelmo_brel without a password. Tests that need it are skipped without it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "config/config.hpp"

namespace kb::testing {

// The port of the test server, or "" when none is named.
inline std::string TestServerPort() {
  const char* port = std::getenv("KB_TEST_PGPORT");
  return port != nullptr ? port : "";
}

// The settings that reach the test server on `port` (or anything else
// listening there).
inline config::DatabaseConfig TestServerSettings(std::string port) {
  config::DatabaseConfig config;
  config.Host = "127.0.0.1";
  config.Port = std::move(port);
  config.User = "kelmo_user";
  config.DBName = "kelmo_brel";
  config.SSLMode = "disable";
  return config;
}

// Names every connection opened from now on after the running test
// (PGAPPNAME), so the server's view of them is not mixed up with sessions of
// other tests still closing; gives the name. Unset PGAPPNAME when done.
inline std::string NameConnectionsAfterTest() {
  std::string name =
      std::string("kb_unit_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  setenv("PGAPPNAME", name.c_str(), 1);
  return name;
}

}  // namespace kb::testing
