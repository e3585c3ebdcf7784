// The validator of the request records: the required, email and min rules,
// checked field by field, collecting one details line per failing field.
#include "models/validator.hpp"

#include "json/utf8.hpp"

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
  void Check(std::string_view field, std::string_view tag) {
    if (tag.empty()) return;
    if (!text_.empty()) text_ += '\n';
    text_ += "Key: '";
    if (!record_.empty()) text_.append(record_).append(".");
    text_.append(field).append("' Error:Field validation for '").append(field);
    text_.append("' failed on the '").append(tag).append("' tag");
  }

  std::optional<std::string> Result() {
    if (text_.empty()) return std::nullopt;
    return std::move(text_);
  }

 private:
  std::string_view record_;
  std::string text_;
};

// Each helper gives the name of the first rule the value fails, or "".
std::string_view Required(std::string_view text) { return text.empty() ? "required" : ""; }

std::string_view RequiredEmail(std::string_view text) {
  if (text.empty()) return "required";
  return IsEmail(text) ? "" : "email";
}

std::string_view RequiredMinLength(std::string_view text, std::size_t min) {
  if (text.empty()) return "required";
  return CodePointCount(text) < min ? "min" : "";
}

std::string_view Required(const Uuid& id) { return id.IsZero() ? "required" : ""; }

std::string_view RequiredMin(std::int64_t n, std::int64_t min) {
  if (n == 0) return "required";
  return n < min ? "min" : "";
}

}  // namespace

std::optional<std::string> Validator::Validate(const LoginRequest& request) const {
  Report report("LoginRequest");
  report.Check("Email", RequiredEmail(request.Email));
  report.Check("Password", Required(request.Password));
  return report.Result();
}

std::optional<std::string> Validator::Validate(const RegisterRequest& request) const {
  Report report("RegisterRequest");
  report.Check("OrganizationName", Required(request.OrganizationName));
  report.Check("UserEmail", RequiredEmail(request.UserEmail));
  report.Check("UserPassword", RequiredMinLength(request.UserPassword, 8));
  return report.Result();
}

std::optional<std::string> Validator::Validate(const CreateItemRequest& request) const {
  Report report("CreateItemRequest");
  report.Check("Name", Required(request.Name));
  return report.Result();
}

std::optional<std::string> Validator::Validate(const CreateLocationRequest& request) const {
  Report report("CreateLocationRequest");
  report.Check("Name", Required(request.Name));
  report.Check("Address", Required(request.Address));
  report.Check("Type", Required(request.Type));
  return report.Result();
}

std::optional<std::string> Validator::Validate(const PlaceItemRequest& request) const {
  Report report("PlaceItemRequest");
  report.Check("ItemID", Required(request.ItemID));
  report.Check("LocationID", Required(request.LocationID));
  report.Check("Quantity", RequiredMin(request.Quantity, 1));
  return report.Result();
}

std::optional<std::string> Validator::Validate(const MoveItemRequest& request) const {
  Report report("");
  report.Check("NewLocationID", Required(request.NewLocationID));
  return report.Result();
}

std::optional<std::string> Validator::Validate(const UpdateQuantityRequest& request) const {
  Report report("");
  report.Check("Quantity", RequiredMin(request.Quantity, 1));
  return report.Result();
}

}  // namespace kb::models
