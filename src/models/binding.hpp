// Request binding. Bodies: the first JSON value of the body decoded into the
// record (member names exact, then case-insensitive; null leaves the empty
// value; later duplicates win; unknown members ignored). Any failure is
// reported as false and the reason is not shown to clients. Queries: each
// described member read from its key (see BindQuery in binding.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "models/records.hpp"

namespace kb::models {

bool DecodeBody(std::string_view body, LoginRequest& out);
bool DecodeBody(std::string_view body, RegisterRequest& out);
bool DecodeBody(std::string_view body, CreateItemRequest& out);
bool DecodeBody(std::string_view body, CreateLocationRequest& out);
bool DecodeBody(std::string_view body, PlaceItemRequest& out);
bool DecodeBody(std::string_view body, MoveItemRequest& out);
bool DecodeBody(std::string_view body, UpdateQuantityRequest& out);
bool DecodeBody(std::string_view body, UpdateOrganizationRequest& out);
bool DecodeBody(std::string_view body, UpdateMemberRequest& out);
bool DecodeBody(std::string_view body, CreateInvitationRequest& out);
bool DecodeBody(std::string_view body, AcceptInvitationRequest& out);
bool DecodeBody(std::string_view body, ChangePasswordRequest& out);
bool DecodeBody(std::string_view body, CreateApiKeyRequest& out);
bool DecodeBody(std::string_view body, CreateTemplateRequest& out);
bool DecodeBody(std::string_view body, ApplyTemplateRequest& out);

// Template nodes from their JSON text (an array, as the JSON form writes
// them); false for text that is not one.
bool DecodeTemplateNodes(std::string_view text, std::vector<TemplateNode>& out);
bool DecodeBody(std::string_view body, CreateWebhookRequest& out);

// Reads a record from the text fields of a row (an imported file's):
// field(name) gives the text of the member named name, nullopt when the row
// leaves it empty (the member is then as a JSON null leaves it). Text,
// identifier and instant members take the text as it is; numbers their JSON
// text; free-form members compact JSON text. Each then reads as in a body.
// Gives the JSON name of the first member whose text does not read, nullopt
// when every one reads.
using FieldLookup = std::function<std::optional<std::string_view>(std::string_view)>;
std::optional<std::string_view> DecodeFields(const FieldLookup& field, CreateItemRequest& out);
std::optional<std::string_view> DecodeFields(const FieldLookup& field, CreateLocationRequest& out);
std::optional<std::string_view> DecodeFields(const FieldLookup& field, PlaceItemRequest& out);

// The JSON names of a record's members, in descriptor order (a hidden
// member's left out): the columns of its rows in a file.
template <class R>
std::span<const std::string_view> JsonNames();

// Gives a query key's first value, or nullopt when the key is absent.
using QueryLookup = std::function<std::optional<std::string_view>(std::string_view)>;

// Query binding of SearchRequest. Returns nullopt when an integer member is
// not a base-10 number (an empty value reads as 0).
std::optional<SearchRequest> BindSearchRequest(const QueryLookup& first);

// Reads a query integer: optional sign, base 10, empty is 0.
std::optional<std::int64_t> ParseQueryInteger(std::string_view text);

}  // namespace kb::models
