// What each endpoint answers when its service call fails: the one table of
// the handlers' status mapping, a row per endpoint, grouped by handler. A row
// names the answer for each kind of failure the endpoint tells apart and one
// answer for every other kind; clients never see a failure's text except a
// validation message meant for them.
#pragma once

#include <optional>
#include <string_view>

#include "common/error.hpp"
#include "http/response.hpp"

namespace kb::handlers {

struct FailureAnswer {
  unsigned status = 500;
  // {"error": message}; when empty, the failure's own message.
  std::string_view message = {};
  bool retryAfter = false;  // with "Retry-After: 1"
};

// One endpoint's row.
struct FailureStatuses {
  std::optional<FailureAnswer> notFound = std::nullopt;    // ErrorKind::NotFound
  std::optional<FailureAnswer> validation = std::nullopt;  // ErrorKind::Validation
  std::optional<FailureAnswer> busy = std::nullopt;        // ErrorKind::Busy
  std::optional<FailureAnswer> conflict = std::nullopt;    // ErrorKind::Conflict
  FailureAnswer otherwise = {};                            // every other failure

  constexpr FailureAnswer For(ErrorKind kind) const {
    const std::optional<FailureAnswer>* named = nullptr;
    if (kind == ErrorKind::NotFound) named = &notFound;
    if (kind == ErrorKind::Validation) named = &validation;
    if (kind == ErrorKind::Busy) named = &busy;
    if (kind == ErrorKind::Conflict) named = &conflict;
    return named != nullptr && named->has_value() ? **named : otherwise;
  }
};

// Writes the row's answer to failure.
void WriteFailure(http::Response& response, const FailureStatuses& row, const Error& failure);

namespace failures {

// Work refused because too much of it is waiting already.
inline constexpr FailureAnswer kServiceBusy{503, "Service busy", true};

// A step on one record by id that answers every failure as the record's
// absence: a row of another organization, an absent row and a database
// outage all answer 404 with the same message. The logs (the cause in the
// service's error line) and db_statement_errors_total{kind} tell an outage
// from a missing row; the client cannot, and never could.
constexpr FailureStatuses AnyFailureIsNotFound(std::string_view message) {
  return {.notFound = FailureAnswer{404, message}, .otherwise = {404, message}};
}

// --- AuthHandler: the service's validation text is the answer's message.
inline constexpr FailureStatuses kRegister{.validation = FailureAnswer{400, {}},
                                           .busy = kServiceBusy,
                                           .otherwise = {500, "Registration failed"}};
inline constexpr FailureStatuses kLogin{
    .validation = FailureAnswer{401, {}}, .busy = kServiceBusy, .otherwise = {500, "Login failed"}};

// --- ItemHandler
inline constexpr FailureStatuses kGetItems{.otherwise = {500, "Failed to get items"}};
inline constexpr FailureStatuses kCreateItem{.otherwise = {500, "Failed to create item"}};
inline constexpr FailureStatuses kGetItem = AnyFailureIsNotFound("Item not found");
inline constexpr FailureStatuses kUpdateItem = AnyFailureIsNotFound("Item not found");
inline constexpr FailureStatuses kDeleteItem = AnyFailureIsNotFound("Item not found");
inline constexpr FailureStatuses kSearchItems{.otherwise = {500, "Failed to search items"}};
inline constexpr FailureStatuses kExportItems{.otherwise = {500, "Failed to export items"}};

// --- LocationHandler
inline constexpr FailureStatuses kGetLocations{.otherwise = {500, "Failed to get locations"}};
inline constexpr FailureStatuses kExportLocations{.otherwise = {500, "Failed to export locations"}};
inline constexpr FailureStatuses kCreateLocation{.otherwise = {500, "Failed to create location"}};
inline constexpr FailureStatuses kGetLocation = AnyFailureIsNotFound("Location not found");
inline constexpr FailureStatuses kUpdateLocation = AnyFailureIsNotFound("Location not found");
inline constexpr FailureStatuses kDeleteLocation = AnyFailureIsNotFound("Location not found");
// The children of an id that names no location are none (200 null), so only
// a failing statement ends here.
inline constexpr FailureStatuses kGetChildren = AnyFailureIsNotFound("Parent location not found");

// --- OperationsHandler
// A named item or location that is missing fails the placing like any other
// failure.
inline constexpr FailureStatuses kPlaceItem{.notFound = FailureAnswer{500, "Failed to place item"},
                                            .otherwise = {500, "Failed to place item"}};
inline constexpr FailureStatuses kMoveItem = AnyFailureIsNotFound("Placement not found");
inline constexpr FailureStatuses kSearch{.otherwise = {500, "Failed to search"}};
inline constexpr FailureStatuses kGetItemPlacements = AnyFailureIsNotFound("Item not found");
inline constexpr FailureStatuses kGetLocationPlacements =
    AnyFailureIsNotFound("Location not found");
inline constexpr FailureStatuses kUpdateQuantity = AnyFailureIsNotFound("Placement not found");
inline constexpr FailureStatuses kDeletePlacement = AnyFailureIsNotFound("Placement not found");
inline constexpr FailureStatuses kExportPlacements{
    .otherwise = {500, "Failed to export placements"}};
inline constexpr FailureStatuses kGetHistory{.otherwise = {500, "Failed to get stock history"}};

// --- FeedHandler
inline constexpr FailureStatuses kGetEvents{.otherwise = {500, "Failed to get stock events"}};
inline constexpr FailureStatuses kStreamEvents{.busy = kServiceBusy,
                                               .otherwise = {500, "Failed to get stock events"}};
// --- ImportHandler: the rows' problems are an answer of their own (422).
inline constexpr FailureStatuses kImport{.busy = kServiceBusy,
                                         .otherwise = {500, "Failed to import"}};

// --- OrganizationHandler
inline constexpr FailureStatuses kGetOrganization{
    .notFound = FailureAnswer{404, "Organization not found"},
    .otherwise = {500, "Failed to get organization"}};
inline constexpr FailureStatuses kUpdateOrganization{
    .notFound = FailureAnswer{404, "Organization not found"},
    .otherwise = {500, "Failed to update organization"}};
inline constexpr FailureStatuses kListMembers{.otherwise = {500, "Failed to get members"}};
inline constexpr FailureAnswer kLastAdmin{409, "An organization needs at least one admin"};
inline constexpr FailureStatuses kUpdateMember{.notFound = FailureAnswer{404, "Member not found"},
                                               .conflict = kLastAdmin,
                                               .otherwise = {500, "Failed to update member"}};
inline constexpr FailureStatuses kRemoveMember{.notFound = FailureAnswer{404, "Member not found"},
                                               .conflict = kLastAdmin,
                                               .otherwise = {500, "Failed to remove member"}};

// --- InvitationHandler
inline constexpr FailureAnswer kEmailTaken{409, "User with this email already exists"};
inline constexpr FailureStatuses kCreateInvitation{
    .conflict = kEmailTaken, .otherwise = {500, "Failed to create invitation"}};
inline constexpr FailureStatuses kListInvitations{.otherwise = {500, "Failed to get invitations"}};
inline constexpr FailureStatuses kDeleteInvitation{
    .notFound = FailureAnswer{404, "Invitation not found"},
    .otherwise = {500, "Failed to delete invitation"}};
inline constexpr FailureStatuses kAcceptInvitation{
    .validation = FailureAnswer{400, {}},
    .busy = kServiceBusy,
    .conflict = kEmailTaken,
    .otherwise = {500, "Failed to accept invitation"}};

// --- AccountHandler
inline constexpr FailureStatuses kLogout{.otherwise = {500, "Failed to log out"}};
inline constexpr FailureStatuses kChangePassword{.validation = FailureAnswer{400, {}},
                                                 .busy = kServiceBusy,
                                                 .otherwise = {500, "Failed to change password"}};

// --- ApiKeyHandler
inline constexpr FailureStatuses kCreateApiKey{.otherwise = {500, "Failed to create API key"}};
inline constexpr FailureStatuses kListApiKeys{.otherwise = {500, "Failed to get API keys"}};
inline constexpr FailureStatuses kDeleteApiKey{.notFound = FailureAnswer{404, "API key not found"},
                                               .otherwise = {500, "Failed to delete API key"}};

// --- TemplateHandler
inline constexpr FailureStatuses kGetTemplates{.otherwise = {500, "Failed to get templates"}};
inline constexpr FailureStatuses kCreateTemplate{
    .notFound = FailureAnswer{404, "Location not found"},
    .otherwise = {500, "Failed to create template"}};
inline constexpr FailureStatuses kDeleteTemplate{
    .notFound = FailureAnswer{404, "Template not found"},
    .conflict = FailureAnswer{403, "Built-in templates cannot be changed"},
    .otherwise = {500, "Failed to delete template"}};
inline constexpr FailureStatuses kApplyTemplate{.otherwise = {500, "Failed to apply template"}};
// --- WebhookHandler: the service's validation text is the answer's message.
inline constexpr FailureStatuses kCreateWebhook{.validation = FailureAnswer{400, {}},
                                                .otherwise = {500, "Failed to create webhook"}};
inline constexpr FailureStatuses kListWebhooks{.otherwise = {500, "Failed to get webhooks"}};
inline constexpr FailureStatuses kDeleteWebhook{.notFound = FailureAnswer{404, "Webhook not found"},
                                                .otherwise = {500, "Failed to delete webhook"}};
inline constexpr FailureStatuses kListWebhookDeliveries{
    .notFound = FailureAnswer{404, "Webhook not found"},
    .otherwise = {500, "Failed to get webhook deliveries"}};

}  // namespace failures

}  // namespace kb::handlers
