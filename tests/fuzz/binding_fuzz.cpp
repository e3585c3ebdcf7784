// Fuzz target for body binding: the same body is bound into every request
// record and validated (a template's validation reads its name patterns).
// A record that binds is written back as JSON and must bind again to the
// same record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "json/free_form.hpp"
#include "json/string.hpp"
#include "models/binding.hpp"
#include "models/json_forms.hpp"
#include "models/validator.hpp"

namespace {

using namespace kb::models;

// Writes "name": value members for the round trip.
class BodyWriter {
 public:
  // Each writer method returns the object itself, so calls chain, even on a temporary: it lives
  // until the end of the full expression, and Done returns a string of its own.
  BodyWriter& Text(std::string_view name, const std::string& value) {
    Name(name);
    kb::json::AppendString(out_, value);
    return *this;
  }
  BodyWriter& Id(std::string_view name, const kb::Uuid& value) { return Text(name, value.ToString()); }
  BodyWriter& Integer(std::string_view name, std::int64_t value) {
    Name(name);
    out_ += std::to_string(value);
    return *this;
  }
  BodyWriter& Boolean(std::string_view name, bool value) {
    Name(name);
    out_ += value ? "true" : "false";
    return *this;
  }
  // Hands the whole tree to AppendJson, so a template's round trip exercises that function too.
  BodyWriter& Nodes(std::string_view name, const std::vector<TemplateNode>& value) {
    Name(name);
    AppendJson(out_, value);
    return *this;
  }
  BodyWriter& Object(std::string_view name, const JSON& value) {
    Name(name);
    kb::json::AppendObject(out_, value);
    return *this;
  }
  // Adds the closing brace to a copy; the stored text stays open.
  std::string Done() { return out_ + "}"; }

