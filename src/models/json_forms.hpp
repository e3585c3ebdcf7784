// JSON forms of the records, written from their descriptors
// (records_metadata.hpp): members in descriptor order, absent optional
// members and lists as null unless their form leaves them out, free-form
// objects with sorted keys.
#pragma once

#include <string>
#include <vector>

#include "models/records.hpp"
#include "models/stock_movement.hpp"

namespace kb::models {

void AppendJson(std::string& out, const JSON& value);  // sorted keys, shortest numbers
void AppendJson(std::string& out, const Organization& value);
void AppendJson(std::string& out, const User& value);  // never the password hash
void AppendJson(std::string& out, const StorageLocation& value);
void AppendJson(std::string& out, const Item& value);
void AppendJson(std::string& out, const ItemPlacement& value);
void AppendJson(std::string& out, const ItemWithLocation& value);
void AppendJson(std::string& out, const SearchResponse& value);
void AppendJson(std::string& out, const UserResponse& value);
void AppendJson(std::string& out, const OrganizationResponse& value);
void AppendJson(std::string& out, const LoginResponse& value);
void AppendJson(std::string& out, const Member& value);
void AppendJson(std::string& out, const Invitation& value);
void AppendJson(std::string& out, const CreatedInvitation& value);
void AppendJson(std::string& out, const ApiKey& value);
void AppendJson(std::string& out, const CreatedApiKey& value);
void AppendJson(std::string& out, const Webhook& value);
void AppendJson(std::string& out, const CreatedWebhook& value);
void AppendJson(std::string& out, const WebhookAttempt& value);
// Every member always present; the ones a kind has no value for are null.
void AppendJson(std::string& out, const StockMovement& value);
void AppendJson(std::string& out, const HistoryResponse& value);
// A node always lists its children ([] for none) and leaves out an absent
// address; a template's nodes are written whole.
void AppendJson(std::string& out, const TemplateNode& value);
void AppendJson(std::string& out, const LocationTemplate& value);
void AppendJson(std::string& out, const TemplateApplied& value);
void AppendJson(std::string& out, const TemplateDryRun& value);
void AppendJson(std::string& out, const NamesTaken& value);
void AppendJson(std::string& out, const std::vector<TemplateNode>& nodes);

// Lists of records with only text, identifier, time and integer members,
// written in one pass into room taken once.
void AppendJson(std::string& out, const List<Item>& list);
void AppendJson(std::string& out, const List<ItemPlacement>& list);

template <class T>
void AppendJson(std::string& out, const List<T>& list) {
  if (!list) {
    out += "null";
    return;
  }
  out += '[';
  bool first = true;
  for (const auto& element : *list) {
    if (!first) out += ',';
    first = false;
    AppendJson(out, element);
  }
  out += ']';
}

template <class T>
std::string ToJson(const T& value) {
  std::string out;
  out.reserve(256);
  AppendJson(out, value);
  return out;
}

}  // namespace kb::models
