// Body binding: each request record is described by a table of its members
// (JSON name and target field); the members of the body's first JSON value
// are matched against it one by one, in the order they are written.
#include "models/binding.hpp"

#include "common/decimal.hpp"

#include <charconv>
#include <span>
#include <variant>

#include "json/reader.hpp"

namespace kb::models {
namespace {

template <class R>
using Target = std::variant<std::string R::*, std::int64_t R::*, Uuid R::*,
                            std::optional<Uuid> R::*, std::optional<JSON> R::*>;

template <class R>
struct Field {
  std::string_view name;  // lowercase ASCII
  Target<R> target;
};

// Letter case is ignored the way Unicode simple case folding does it: besides
// the ASCII letters, the Kelvin sign folds to k and the long s to s. The
// Turkish dotted capital I and dotless small i fold to nothing else.
bool EqualFold(std::string_view key, std::string_view name) {
  std::size_t k = 0;
  for (char expected : name) {
    if (k >= key.size()) return false;
    const auto c = static_cast<unsigned char>(key[k]);
    if (c < 0x80) {
      const char lower =
          (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
      if (lower != expected) return false;
      ++k;
      continue;
    }
    const std::string_view rest = key.substr(k);
    if (expected == 'k' && rest.starts_with("\xE2\x84\xAA")) {
      k += 3;
    } else if (expected == 's' && rest.starts_with("\xC5\xBF")) {
      k += 2;
    } else {
      return false;
    }
  }
  return k == key.size();
}

template <class R>
class RecordSink final : public json::MemberSink {
 public:
  RecordSink(R& record, std::span<const Field<R>> fields) : record_(record), fields_(fields) {}

  bool Wants(std::string_view key) override {
    field_ = Find(key);
    return field_ != nullptr;
  }

  bool OnMember(std::string_view, boost::json::value&& value,
                std::string_view number_text) override {
    return std::visit(
        [&](auto member) { return Assign(record_.*member, std::move(value), number_text); },
        field_->target);
  }

 private:
  const Field<R>* Find(std::string_view key) const {
    for (const Field<R>& field : fields_) {
      if (field.name == key) return &field;
    }
    for (const Field<R>& field : fields_) {
      if (EqualFold(key, field.name)) return &field;
    }
    return nullptr;
  }

  // A null gives the member its empty value (empty text, zero, the all-zero
  // identifier, no optional member), so a later null member counts too.
  static bool Assign(std::string& out, boost::json::value&& v, std::string_view) {
    if (v.is_null()) {
      out.clear();
      return true;
    }
    if (!v.is_string()) return false;
    out.assign(v.get_string().data(), v.get_string().size());
    return true;
  }

  static bool Assign(std::int64_t& out, boost::json::value&& v, std::string_view number_text) {
    if (v.is_null()) {
      out = 0;
      return true;
    }
    if (number_text.empty()) return false;
    const auto n = ParseDecimal(number_text);
    if (!n) return false;
    out = *n;
    return true;
  }

  static bool Assign(Uuid& out, boost::json::value&& v, std::string_view) {
    if (v.is_null()) {
      out = Uuid();
      return true;
    }
    if (!v.is_string()) return false;
    const auto id = Uuid::Parse(v.get_string());
    if (!id) return false;
    out = *id;
    return true;
  }

  static bool Assign(std::optional<Uuid>& out, boost::json::value&& v, std::string_view) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    if (!v.is_string()) return false;
    const auto id = Uuid::Parse(v.get_string());
    if (!id) return false;
    out = *id;
    return true;
  }

  // A second object for the same member replaces the first one.
  static bool Assign(std::optional<JSON>& out, boost::json::value&& v, std::string_view) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    if (!v.is_object()) return false;
    out = std::move(v.get_object());
    return true;
  }

  R& record_;
  std::span<const Field<R>> fields_;
  const Field<R>* field_ = nullptr;
};

template <class R, std::size_t N>
bool Decode(std::string_view body, R& out, const Field<R> (&fields)[N]) {
  RecordSink<R> sink(out, fields);
  return json::ReadFirstObjectMembers(body, sink).has_value();
}

const Field<LoginRequest> kLoginFields[] = {
    {"email", &LoginRequest::Email},
    {"password", &LoginRequest::Password},
};

const Field<RegisterRequest> kRegisterFields[] = {
    {"organization_name", &RegisterRequest::OrganizationName},
    {"user_email", &RegisterRequest::UserEmail},
    {"user_password", &RegisterRequest::UserPassword},
    {"organization_type", &RegisterRequest::OrganizationType},
};

const Field<CreateItemRequest> kCreateItemFields[] = {
    {"name", &CreateItemRequest::Name},
    {"description", &CreateItemRequest::Description},
    {"category", &CreateItemRequest::Category},
};

const Field<CreateLocationRequest> kCreateLocationFields[] = {
    {"name", &CreateLocationRequest::Name},
    {"address", &CreateLocationRequest::Address},
    {"type", &CreateLocationRequest::Type},
    {"parent_id", &CreateLocationRequest::ParentID},
    {"coordinates", &CreateLocationRequest::Coordinates},
};

const Field<PlaceItemRequest> kPlaceItemFields[] = {
    {"item_id", &PlaceItemRequest::ItemID},
    {"location_id", &PlaceItemRequest::LocationID},
    {"quantity", &PlaceItemRequest::Quantity},
};

const Field<MoveItemRequest> kMoveItemFields[] = {
    {"new_location_id", &MoveItemRequest::NewLocationID},
};

const Field<UpdateQuantityRequest> kUpdateQuantityFields[] = {
    {"quantity", &UpdateQuantityRequest::Quantity},
};

}  // namespace

bool DecodeBody(std::string_view body, LoginRequest& out) {
  return Decode(body, out, kLoginFields);
}
bool DecodeBody(std::string_view body, RegisterRequest& out) {
  return Decode(body, out, kRegisterFields);
}
bool DecodeBody(std::string_view body, CreateItemRequest& out) {
  return Decode(body, out, kCreateItemFields);
}
bool DecodeBody(std::string_view body, CreateLocationRequest& out) {
  return Decode(body, out, kCreateLocationFields);
}
bool DecodeBody(std::string_view body, PlaceItemRequest& out) {
  return Decode(body, out, kPlaceItemFields);
}
bool DecodeBody(std::string_view body, MoveItemRequest& out) {
  return Decode(body, out, kMoveItemFields);
}
bool DecodeBody(std::string_view body, UpdateQuantityRequest& out) {
  return Decode(body, out, kUpdateQuantityFields);
}

std::optional<std::int64_t> ParseQueryInteger(std::string_view text) {
  if (text.empty()) return 0;
  return ParseSignedDecimal(text);
}

}  // namespace kb::models
