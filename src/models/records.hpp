// The shared records: stored records, request records and response records.
// They carry no behaviour. Each is described once, in records_metadata.hpp
// (its members and their forms: names, omission, rules), and that description
// drives the JSON forms (json_forms.hpp), the body and query binding
// (binding.hpp) and the validation (validator.hpp). A member added here is
// added there too; a record whose descriptor misses a member does not compile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "common/timestamp.hpp"
#include "common/uuid.hpp"

namespace kb::models {

// The free-form object. Numbers inside are doubles once read from a request or
// the database; written with sorted keys and the shortest number form.
using JSON = boost::json::object;

struct Organization {
  Uuid ID;
  std::string Name;
  std::string Type;
  std::optional<JSON> Settings;
  Timestamp CreatedAt;
};

struct User {
  Uuid ID;
  Uuid OrganizationID;
  std::string Email;
  std::string PasswordHash;  // never written to or read from JSON
  std::string Role;
  Timestamp CreatedAt;
};

struct StorageLocation {
  Uuid ID;
  Uuid OrganizationID;
  std::optional<Uuid> ParentID;
  std::string Name;
  std::string Address;
  std::string Type;
  std::optional<JSON> Coordinates;
  Timestamp CreatedAt;
};

struct Item {
  Uuid ID;
  Uuid OrganizationID;
  std::string Name;
  std::string Description;
  std::string Category;
  Timestamp CreatedAt;
};

struct ItemPlacement {
  Uuid ID;
  Uuid OrganizationID;
  Uuid ItemID;
  Uuid LocationID;
  std::int64_t Quantity = 0;
  Timestamp CreatedAt;
};

struct ItemWithLocation {
  models::Item Item;
  StorageLocation Location;
  std::int64_t Quantity = 0;
};

// A list result: std::nullopt is the absent list (rendered null), an engaged
// empty vector renders [].
template <class T>
using List = std::optional<std::vector<T>>;

struct SearchResponse {
  List<ItemWithLocation> Items;
  std::int64_t TotalCount = 0;
};

struct UserResponse {
  Uuid ID;
  std::string Email;
  std::string Role;
};

struct OrganizationResponse {
  Uuid ID;
  std::string Name;
  std::string Type;
};

struct LoginResponse {
  std::string Token;
  UserResponse User;
  OrganizationResponse Organization;
};

// A member of an organization as its admins see it.
struct Member {
  Uuid ID;
  std::string Email;
  std::string Role;
  Timestamp CreatedAt;
};

// A pending invitation; its token is never kept, only its digest.
struct Invitation {
  Uuid ID;
  std::string Email;
  std::string Role;
  Timestamp ExpiresAt;
};

// The answer to an invitation's creation, the only one that shows its token.
struct CreatedInvitation {
  Uuid ID;
  std::string Email;
  std::string Role;
  std::string Token;
  Timestamp ExpiresAt;
};

// An API key as listed: never its secret, only the prefix that names it.
struct ApiKey {
  Uuid ID;
  std::string Name;
  std::string Role;
  std::string Prefix;
  Timestamp CreatedAt;
  std::optional<Timestamp> ExpiresAt;
  std::optional<Timestamp> LastUsedAt;
};

// The answer to a key's creation, the only one that shows the key.
struct CreatedApiKey {
  Uuid ID;
  std::string Name;
  std::string Role;
  std::string Key;
  std::string Prefix;
  Timestamp CreatedAt;
  std::optional<Timestamp> ExpiresAt;
};

// A node of a location template: a name pattern (models/name_pattern.hpp),
// the type of every location it gives, their address when it has one (else
// they take their parent's), and the nodes under each of them.
struct TemplateNode {
  std::string Name;
  std::string Type;
  std::optional<std::string> Address;
  std::vector<TemplateNode> Children;
};

// A location template, built in or an organization's own; LocationCount is
// how many locations applying it creates.
struct LocationTemplate {
  Uuid ID;
  std::string Name;
  std::string Description;
  bool BuiltIn = false;
  std::vector<TemplateNode> Nodes;
  std::int64_t LocationCount = 0;
  Timestamp CreatedAt;
};

// The answers of a template's application, and of one refused because
// top-level names are taken.
struct TemplateApplied {
  std::int64_t Created = 0;
  std::vector<Uuid> RootIDs;
};
struct TemplateDryRun {
  std::int64_t WouldCreate = 0;
  std::vector<std::string> Names;
};
struct NamesTaken {
  std::string Error;
  std::vector<std::string> Names;
};

// A webhook as listed: never its signing secret. Kinds absent: every kind.
struct Webhook {
  Uuid ID;
  std::string Url;
  std::optional<std::vector<std::string>> Kinds;
  Timestamp CreatedAt;
};

// The answer to a webhook's creation, the only one that shows its secret.
struct CreatedWebhook {
  Uuid ID;
  std::string Url;
  std::optional<std::vector<std::string>> Kinds;
  std::string Secret;
  Timestamp CreatedAt;
};

// One attempt to deliver an event to a webhook: the answer's status, or the
// error when no answer came.
struct WebhookAttempt {
  std::string Position;
  std::optional<std::int64_t> StatusCode;
  std::optional<std::string> Error;
  Timestamp AttemptedAt;
  std::int64_t DurationMs = 0;
};

// Request records.

struct UpdateOrganizationRequest {
  std::string Name;  // required
  std::string Type;
};

struct UpdateMemberRequest {
  std::string Role;  // required, a role
};

struct CreateInvitationRequest {
  std::string Email;  // required, email
  std::string Role;   // required, a role
};

struct AcceptInvitationRequest {
  std::string Token;     // required
  std::string Password;  // required, min=8
};

struct ChangePasswordRequest {
  std::string CurrentPassword;  // required
  std::string NewPassword;      // required, min=8
};

struct CreateApiKeyRequest {
  std::string Name;  // required
  std::string Role;  // required, a role
  std::optional<Timestamp> ExpiresAt;
};

struct CreateWebhookRequest {
  std::string Url;                               // required
  std::optional<std::vector<std::string>> Kinds;  // absent: every kind
};

struct LoginRequest {
  std::string Email;     // required, email
  std::string Password;  // required
};

struct RegisterRequest {
  std::string OrganizationName;  // required
  std::string UserEmail;         // required, email
  std::string UserPassword;      // required, min=8
  std::string OrganizationType;
};

struct CreateItemRequest {
  std::string Name;  // required
  std::string Description;
  std::string Category;
};

struct CreateLocationRequest {
  std::string Name;     // required
  std::string Address;  // required
  std::string Type;     // required
  std::optional<Uuid> ParentID;
  std::optional<JSON> Coordinates;
};

struct PlaceItemRequest {
  Uuid ItemID;                // required
  Uuid LocationID;            // required
  std::int64_t Quantity = 0;  // required, min=1
};

// The move body {"new_location_id": ...}; a record without a name of its own.
// "expected_quantity", when given, is the quantity the client last saw: the
// move is refused unless the placement still holds it.
struct MoveItemRequest {
  Uuid NewLocationID;  // required
  std::optional<std::int64_t> ExpectedQuantity;
};

// The quantity body {"quantity": n}; a record without a name of its own.
// "expected_quantity" as in MoveItemRequest.
struct UpdateQuantityRequest {
  std::int64_t Quantity = 0;  // required, min=1
  std::optional<std::int64_t> ExpectedQuantity;
};

// A template from its nodes, or from a location and everything under it
// (FromLocationID, then without nodes).
struct CreateTemplateRequest {
  std::string Name;  // required
  std::string Description;
  std::vector<TemplateNode> Nodes;
  std::optional<Uuid> FromLocationID;
};

// Applying a template under ParentID (the top level when absent); a dry run
// only says what it would create.
struct ApplyTemplateRequest {
  std::optional<Uuid> ParentID;
  bool DryRun = false;
};

// Read from the query string.
struct SearchRequest {
  std::string Query;           // "q"
  std::string Category;        // "category"
  std::string Address;         // "address"
  std::int64_t Page = 1;       // "page"
  std::int64_t PageSize = 20;  // "page_size"
};

}  // namespace kb::models
