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

// The details line of a member that failed the rule tag.
// The member's key is its path inside the record ("Nodes[0].Children[2].Name"),
// for a member of the record itself its name.
void AppendLine(std::string& text, std::string_view record, std::string_view path,
                std::string_view field, std::string_view tag) {
  text += "Key: '";
  if (!record.empty()) text.append(record).append(".");
  text.append(path).append("' Error:Field validation for '").append(field);
  text.append("' failed on the '").append(tag).append("' tag");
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
    AppendLine(text_, record_, path, field, tag);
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

constexpr std::string_view kNoRecordName{};

template <class R>
constexpr std::string_view RecordNameInDetails() {
  return kUnnamedInDetails<R> ? kNoRecordName : kRecordName<R>;
}

// Checks the rules of each described member of R, in descriptor order,
// calling failed(descriptor, tag) for each member that fails one.
template <class R, class Failed>
void CheckRecord(const R& request, Failed&& failed) {
  ForEachField<R>([&](auto field) {
    using D = decltype(field);
    constexpr Rules rules = kFormOf<D>.rules;
    if constexpr (rules.required || rules.email || rules.min || rules.role) {
      const std::string_view tag = FirstFailedRule(request.*D::pointer, rules);
      if (!tag.empty()) failed(field, tag);
    }
  });
}

// The same, each failure a details line of the report.
template <class R>
void CheckRules(Report& report, const R& request) {
  CheckRecord(request, [&](auto field, std::string_view tag) {
    report.Check(decltype(field)::name, tag);
  });
}

template <class R>
std::optional<std::string> ValidateRecord(const R& request) {
  Report report(RecordNameInDetails<R>());
  CheckRules(report, request);
  return report.Result();
}

template <class R>
std::vector<FieldFailure> FailuresOf(const R& request) {
  std::vector<FieldFailure> failures;
  CheckRecord(request, [&](auto field, std::string_view tag) {
    using D = decltype(field);
    FieldFailure failure{kNameOf<D>, {}};
    AppendLine(failure.details, RecordNameInDetails<R>(), D::name, D::name, tag);
    failures.push_back(std::move(failure));
  });
  return failures;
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

std::vector<FieldFailure> Validator::Failures(const CreateItemRequest& request) const {
  return FailuresOf(request);
}
std::vector<FieldFailure> Validator::Failures(const CreateLocationRequest& request) const {
  return FailuresOf(request);
}
std::vector<FieldFailure> Validator::Failures(const PlaceItemRequest& request) const {
  return FailuresOf(request);
}

}  // namespace kb::models
