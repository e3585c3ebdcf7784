// The validator of the request records: the required, email and min rules
// their descriptors attach to members, checked member by member, collecting
// one details line per failing member.
#include "models/validator.hpp"

#include <type_traits>

#include "json/utf8.hpp"
#include "models/name_pattern.hpp"
#include "models/records_metadata.hpp"
#include "models/role.hpp"
#include "models/template_tree.hpp"

namespace kb::models {
namespace {

std::size_t CodePointCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    const json::Utf8Char c = json::DecodeUtf8(text.data() + i, text.size() - i);
    i += c.length == 0 ? 1 : c.length;
  }
  return count;
}

// Collects the details lines of one record.
class Report {
 public:
  explicit Report(std::string_view record) : record_(record) {}

  // Adds the line for field when tag is not empty (the first failing rule).
  void Check(std::string_view field, std::string_view tag) { CheckAt(field, field, tag); }

  // The same for a field inside the record's members, at `path`
  // ("Nodes[0].Children[2].Name").
  void CheckAt(std::string_view path, std::string_view field, std::string_view tag) {
    if (tag.empty()) return;
    if (!text_.empty()) text_ += '\n';
    text_ += "Key: '";
    if (!record_.empty()) text_.append(record_).append(".");
    text_.append(path).append("' Error:Field validation for '").append(field);
    text_.append("' failed on the '").append(tag).append("' tag");
  }

  bool Clean() const { return text_.empty(); }

  std::optional<std::string> Result() {
    if (text_.empty()) return std::nullopt;
    return std::move(text_);
  }

 private:
  std::string_view record_;
  std::string text_;
};

// The empty value a "required" member must not have.
bool IsEmpty(std::string_view text) { return text.empty(); }
bool IsEmpty(const Uuid& id) { return id.IsZero(); }
bool IsEmpty(std::int64_t n) { return n == 0; }

// "min": text counts code points, integers their value.
bool BelowMin(std::string_view text, std::int64_t min) {
  return CodePointCount(text) < static_cast<std::size_t>(min);
}
bool BelowMin(std::int64_t n, std::int64_t min) { return n < min; }

// The name of the first rule the value fails, or "".
template <class T>
std::string_view FirstFailedRule(const T& value, const Rules& rules) {
  if (rules.required && IsEmpty(value)) return "required";
  if constexpr (std::is_same_v<T, std::string>) {
    if (rules.email && !IsEmail(value)) return "email";
    if (rules.role && !ParseRole(value)) return "oneof";
  }
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::int64_t>) {
    if (rules.min && BelowMin(value, *rules.min)) return "min";
  }
  return "";
}

// Checks the rules of each described member of R, in descriptor order.
template <class R>
void CheckRules(Report& report, const R& request) {
  ForEachField<R>([&](auto field) {
    using D = decltype(field);
    constexpr Rules rules = kFormOf<D>.rules;
    if constexpr (rules.required || rules.email || rules.min || rules.role) {
      report.Check(D::name, FirstFailedRule(request.*D::pointer, rules));
    }
  });
}

template <class R>
std::optional<std::string> ValidateRecord(const R& request) {
  Report report(kUnnamedInDetails<R> ? std::string_view() : kRecordName<R>);
  CheckRules(report, request);
  return report.Result();
}

// Each node's name ("required", then "pattern": it must read as a name
// pattern) and type ("required"), depth first.
void CheckNodes(Report& report, const std::string& path, const std::vector<TemplateNode>& nodes) {
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const TemplateNode& node = nodes[i];
    const std::string at = path + "[" + std::to_string(i) + "]";
    if (node.Name.empty()) {
      report.CheckAt(at + ".Name", "Name", "required");
    } else if (!NamePattern::Parse(node.Name)) {
      report.CheckAt(at + ".Name", "Name", "pattern");
    }
    if (node.Type.empty()) report.CheckAt(at + ".Type", "Type", "required");
    CheckNodes(report, at + ".Children", node.Children);
  }
}

}  // namespace

std::optional<std::string> ValidateTemplateNodes(const std::vector<TemplateNode>& nodes,
                                                 std::string_view record) {
  Report report(record);
  CheckNodes(report, "Nodes", nodes);
  // The bounds are only counted on nodes that read.
  if (report.Clean() && CountLevels(nodes) > kMaxTemplateLevels) {
    report.Check("Nodes", "max_depth");
  }
  if (report.Clean() && CountLocations(nodes) > kMaxTemplateLocations) {
    report.Check("Nodes", "max");
  }
  return report.Result();
}

std::optional<std::string> Validator::Validate(const CreateTemplateRequest& request) const {
  Report report(kRecordName<CreateTemplateRequest>);
  CheckRules(report, request);
  if (request.FromLocationID) {
    if (!request.Nodes.empty()) report.Check("Nodes", "excluded_with");
    return report.Result();
  }
  if (request.Nodes.empty()) {
    report.Check("Nodes", "required");
    return report.Result();
  }
  auto nodes = ValidateTemplateNodes(request.Nodes, kRecordName<CreateTemplateRequest>);
  if (!nodes) return report.Result();
  auto text = report.Result();
  return text ? *text + "\n" + *nodes : *nodes;
}
std::optional<std::string> Validator::Validate(const ApplyTemplateRequest& request) const {
  return ValidateRecord(request);
}

std::optional<std::string> Validator::Validate(const LoginRequest& request) const {
  return ValidateRecord(request);
}
std::optional<std::string> Validator::Validate(const RegisterRequest& request) const {
  return ValidateRecord(request);
}
std::optional<std::string> Validator::Validate(const CreateItemRequest& request) const {
  return ValidateRecord(request);
}
std::optional<std::string> Validator::Validate(const CreateLocationRequest& request) const {
  return ValidateRecord(request);
}
std::optional<std::string> Validator::Validate(const PlaceItemRequest& request) const {
  return ValidateRecord(request);
}
std::optional<std::string> Validator::Validate(const MoveItemRequest& request) const {
  return ValidateRecord(request);
}
std::optional<std::string> Validator::Validate(const UpdateQuantityRequest& request) const {
  return ValidateRecord(request);
}
std::optional<std::string> Validator::Validate(const UpdateOrganizationRequest& request) const {
  return ValidateRecord(request);
}
std::optional<std::string> Validator::Validate(const UpdateMemberRequest& request) const {
  return ValidateRecord(request);
}
std::optional<std::string> Validator::Validate(const CreateInvitationRequest& request) const {
  return ValidateRecord(request);
}
std::optional<std::string> Validator::Validate(const AcceptInvitationRequest& request) const {
  return ValidateRecord(request);
}
std::optional<std::string> Validator::Validate(const ChangePasswordRequest& request) const {
  return ValidateRecord(request);
}
std::optional<std::string> Validator::Validate(const CreateApiKeyRequest& request) const {
  return ValidateRecord(request);
}
std::optional<std::string> Validator::Validate(const CreateWebhookRequest& request) const {
  return ValidateRecord(request);
}

}  // namespace kb::models
