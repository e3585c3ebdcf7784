// The one description of each record: its members (their JSON and query
// names are their identifiers in snake case) and, next to it, every form a
// member has that its type does not already say. The JSON writer, the body
// and query binding and the validator are all driven by these. Included only
// by the .cpp files that need it, to keep records.hpp light.
#pragma once

#include "models/record_form.hpp"
#include "models/records.hpp"
#include "models/stock_movement.hpp"

namespace kb::models {

// Stored records and responses.

KB_DESCRIBE_RECORD(Organization, (ID, Name, Type, Settings, CreatedAt))

KB_DESCRIBE_RECORD(User, (ID, OrganizationID, Email, PasswordHash, Role, CreatedAt))
template <>
inline constexpr FieldForm kFieldForm<&User::PasswordHash> = Hidden();

// parent_id is left out for a top-level location; coordinates is null when
// absent.
KB_DESCRIBE_RECORD(StorageLocation,
                   (ID, OrganizationID, ParentID, Name, Address, Type, Coordinates, CreatedAt))
template <>
inline constexpr FieldForm kFieldForm<&StorageLocation::ParentID> = OmittedWhenAbsent();

KB_DESCRIBE_RECORD(Item, (ID, OrganizationID, Name, Description, Category, CreatedAt))

KB_DESCRIBE_RECORD(ItemPlacement, (ID, OrganizationID, ItemID, LocationID, Quantity, CreatedAt))

KB_DESCRIBE_RECORD(ItemWithLocation, (Item, Location, Quantity))

// An absent list of items is written as null, an empty one as [].
KB_DESCRIBE_RECORD(SearchResponse, (Items, TotalCount))

KB_DESCRIBE_RECORD(UserResponse, (ID, Email, Role))

KB_DESCRIBE_RECORD(OrganizationResponse, (ID, Name, Type))

KB_DESCRIBE_RECORD(LoginResponse, (Token, User, Organization))

// Every member always present; the ones a kind has no value for are null.
KB_DESCRIBE_RECORD(StockMovement,
                   (ID, Kind, PlacementID, ItemID, FromLocationID, ToLocationID, QuantityBefore,
                    QuantityAfter, UserID, UserEmail, CreatedAt, ApiKeyID))

KB_DESCRIBE_RECORD(HistoryResponse, (Items, TotalCount))

KB_DESCRIBE_RECORD(Member, (ID, Email, Role, CreatedAt))
KB_DESCRIBE_RECORD(Invitation, (ID, Email, Role, ExpiresAt))
KB_DESCRIBE_RECORD(CreatedInvitation, (ID, Email, Role, Token, ExpiresAt))
// A key without an expiry or not used yet shows null.
KB_DESCRIBE_RECORD(ApiKey, (ID, Name, Role, Prefix, CreatedAt, ExpiresAt, LastUsedAt))
KB_DESCRIBE_RECORD(CreatedApiKey, (ID, Name, Role, Key, Prefix, CreatedAt, ExpiresAt))
// Kinds is null for a webhook of every kind; an attempt without an answer has
// a null status code, one with an answer a null error.
KB_DESCRIBE_RECORD(Webhook, (ID, Url, Kinds, CreatedAt))
KB_DESCRIBE_RECORD(CreatedWebhook, (ID, Url, Kinds, Secret, CreatedAt))
KB_DESCRIBE_RECORD(WebhookAttempt, (Position, StatusCode, Error, AttemptedAt, DurationMs))

// A node without an address leaves it out; every node lists its children.
KB_DESCRIBE_RECORD(TemplateNode, (Name, Type, Address, Children))
template <>
inline constexpr FieldForm kFieldForm<&TemplateNode::Address> = OmittedWhenAbsent();
KB_DESCRIBE_RECORD(LocationTemplate,
                   (ID, Name, Description, BuiltIn, Nodes, LocationCount, CreatedAt))
KB_DESCRIBE_RECORD(TemplateApplied, (Created, RootIDs))
KB_DESCRIBE_RECORD(TemplateDryRun, (WouldCreate, Names))
KB_DESCRIBE_RECORD(NamesTaken, (Error, Names))

// Request bodies.

// The rules of request members: "required" alone, "required,email" and
// "required,min=n", checked in that order.
inline constexpr FieldForm kRequired = Checked();
inline constexpr FieldForm kRequiredEmail = Checked(/*email=*/true);
constexpr FieldForm RequiredMin(std::int64_t min) { return Checked(/*email=*/false, min); }

KB_DESCRIBE_RECORD(LoginRequest, (Email, Password))
template <>
inline constexpr FieldForm kFieldForm<&LoginRequest::Email> = kRequiredEmail;
template <>
inline constexpr FieldForm kFieldForm<&LoginRequest::Password> = kRequired;

KB_DESCRIBE_RECORD(RegisterRequest, (OrganizationName, UserEmail, UserPassword, OrganizationType))
template <>
inline constexpr FieldForm kFieldForm<&RegisterRequest::OrganizationName> = kRequired;
template <>
inline constexpr FieldForm kFieldForm<&RegisterRequest::UserEmail> = kRequiredEmail;
template <>
inline constexpr FieldForm kFieldForm<&RegisterRequest::UserPassword> = RequiredMin(8);

KB_DESCRIBE_RECORD(CreateItemRequest, (Name, Description, Category))
template <>
inline constexpr FieldForm kFieldForm<&CreateItemRequest::Name> = kRequired;

KB_DESCRIBE_RECORD(CreateLocationRequest, (Name, Address, Type, ParentID, Coordinates))
template <>
inline constexpr FieldForm kFieldForm<&CreateLocationRequest::Name> = kRequired;
template <>
inline constexpr FieldForm kFieldForm<&CreateLocationRequest::Address> = kRequired;
template <>
inline constexpr FieldForm kFieldForm<&CreateLocationRequest::Type> = kRequired;

KB_DESCRIBE_RECORD(PlaceItemRequest, (ItemID, LocationID, Quantity))
template <>
inline constexpr FieldForm kFieldForm<&PlaceItemRequest::ItemID> = kRequired;
template <>
inline constexpr FieldForm kFieldForm<&PlaceItemRequest::LocationID> = kRequired;
template <>
inline constexpr FieldForm kFieldForm<&PlaceItemRequest::Quantity> = RequiredMin(1);

KB_DESCRIBE_RECORD(MoveItemRequest, (NewLocationID, ExpectedQuantity))
template <>
inline constexpr bool kUnnamedInDetails<MoveItemRequest> = true;
template <>
inline constexpr FieldForm kFieldForm<&MoveItemRequest::NewLocationID> = kRequired;

KB_DESCRIBE_RECORD(UpdateQuantityRequest, (Quantity, ExpectedQuantity))
template <>
inline constexpr bool kUnnamedInDetails<UpdateQuantityRequest> = true;
template <>
inline constexpr FieldForm kFieldForm<&UpdateQuantityRequest::Quantity> = RequiredMin(1);

KB_DESCRIBE_RECORD(UpdateOrganizationRequest, (Name, Type))
template <>
inline constexpr FieldForm kFieldForm<&UpdateOrganizationRequest::Name> = kRequired;

KB_DESCRIBE_RECORD(UpdateMemberRequest, (Role))
template <>
inline constexpr FieldForm kFieldForm<&UpdateMemberRequest::Role> = RequiredRole();

KB_DESCRIBE_RECORD(CreateInvitationRequest, (Email, Role))
template <>
inline constexpr FieldForm kFieldForm<&CreateInvitationRequest::Email> = kRequiredEmail;
template <>
inline constexpr FieldForm kFieldForm<&CreateInvitationRequest::Role> = RequiredRole();

KB_DESCRIBE_RECORD(AcceptInvitationRequest, (Token, Password))
template <>
inline constexpr FieldForm kFieldForm<&AcceptInvitationRequest::Token> = kRequired;
template <>
inline constexpr FieldForm kFieldForm<&AcceptInvitationRequest::Password> = RequiredMin(8);

KB_DESCRIBE_RECORD(ChangePasswordRequest, (CurrentPassword, NewPassword))
template <>
inline constexpr FieldForm kFieldForm<&ChangePasswordRequest::CurrentPassword> = kRequired;
template <>
inline constexpr FieldForm kFieldForm<&ChangePasswordRequest::NewPassword> = RequiredMin(8);

KB_DESCRIBE_RECORD(CreateApiKeyRequest, (Name, Role, ExpiresAt))
template <>
inline constexpr FieldForm kFieldForm<&CreateApiKeyRequest::Name> = kRequired;
template <>
inline constexpr FieldForm kFieldForm<&CreateApiKeyRequest::Role> = RequiredRole();

// The nodes' own rules (patterns, bounds) are checked by the validator.
KB_DESCRIBE_RECORD(CreateTemplateRequest, (Name, Description, Nodes, FromLocationID))
template <>
inline constexpr FieldForm kFieldForm<&CreateTemplateRequest::Name> = kRequired;
KB_DESCRIBE_RECORD(ApplyTemplateRequest, (ParentID, DryRun))
KB_DESCRIBE_RECORD(CreateWebhookRequest, (Url, Kinds))
template <>
inline constexpr FieldForm kFieldForm<&CreateWebhookRequest::Url> = kRequired;

// Query records. The free text is "q"; every other member keeps its derived
// name.

KB_DESCRIBE_RECORD(SearchRequest, (Query, Category, Address, Page, PageSize))
template <>
inline constexpr FieldForm kFieldForm<&SearchRequest::Query> = Named("q");

// Besides reading each filter, its binding fails when Since is later than
// Until (BindHistoryRequest).
KB_DESCRIBE_RECORD(HistoryRequest, (ItemID, LocationID, PlacementID, Since, Until, Page, PageSize))

}  // namespace kb::models
