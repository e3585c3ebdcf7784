// Dispatching the command line. Without arguments the entry serves HTTP and
// never comes here.
#include "cli/command.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "config/settings.hpp"
#include "logger/logger.hpp"
#include "migrate/migrate.hpp"

#ifndef KB_VERSION
// Used when the build defines no KB_VERSION; a build's own value must be a quoted string, since
// Run prints it through %s.
#define KB_VERSION "unknown"
#endif

namespace kb::cli {
namespace {

constexpr std::string_view kProgram = "kelmo-brel-core";

// Builds the whole text in one string and writes it once. The settings table comes from
// config::Settings(), so a setting added there shows up here without a change.
void PrintHelp() {
  std::string text;
  text.append("Usage: ").append(kProgram).append(
      " [--help | --version | migrate]\n"
      "\n"
      "Without arguments: serves the HTTP API until an interrupt or terminate\n"
      "signal.\n"
      "\n"
      "  migrate    apply the database migrations built into this binary that the\n"
      "             database lacks (each once, under an advisory lock), then exit\n"
      "  --version  print the version and exit\n"
      "  --help     print this help and exit\n"
      "\n"
      "Settings come from environment variables; a .env file in the working\n"
      "directory fills in those the environment lacks. An empty value counts as\n"
      "unset. migrate reads only the DB_ settings, and connects as DB_MIGRATE_USER\n"
      "when it is set.\n"
      "\n");
  // A first pass finds the longest name, so that the second can line up the defaults in one
  // column.
  std::size_t width = 0;
  for (const config::Setting& setting : config::Settings()) {
    width = std::max(width, setting.name.size());
  }
  for (const config::Setting& setting : config::Settings()) {
    const std::string_view fallback = setting.fallback.empty() ? "(none)" : setting.fallback;
    // With a longest name of 12, a name of 7 gets 12 - 7 + 2 = 7 spaces, so its default starts at
    // column 2 + 7 + 7 = 16. The meaning's indent, width + 4, is the same 16.
    text.append("  ").append(setting.name).append(width - setting.name.size() + 2, ' ');
    text.append(fallback).append("\n");
    text.append(width + 4, ' ').append(setting.meaning).append("\n");
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
}

int Migrate() {
  auto log = logger::New();
  const config::DatabaseConfig database = config::LoadMigratingDatabase();
  auto applied = migrate::Apply(database, migrate::Embedded(), *log);
  // Fatal must not return: the next line reads *applied, which holds no value after a failure.
  if (!applied) log->Fatal("Failed to migrate database ", applied.error());
  if (*applied == 0) {
    log->Info("Database schema is up to date");
  } else {
    log->Info("Migrations applied: ", *applied);
  }
  return 0;
}

// Prints the problem to stderr, leaving stdout empty, and gives the status 2 that Run returns. The
// %.*s forms pass explicit lengths because a string_view need not end in a NUL.
int Usage(std::string_view problem) {
  std::fprintf(stderr, "%.*s: %.*s\nTry '%.*s --help'.\n", static_cast<int>(kProgram.size()),
               kProgram.data(), static_cast<int>(problem.size()), problem.data(),
               static_cast<int>(kProgram.size()), kProgram.data());
  return 2;
}

}  // namespace

int Run(std::span<char* const> args) {
  const std::string_view command = args.front();
  // Checked before the command is looked at, so "migrate now" ends with status 2 and never touches
  // the database. The joined string is a temporary that lives until Usage returns.
  if (args.size() > 1) return Usage("unexpected argument '" + std::string(args[1]) + "'");
  if (command == "--help" || command == "-h") {
    PrintHelp();
    return 0;
  }
  if (command == "--version") {
    std::printf("%.*s %s\n", static_cast<int>(kProgram.size()), kProgram.data(), KB_VERSION);
    return 0;
  }
  if (command == "migrate") return Migrate();
  return Usage("unknown command '" + std::string(command) + "'");
}

}  // namespace kb::cli