 private:
  void Name(std::string_view name) {
    // A size of 1 means only the opening brace is there, so the first member gets no comma.
    // Text("a", "x") then Integer("b", 2) gives {"a":"x","b":2 until Done closes it.
    out_ += out_.size() == 1 ? "" : ",";
    kb::json::AppendString(out_, name);
    out_ += ':';
  }
  std::string out_ = "{";
};

// The Encode overloads, one for each record, must use the member names that DecodeBody reads. A
// field added to a record has to be added both here and in its Same overload, or the round trip
// does not cover it.
std::string Encode(const LoginRequest& r) {
  return BodyWriter().Text("email", r.Email).Text("password", r.Password).Done();
}
std::string Encode(const RegisterRequest& r) {
  return BodyWriter()
      .Text("organization_name", r.OrganizationName)
      .Text("user_email", r.UserEmail)
      .Text("user_password", r.UserPassword)
      .Text("organization_type", r.OrganizationType)
      .Done();
}
std::string Encode(const CreateItemRequest& r) {
  return BodyWriter()
      .Text("name", r.Name)
      .Text("description", r.Description)
      .Text("category", r.Category)
      .Done();
}
std::string Encode(const CreateLocationRequest& r) {
  BodyWriter w;
  w.Text("name", r.Name).Text("address", r.Address).Text("type", r.Type);
  // An absent optional is left out of the body, not written as null, and must come back absent.
  if (r.ParentID) w.Id("parent_id", *r.ParentID);
  if (r.Coordinates) w.Object("coordinates", *r.Coordinates);
  return w.Done();
}
std::string Encode(const PlaceItemRequest& r) {
  return BodyWriter()
      .Id("item_id", r.ItemID)
      .Id("location_id", r.LocationID)
      .Integer("quantity", r.Quantity)
      .Done();
}
std::string Encode(const MoveItemRequest& r) {
  return BodyWriter().Id("new_location_id", r.NewLocationID).Done();
}
std::string Encode(const UpdateQuantityRequest& r) {
  return BodyWriter().Integer("quantity", r.Quantity).Done();
}
std::string Encode(const CreateTemplateRequest& r) {
  BodyWriter w;
  w.Text("name", r.Name).Text("description", r.Description).Nodes("nodes", r.Nodes);
  if (r.FromLocationID) w.Id("from_location_id", *r.FromLocationID);
  return w.Done();
}
std::string Encode(const ApplyTemplateRequest& r) {
  BodyWriter w;
  // Written even when false, so both values make the round trip explicitly.
  w.Boolean("dry_run", r.DryRun);
  if (r.ParentID) w.Id("parent_id", *r.ParentID);
  return w.Done();
}

// The Same overloads compare field by field; one that leaves a field out would let a loss in that
// field pass unnoticed.
bool Same(const LoginRequest& a, const LoginRequest& b) {
  return a.Email == b.Email && a.Password == b.Password;
}
bool Same(const RegisterRequest& a, const RegisterRequest& b) {
  return a.OrganizationName == b.OrganizationName && a.UserEmail == b.UserEmail &&
         a.UserPassword == b.UserPassword && a.OrganizationType == b.OrganizationType;
}
bool Same(const CreateItemRequest& a, const CreateItemRequest& b) {
  return a.Name == b.Name && a.Description == b.Description && a.Category == b.Category;
}
bool Same(const CreateLocationRequest& a, const CreateLocationRequest& b) {
  // Optionals are equal when both are absent or both hold equal values, so a parent or coordinates
  // lost or gained on the way count as a difference.
  return a.Name == b.Name && a.Address == b.Address && a.Type == b.Type &&
         a.ParentID == b.ParentID && a.Coordinates == b.Coordinates;
}
bool Same(const PlaceItemRequest& a, const PlaceItemRequest& b) {
  return a.ItemID == b.ItemID && a.LocationID == b.LocationID && a.Quantity == b.Quantity;
}
bool Same(const MoveItemRequest& a, const MoveItemRequest& b) {
  return a.NewLocationID == b.NewLocationID;
}
bool Same(const UpdateQuantityRequest& a, const UpdateQuantityRequest& b) {
  return a.Quantity == b.Quantity;
}
bool Same(const std::vector<TemplateNode>& a, const std::vector<TemplateNode>& b) {
  // Equal sizes are settled first, which keeps b[i] within bounds in the loop.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Recurses into the children, so the trees must agree in shape and order at each depth. A leaf
    // ends the recursion, since two empty lists are the same.
    if (a[i].Name != b[i].Name || a[i].Type != b[i].Type || a[i].Address != b[i].Address ||
        !Same(a[i].Children, b[i].Children)) {
      return false;
    }
  }
  return true;
}
bool Same(const CreateTemplateRequest& a, const CreateTemplateRequest& b) {
  return a.Name == b.Name && a.Description == b.Description && Same(a.Nodes, b.Nodes) &&
         a.FromLocationID == b.FromLocationID;
}
bool Same(const ApplyTemplateRequest& a, const ApplyTemplateRequest& b) {
  return a.ParentID == b.ParentID && a.DryRun == b.DryRun;
}

// Encode and Same are chosen by overload on Record, so a new request type needs both before it can
// be bound here.
template <class Record>
void Bind(std::string_view body) {
  Record record;
  // A body that does not bind is an ordinary outcome for fuzz input, not a failure; most inputs
  // fit few of the records.
  if (!DecodeBody(body, record)) return;
  (void)Validator().Validate(record);
  // Runs whatever the validation said: a record that binds has to survive the round trip even if
  // its values are not acceptable.
  const std::string again = Encode(record);
  // A fresh record, so a member missing from the rewritten body shows up as a default value and
  // not as a leftover of the first bind.
  Record reread;
  KB_FUZZ_CHECK(DecodeBody(again, reread));
  KB_FUZZ_CHECK(Same(record, reread));
}

}  // namespace

// libFuzzer calls this once per input. The bytes are viewed in place and need not be text or end
// in a zero.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  // Each call starts from the same untouched body, so a record that fails to bind does not keep
  // the later ones from being tried.
  Bind<LoginRequest>(body);
  Bind<RegisterRequest>(body);
  Bind<CreateItemRequest>(body);
  Bind<CreateLocationRequest>(body);
  Bind<PlaceItemRequest>(body);
  Bind<MoveItemRequest>(body);
  Bind<UpdateQuantityRequest>(body);
  Bind<CreateTemplateRequest>(body);
  Bind<ApplyTemplateRequest>(body);
  (void)IsEmail(body);
  // Findings are reported by the abort in KB_FUZZ_CHECK, not by this value; 0 tells libFuzzer that
  // the input was run normally.
  return 0;
}
