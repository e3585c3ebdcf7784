// The request validator: the required, email and min rules that the request
// records' descriptors (records_metadata.hpp) attach to their members, member
// by member in descriptor order, first failing rule per member.
// A failure gives the details text: one line per failing field,
// "Key: '<Record>.<Field>' Error:Field validation for '<Field>' failed on the '<rule>' tag",
// joined by line feeds (records without a name of their own use just the field).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/records.hpp"

namespace kb::models {

bool IsEmail(std::string_view text);

// One member that failed its rules: its JSON name and its details line.
struct FieldFailure {
  std::string_view name;
  std::string details;
};

// The details of template nodes that break their rules: a name required and
// reading as a pattern, a type required (keys "<record>.Nodes[i].Children[j].Name"),
// then at most kMaxTemplateLevels levels ("max_depth") and
// kMaxTemplateLocations locations ("max"). nullopt when they keep them. For
// a template made from locations too, so that it answers as one sent.
std::optional<std::string> ValidateTemplateNodes(const std::vector<TemplateNode>& nodes,
                                                 std::string_view record);

class Validator {
 public:
  // nullopt when valid, otherwise the details text.
  std::optional<std::string> Validate(const LoginRequest& request) const;
  std::optional<std::string> Validate(const RegisterRequest& request) const;
  std::optional<std::string> Validate(const CreateItemRequest& request) const;
  std::optional<std::string> Validate(const CreateLocationRequest& request) const;
  std::optional<std::string> Validate(const PlaceItemRequest& request) const;
  std::optional<std::string> Validate(const MoveItemRequest& request) const;
  std::optional<std::string> Validate(const UpdateQuantityRequest& request) const;
  std::optional<std::string> Validate(const UpdateOrganizationRequest& request) const;
  std::optional<std::string> Validate(const UpdateMemberRequest& request) const;
  std::optional<std::string> Validate(const CreateInvitationRequest& request) const;
  std::optional<std::string> Validate(const AcceptInvitationRequest& request) const;
  std::optional<std::string> Validate(const ChangePasswordRequest& request) const;
  std::optional<std::string> Validate(const CreateApiKeyRequest& request) const;
  // Besides the name: nodes required (ValidateTemplateNodes) unless the
  // template is made from a location, and then left out ("excluded_with").
  std::optional<std::string> Validate(const CreateTemplateRequest& request) const;
  std::optional<std::string> Validate(const ApplyTemplateRequest& request) const;
  std::optional<std::string> Validate(const CreateWebhookRequest& request) const;

  // The same rules, a failure per member, for reports that name each field
  // (an import's rows). Empty when valid.
  std::vector<FieldFailure> Failures(const CreateItemRequest& request) const;
  std::vector<FieldFailure> Failures(const CreateLocationRequest& request) const;
  std::vector<FieldFailure> Failures(const PlaceItemRequest& request) const;
};

}  // namespace kb::models
