// The settings table; load.cpp and --help both read it.
#include "config/settings.hpp"

#include <cstdio>
#include <cstdlib>

namespace kb::config {
namespace {

// Defaults go through the same parsing as values from the environment, so each must satisfy its
// reader in load.cpp. For a setting read by ReadBound, a default outside the bounds makes Load
// fail even when the variable is unset. An empty default is read by its user: JWT_SECRET then
// stops Load with an error, while PASSWORD_HASH_QUEUE fails to parse in IntegerDefault and reaches
// HashQueue as 0. IDEMPOTENCY_KEY_TTL_HOURS is read as a floating-point number, so "24" becomes 24
// * 3600 * 1000 = 86400000 milliseconds.
constexpr Setting kSettings[] = {
    {"SERVER_PORT", "8080", "listening port"},
    {"SERVER_HOST", "0.0.0.0", "listening address"},
    {"SERVER_MODE", "debug", "debug, release or test; debug writes diagnostic lines"},
    {"SERVER_MAX_BODY_BYTES", "1048576", "larger request bodies are answered 413"},
    {"IMPORT_MAX_BYTES", "67108864",
     "larger CSV files sent to an import are answered 413, while they are read"},
    {"SERVER_HEADER_TIMEOUT", "10", "seconds for a request's head to arrive; 0 turns it off"},
    {"SERVER_READ_TIMEOUT", "60", "seconds for a whole request to arrive; 0 turns it off"},
    {"SERVER_WRITE_TIMEOUT", "60", "seconds to write one answer whole; 0 turns it off"},
    {"SERVER_IDLE_TIMEOUT", "120",
     "seconds a kept-alive connection may wait for its next request; 0 turns it off"},
    {"SERVER_DRAIN_DELAY", "0",
     "seconds a shutdown keeps serving, with /ready answering 503, before it stops accepting, so "
     "that a balancer has taken the instance out first"},
    {"SERVER_DRAIN_TIMEOUT", "30",
     "seconds a shutdown waits for the requests being served before it cancels them"},
    {"SERVER_MAX_CONNECTIONS", "10000",
     "connections served at once; further ones wait in the listen backlog"},
    {"SSE_MAX_STREAMS", "1000",
     "event streams open at once; beyond it a new one is answered 503 Service busy"},
    {"TRUSTED_PROXIES", "127.0.0.1/8,::1/128",
     "peers whose X-Forwarded-For / X-Real-IP is believed"},
    {"ADMIN_HOST", "127.0.0.1", "address of the admin listener (/live, /ready, /metrics)"},
    {"ADMIN_PORT", "9464",
     "port of the admin listener; 0 turns it off. Left unset, a taken 9464 leaves the service "
     "without it (with a warning); a port given that is taken stops start-up"},
    {"ADMIN_TOKEN", "",
     "bearer token every admin request must then carry; required when ADMIN_HOST is not a "
     "loopback address"},
    {"ADMIN_IDLE_TIMEOUT", "5",
     "seconds an admin connection may wait for its next request, or take to send one; 0 turns "
     "it off"},
    {"ADMIN_MAX_CONNECTIONS", "256",
     "admin connections served at once; further ones wait in the listen backlog"},
    {"DB_HOST", "localhost", "PostgreSQL host"},
    {"DB_PORT", "5432", "PostgreSQL port"},
    {"DB_USER", "kelmo_user", "PostgreSQL role"},
    {"DB_PASSWORD", "", "PostgreSQL password"},
    {"DB_MIGRATE_USER", "",
     "PostgreSQL role of the migrate command, which owns the tables; unset: DB_USER"},
    {"DB_MIGRATE_PASSWORD", "", "password of DB_MIGRATE_USER"},
    {"DB_NAME", "kelmo_brel", "database name"},
    {"DB_SSLMODE", "disable", "libpq sslmode"},
    {"DB_MAX_CONNS", "32", "upper bound of pooled database connections"},
    {"DB_MAX_SEARCH_CONNS", "4",
     "pooled connections of the searches' own pool, taken from DB_MAX_CONNS; the other "
     "statements have the rest"},
    {"DB_MAX_TENANT_CONNS", "8",
     "pooled connections one organization's statements may hold to themselves at once in either "
     "pool (transactions, statements that may wait on row locks; every statement with "
     "DB_PIPELINE_DEPTH 1); its statements on shared pipelines are not counted"},
    {"DB_PREPARED_STATEMENTS", "on",
     "on prepares each statement once per connection; off sends every statement unnamed, as "
     "PgBouncer in transaction mode needs"},
    {"DB_PIPELINE_DEPTH", "4",
     "autocommit statements in flight at once on one pooled connection, each in its own "
     "implicit transaction; 1 gives every statement a connection of its own"},
    {"DB_LOCK_TIMEOUT", "30",
     "seconds a pooled statement may wait for a lock before it fails; 0 turns it off"},
    {"DB_STATEMENT_TIMEOUT", "60",
     "seconds a pooled statement may run before the server cancels it; 0 turns it off"},
    {"DB_PIPELINE_STALL_MS", "10",
     "milliseconds without progress after which a pooled connection gets no further statement "
     "behind the ones it carries"},
    {"JWT_SECRET", "", "token signing secret (required)"},
    {"JWT_TTL_HOURS", "24", "token lifetime in whole hours"},
    {"INVITATION_TTL_HOURS", "168", "how long an invitation can be accepted, in whole hours"},
    {"IDEMPOTENCY_KEY_TTL_HOURS", "24",
     "how long the answer of a write made with an Idempotency-Key is kept for its retries, in "
     "hours (fractions allowed)"},
    {"PASSWORD_HASH_QUEUE", "",
     "password hashes queued or running at once (default sixteen per core); beyond it login and "
     "registration answer 503"},
    {"WEBHOOK_RETRY_SECONDS", "10",
     "seconds before a failed webhook delivery is retried the first time; each retry waits "
     "twice as long as the one before, up to an hour"},
    {"WEBHOOK_ALLOW_PRIVATE", "false",
     "true lets webhooks call loopback, private and link-local addresses (tests, closed "
     "networks)"},
    {"WEBHOOK_MAX_DELIVERIES", "64", "webhook deliveries in flight at once per instance"},
    {"WEBHOOK_MAX_TENANT_DELIVERIES", "8",
     "webhook deliveries of one organization in flight at once per instance"},
};

}  // namespace

// The span takes its length from the array, so a new row needs no count changed elsewhere. The
// array and the literals its views refer to last as long as the program, so callers may keep the
// span or the views taken from it.
std::span<const Setting> Settings() { return kSettings; }

// Text in load.cpp evaluates this as an argument of getEnv, before the environment is looked at. A
// key without a row therefore aborts even when the variable is set, and a key used there must be
// added to the table together with its reader. The view returned refers to a literal and does not
// depend on the lifetime of name.
std::string_view DefaultOf(std::string_view name) {
  for (const Setting& setting : kSettings) {
    // The comparison is exact, including case, and the first match wins, so a second row of the
    // same name would be listed by Settings but its default would not be used. An empty fallback
    // is returned like any other: having no default differs from having no row.
    if (setting.name == name) return setting.fallback;
  }
  // A string_view need not end in a zero byte, so the length is passed as the precision, which
  // printf expects as an int. The name is printed because the abort itself would not tell which
  // key lacks its row.
  std::fprintf(stderr, "setting %.*s is missing from the settings table\n",
               static_cast<int>(name.size()), name.data());
  // Returning an empty view instead would look like a setting that has no default, and an integer
  // setting would quietly become 0.
  std::abort();
}

}  // namespace kb::config
