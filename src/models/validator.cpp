// The validator of the request records: the required, email and min rules
// their descriptors attach to members, checked member by member, collecting
// one details line per failing member.
#include "models/validator.hpp"

#include <type_traits>

#include "json/utf8.hpp"
#include "models/records_metadata.hpp"
#include "models/role.hpp"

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
void AppendLine(std::string& text, std::string_view record, std::string_view field,
                std::string_view tag) {
  text += "Key: '";
  if (!record.empty()) text.append(record).append(".");
  text.append(field).append("' Error:Field validation for '").append(field);
  text.append("' failed on the '").append(tag).append("' tag");
}

// Collects the details lines of one record.
class Report {
 public:
  explicit Report(std::string_view record) : record_(record) {}

  // Adds the line for field when tag is not empty (the first failing rule).
  void Check(std::string_view field, std::string_view tag) {
    if (tag.empty()) return;
    if (!text_.empty()) text_ += '\n';
    AppendLine(text_, record_, field, tag);
  }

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

template <class R>
std::optional<std::string> ValidateRecord(const R& request) {
  Report report(RecordNameInDetails<R>());
  CheckRecord(request, [&](auto field, std::string_view tag) {
    report.Check(decltype(field)::name, tag);
  });
  return report.Result();
}

template <class R>
std::vector<FieldFailure> FailuresOf(const R& request) {
  std::vector<FieldFailure> failures;
  CheckRecord(request, [&](auto field, std::string_view tag) {
    using D = decltype(field);
    FieldFailure failure{kNameOf<D>, {}};
    AppendLine(failure.details, RecordNameInDetails<R>(), D::name, tag);
    failures.push_back(std::move(failure));
  });
  return failures;
}

}  // namespace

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
