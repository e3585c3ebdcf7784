// The handlers' failure table: what each endpoint answers for each kind of
// failure. The record endpoints answer every kind alike (a missing row, an
// outage and anything else read the same to the client); only registration
// and login tell kinds apart.
#include "api/handlers/failure_statuses.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kb::handlers {
namespace {

// Feeds kinds of failure through WriteFailure with rows of the failure table, with no handler or
// service involved, and compares the status, the body and the retry header. Answered builds the
// Error, writes it to a fresh response and reduces that to an Answer, while ErrorBody builds the
// body to expect. The first test crosses its rows with the kinds listed here, so a new ErrorKind
// is covered there once it is added to this list. The second test spells out pairs of row and kind
// because their answers differ, and the last one sends a message that needs escaping.
constexpr ErrorKind kEveryKind[] = {
    ErrorKind::Plain,     ErrorKind::Validation, ErrorKind::Canceled, ErrorKind::Busy,
    ErrorKind::Duplicate, ErrorKind::InUse,      ErrorKind::NotFound, ErrorKind::Unavailable,
};

struct Answer {
  unsigned status;
  std::string body;
  // True just for a Retry-After header whose value is exactly "1"; any other value counts as no
  // header.
  bool retryAfter;
};

// The default message "cause" is part of none of the table's fixed texts, so finding it in a body
// proves that the failure's own message reached the client.
Answer Answered(const FailureStatuses& row, ErrorKind kind, std::string message = "cause") {
  http::Response response;
  WriteFailure(response, row, Error{std::move(message), kind});
  bool retryAfter = false;
  for (const auto& [name, value] : response.headers) {
    if (name == "Retry-After" && value == "1") retryAfter = true;
  }
  EXPECT_TRUE(response.written);
  return {response.status, response.body, retryAfter};
}

// The message goes in unescaped, so this fits texts without quotes, backslashes or control
// characters. The test of JSON escaping writes its expected body out by hand instead.
std::string ErrorBody(std::string_view message) {
  return "{\"error\":\"" + std::string(message) + "\"}";
}

TEST(FailureStatuses, RecordEndpointsAnswerEveryKindOfFailureAlike) {
  struct Case {
    const char* endpoint;
    const FailureStatuses& row;
    unsigned status;
    std::string_view message;
  };
  const Case cases[] = {
      {"GET /api/items", failures::kGetItems, 500, "Failed to get items"},
      {"POST /api/items", failures::kCreateItem, 500, "Failed to create item"},
      {"GET /api/items/:id", failures::kGetItem, 404, "Item not found"},
      {"PUT /api/items/:id", failures::kUpdateItem, 404, "Item not found"},
      {"DELETE /api/items/:id", failures::kDeleteItem, 404, "Item not found"},
      {"GET /api/items/search", failures::kSearchItems, 500, "Failed to search items"},
      {"GET /api/locations", failures::kGetLocations, 500, "Failed to get locations"},
      {"POST /api/locations", failures::kCreateLocation, 500, "Failed to create location"},
      {"GET /api/locations/:id", failures::kGetLocation, 404, "Location not found"},
      {"PUT /api/locations/:id", failures::kUpdateLocation, 404, "Location not found"},
      {"DELETE /api/locations/:id", failures::kDeleteLocation, 404, "Location not found"},
      {"GET /api/locations/:id/children", failures::kGetChildren, 404, "Parent location not found"},
      {"POST place-item", failures::kPlaceItem, 500, "Failed to place item"},
      {"POST move-item/:id", failures::kMoveItem, 404, "Placement not found"},
      {"GET search", failures::kSearch, 500, "Failed to search"},
      {"GET items/:item_id/placements", failures::kGetItemPlacements, 404, "Item not found"},
      {"GET locations/:location_id/placements", failures::kGetLocationPlacements, 404,
       "Location not found"},
      {"PUT placements/:id/quantity", failures::kUpdateQuantity, 404, "Placement not found"},
      {"DELETE placements/:id", failures::kDeletePlacement, 404, "Placement not found"},
      {"GET history", failures::kGetHistory, 500, "Failed to get stock history"},
  };
  for (const Case& c : cases) {
    for (ErrorKind kind : kEveryKind) {
      const Answer answer = Answered(c.row, kind);
      // Twenty rows times eight kinds make 160 combinations on the same few lines, so the trace
      // has to say which one failed.
      SCOPED_TRACE(std::string(c.endpoint) + ", kind " + std::to_string(static_cast<int>(kind)));
      EXPECT_EQ(answer.status, c.status);
      // Each failure carries the message "cause" while the row's fixed text is expected, so this
      // also shows that the inner message stays hidden, even for a validation failure.
      EXPECT_EQ(answer.body, ErrorBody(c.message));
      // This holds for Busy as well: the record endpoints give no hint to retry.
      EXPECT_FALSE(answer.retryAfter);
    }
  }
}

TEST(FailureStatuses, RegistrationAndLoginShowValidationTextsAndRefuseWhenBusy) {
  struct Case {
    const char* endpoint;
    const FailureStatuses& row;
    ErrorKind kind;
    unsigned status;
    std::string_view message;  // the answer's; "cause" is the failure's own
    bool retryAfter;
  };
  // The same kind can differ by row: a validation failure is 400 for registration but 401 for
  // login, both with the failure's own text. Busy is the one kind here that sets Retry-After.
  const Case cases[] = {
      {"register", failures::kRegister, ErrorKind::Validation, 400, "cause", false},
      {"register", failures::kRegister, ErrorKind::Busy, 503, "Service busy", true},
      {"register", failures::kRegister, ErrorKind::NotFound, 500, "Registration failed", false},
      {"register", failures::kRegister, ErrorKind::Unavailable, 500, "Registration failed", false},
      {"register", failures::kRegister, ErrorKind::Duplicate, 500, "Registration failed", false},
      {"register", failures::kRegister, ErrorKind::Plain, 500, "Registration failed", false},
      {"login", failures::kLogin, ErrorKind::Validation, 401, "cause", false},
      {"login", failures::kLogin, ErrorKind::Busy, 503, "Service busy", true},
      // An organization row that is missing fails the login like an outage.
      {"login", failures::kLogin, ErrorKind::NotFound, 500, "Login failed", false},
      {"login", failures::kLogin, ErrorKind::Unavailable, 500, "Login failed", false},
      {"login", failures::kLogin, ErrorKind::Canceled, 500, "Login failed", false},
  };
  for (const Case& c : cases) {
    const Answer answer = Answered(c.row, c.kind);
    SCOPED_TRACE(std::string(c.endpoint) + ", kind " + std::to_string(static_cast<int>(c.kind)));
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, ErrorBody(c.message));
    EXPECT_EQ(answer.retryAfter, c.retryAfter);
  }
}

TEST(FailureStatuses, AValidationTextIsWrittenAsJson) {
  const Answer answer = Answered(failures::kRegister, ErrorKind::Validation, "say \"no\"\n");
  EXPECT_EQ(answer.status, 400u);
  // In the raw literal the backslashes are real characters, so the body must hold the
  // two-character escape for the newline, not a line break.
  EXPECT_EQ(answer.body, R"({"error":"say \"no\"\n"})");
}

}  // namespace
}  // namespace kb::handlers
