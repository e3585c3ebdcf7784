// Body and query binding of the request records.
#include "models/binding.hpp"

#include <gtest/gtest.h>

#include <map>

#include "json/free_form.hpp"
#include "json/reader.hpp"

namespace kb::models {
namespace {

// Decodes JSON texts into request records with DecodeBody and compares the fields left behind, or
// checks that the body is refused. Query texts go through ParseQueryInteger and BindSearchRequest,
// and a bare array of template nodes through DecodeTemplateNodes. Most cases start from a fresh
// record, so an untouched field shows its default; where a record is reused, the test is about
// what a second decode keeps, replaces or clears.
constexpr std::string_view kId = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

TEST(BindingTest, RefusedBodies) {
  struct Case {
    std::string_view what;
    std::string_view body;
  };
  // An integer member takes only an integer literal that fits 64 bits. 1.0 and 1e2 are whole
  // numbers by value but are refused for their spelling, and 9223372036854775808 is one past
  // INT64_MAX. In the last row the earlier "x" fails the body although a valid 3 follows, so a
  // duplicate that would be overridden is still checked.
  const Case place_cases[] = {
      {"empty", ""},
      {"blank", " \r\n\t"},
      {"not JSON", "item_id=1"},
      {"unfinished", R"({"quantity": 1)"},
      {"array", "[]"},
      {"text", R"("x")"},
      {"number", "5"},
      {"boolean", "true"},
      {"fraction", R"({"quantity": 1.0})"},
      {"exponent", R"({"quantity": 1e2})"},
      {"capital exponent", R"({"quantity": 1E2})"},
      {"negative zero fraction", R"({"quantity": -0.0})"},
      {"beyond double range", R"({"quantity": 1e400})"},
      {"above range", R"({"quantity": 9223372036854775808})"},
      {"below range", R"({"quantity": -9223372036854775809})"},
      {"text for integer", R"({"quantity": "5"})"},
      {"boolean for integer", R"({"quantity": true})"},
      {"number for id", R"({"item_id": 5})"},
      {"bad id", R"({"item_id": "6ba7b810-9dad-11d1-80b4"})"},
      {"empty id", R"({"location_id": ""})"},
      {"object for id", R"({"location_id": {}})"},
      {"bad earlier duplicate", R"({"quantity": "x", "quantity": 3})"},
  };
  for (const Case& c : place_cases) {
    // A new record for each body, so no case can lean on what an earlier one decoded.
    PlaceItemRequest request;
    EXPECT_FALSE(DecodeBody(c.body, request)) << c.what;
  }

  // A free-form member must be an object: arrays and texts are refused. Its content is checked
  // too, so 1e400, which no double can hold, fails the body even though nothing names the inner
  // member x.
  const Case location_cases[] = {
      {"number for text", R"({"name": 5})"},
      {"array for text", R"({"name": ["a"]})"},
      {"object for text", R"({"address": {}})"},
      {"array for free-form", R"({"coordinates": [1, 2]})"},
      {"text for free-form", R"({"coordinates": "1,2"})"},
      {"number overflow in free-form", R"({"coordinates": {"x": 1e400}})"},
      {"bad optional id", R"({"parent_id": "nope"})"},
  };
  for (const Case& c : location_cases) {
    CreateLocationRequest request;
    EXPECT_FALSE(DecodeBody(c.body, request)) << c.what;
  }
}

TEST(BindingTest, MemberNamesMatchExactlyThenWithoutCase) {
  CreateItemRequest request;
  ASSERT_TRUE(DecodeBody(R"({"NAME": "Bolt", "Description": "M6", "caTegory": "hw"})", request));
  EXPECT_EQ(request.Name, "Bolt");
  EXPECT_EQ(request.Description, "M6");
  EXPECT_EQ(request.Category, "hw");

  LoginRequest login;
  // The bytes C5 BF are U+017F, the long s, whose simple case folding is a plain s. The name
  // therefore matches password, which an ASCII-only comparison would miss.
  ASSERT_TRUE(DecodeBody("{\"email\": \"a@b.co\", \"pa\xC5\xBF\xC5\xBFword\": \"x\"}", login));
  EXPECT_EQ(login.Password, "x");

  CreateItemRequest unmatched;
  // Only case is forgiven: an extra underscore, a shortened name and a leading space all make
  // unknown members, which are ignored without failing the body.
  ASSERT_TRUE(DecodeBody(R"({"name_": "a", "nam": "b", " name": "c"})", unmatched));
  EXPECT_EQ(unmatched.Name, "");

  // The Turkish dotted capital I and dotless small i are other letters.
  PlaceItemRequest turkish;
  // The value 5 would be refused for an id, as in the refused bodies above. That the decode
  // succeeds shows that neither member was taken for item_id or location_id.
  ASSERT_TRUE(DecodeBody("{\"\xC4\xB0tem_id\": 5, \"locat\xC4\xB1on_id\": 5}", turkish));
  EXPECT_TRUE(turkish.ItemID.IsZero());
}

TEST(BindingTest, LaterDuplicatesWin) {
  CreateItemRequest request;
  ASSERT_TRUE(DecodeBody(R"({"name": "first", "Name": "second", "name": "third"})", request));
  EXPECT_EQ(request.Name, "third");

  PlaceItemRequest place;
  // Position in the body decides, not how well the name matches: the later QUANTITY wins over the
  // exactly spelled quantity, giving 7 and not 2.
  ASSERT_TRUE(DecodeBody(R"({"quantity": 2, "QUANTITY": 7})", place));
  EXPECT_EQ(place.Quantity, 7);
}

TEST(BindingTest, NullsAndNullBody) {
  CreateLocationRequest request;
  request.Name = "kept";
  request.ParentID = Uuid::Parse(kId);
  // A body that is just null is accepted and leaves the record as it was, so the name set
  // beforehand survives.
  ASSERT_TRUE(DecodeBody("null", request));
  EXPECT_EQ(request.Name, "kept");

  CreateLocationRequest nulls;
  ASSERT_TRUE(DecodeBody(
      R"({"name": null, "parent_id": null, "coordinates": null, "address": "A"})", nulls));
  EXPECT_EQ(nulls.Name, "");
  EXPECT_FALSE(nulls.ParentID);
  EXPECT_FALSE(nulls.Coordinates);
  EXPECT_EQ(nulls.Address, "A");

  // The optional id is first set and then cleared by the later null, so null is an assignment here
  // and not a skipped member.
  CreateLocationRequest cleared;
  ASSERT_TRUE(DecodeBody(
      R"({"parent_id": "6ba7b810-9dad-11d1-80b4-00c04fd430c8", "parent_id": null})", cleared));
  EXPECT_FALSE(cleared.ParentID);

  PlaceItemRequest place;
  ASSERT_TRUE(DecodeBody(R"({"item_id": null, "quantity": null})", place));
  EXPECT_TRUE(place.ItemID.IsZero());
  EXPECT_EQ(place.Quantity, 0);

  // A later null counts like any later member: the member ends up empty.
  CreateItemRequest item;
  ASSERT_TRUE(DecodeBody(R"({"name": "Bolt", "NAME": null})", item));
  EXPECT_EQ(item.Name, "");
  PlaceItemRequest later;
  // The same holds for members that are not optional: null takes them back to the zero id and to
  // 0, dropping the id and the 4 read just before.
  ASSERT_TRUE(DecodeBody(R"({"item_id": "6ba7b810-9dad-11d1-80b4-00c04fd430c8", "quantity": 4,
        "item_id": null, "quantity": null})",
                         later));
  EXPECT_TRUE(later.ItemID.IsZero());
  EXPECT_EQ(later.Quantity, 0);
  CreateLocationRequest coordinates;
  ASSERT_TRUE(DecodeBody(R"({"coordinates": {"a": 1}, "coordinates": null})", coordinates));
  EXPECT_FALSE(coordinates.Coordinates);
}

TEST(BindingTest, OnlyTheFirstValueCounts) {
  // Decoding stops after the first complete value. What follows it is not checked, whether it is
  // garbage or a second object, and whitespace before the value is skipped.
  const std::string_view bodies[] = {
      R"(  {"name": "Bolt"} trailing garbage)",
      R"({"name": "Bolt"}{"name": "other"})",
      "\n{\"name\": \"Bolt\"}\n",
  };
  for (std::string_view body : bodies) {
    CreateItemRequest request;
    ASSERT_TRUE(DecodeBody(body, request)) << body;
    EXPECT_EQ(request.Name, "Bolt");
  }
}

TEST(BindingTest, FullRecords) {
  CreateLocationRequest location;
  // Ids are read in several spellings, here in braces, and ToString gives the plain lowercase
  // hyphenated form. The 1e400 sits in an unknown member, where its range does not matter, unlike
  // the same number inside coordinates.
  ASSERT_TRUE(DecodeBody(R"({"name": "Shelf", "address": "Hall 1", "type": "shelf",
        "parent_id": "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}",
        "coordinates": {"z": 1.50, "a": {"n": 10}}, "unknown": [1e400, {"deep": null}]})",
                         location));
  EXPECT_EQ(location.Type, "shelf");
  ASSERT_TRUE(location.ParentID);
  EXPECT_EQ(location.ParentID->ToString(), kId);
  ASSERT_TRUE(location.Coordinates);
  EXPECT_TRUE(location.Coordinates->at("z").is_double());
  // Keys come out sorted, a before z although z was sent first, and 1.50 is written 1.5 because
  // the number is kept as a double and not as its text.
  EXPECT_EQ(json::EncodeObject(*location.Coordinates), R"({"a":{"n":10},"z":1.5})");

  PlaceItemRequest place;
  // Two more id spellings, uppercase without hyphens and the urn:uuid prefix, both give kId. The
  // quantity is the lowest 64-bit value, one above the refused -9223372036854775809.
  ASSERT_TRUE(DecodeBody(R"({"item_id": "6BA7B8109DAD11D180B400C04FD430C8",
        "location_id": "urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
        "quantity": -9223372036854775808})",
                         place));
  EXPECT_EQ(place.ItemID.ToString(), kId);
  EXPECT_EQ(place.LocationID.ToString(), kId);
  EXPECT_EQ(place.Quantity, INT64_MIN);

  MoveItemRequest move;
  ASSERT_TRUE(DecodeBody(R"({"new_location_id": "6ba7b810-9dad-11d1-80b4-00c04fd430c8"})", move));
  EXPECT_EQ(move.NewLocationID.ToString(), kId);
  // The member was not sent, so the field stays empty and does not become 0, which would be a real
  // expected quantity.
  EXPECT_EQ(move.ExpectedQuantity, std::nullopt);

  UpdateQuantityRequest quantity;
  // -0 is an integer literal and reads as 0, while -0.0 is refused for its fraction.
  ASSERT_TRUE(DecodeBody(R"({"quantity": -0})", quantity));
  EXPECT_EQ(quantity.Quantity, 0);
  EXPECT_EQ(quantity.ExpectedQuantity, std::nullopt);

  RegisterRequest reg;
  // The doubled backslash puts a JSON escape in the body, which decodes to <. The raw byte FF is
  // not valid UTF-8; it does not fail the body but is replaced by U+FFFD, the bytes EF BF BD.
  ASSERT_TRUE(
      DecodeBody("{\"organization_name\": \"A\\u003cB\", \"user_email\": \"x\xFF\","
                 " \"user_password\": \"p\", \"organization_type\": \"shop\"}",
                 reg));
  EXPECT_EQ(reg.OrganizationName, "A<B");
  EXPECT_EQ(reg.UserEmail, "x\xEF\xBF\xBD");
  EXPECT_EQ(reg.OrganizationType, "shop");
}

// An expected quantity is any 64-bit integer, 0 included (present, so it is
// compared); null leaves it out; anything but an integer fails the body.
TEST(BindingTest, ExpectedQuantityIsAnOptionalInteger) {
  struct Case {
    const char* body;
    bool decodes;
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {R"({"quantity": 1, "expected_quantity": 0})", true, 0},
      {R"({"quantity": 1, "expected_quantity": -3})", true, -3},
      {R"({"quantity": 1, "expected_quantity": 7, "expected_quantity": null})", true, std::nullopt},
      {R"({"quantity": 1, "expected_quantity": "7"})", false, std::nullopt},
      {R"({"quantity": 1, "expected_quantity": 7.5})", false, std::nullopt},
      {R"({"quantity": 1, "expected_quantity": 1e2})", false, std::nullopt},
      {R"({"quantity": 1, "expected_quantity": true})", false, std::nullopt},
  };
  // Both records have the expected quantity, so each body is decoded into both and must give the
  // same outcome.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    UpdateQuantityRequest recount;
    EXPECT_EQ(DecodeBody(c.body, recount), c.decodes);
    MoveItemRequest move;
    EXPECT_EQ(DecodeBody(c.body, move), c.decodes);
    // After a refused body only the refusal is checked, not what the fields hold.
    if (!c.decodes) continue;
    EXPECT_EQ(recount.ExpectedQuantity, c.expected);
    EXPECT_EQ(move.ExpectedQuantity, c.expected);
  }
}

TEST(BindingTest, RepeatedFreeFormMemberReplacesTheEarlierOne) {
  CreateLocationRequest request;
  // The second object replaces the first whole and is not merged into it: a is gone and b is 3.
  ASSERT_TRUE(DecodeBody(R"({"coordinates": {"a": 1, "b": 2}, "coordinates": {"b": 3}})", request));
  EXPECT_EQ(json::EncodeObject(*request.Coordinates), R"({"b":3})");
}

// A free-form member may nest json::kMaxDepth levels (the member's own object
// counting as the first); one more fails the binding, whichever member holds
// it, even one that is otherwise ignored.
TEST(BindingTest, NestingBeyondMaxDepthFailsTheBinding) {
  // Builds objects nested the given number of levels. One level is {} and each pass wraps one more
  // around it, so 3 gives {"a":{"a":{}}}.
  const auto nested = [](std::size_t levels) {
    std::string text = "{}";
    for (std::size_t level = 1; level < levels; ++level) text = "{\"a\":" + text + "}";
    return text;
  };
  // The body's own braces are not part of the level count, which starts at the member's value.
  const auto body = [](std::string_view member, const std::string& value) {
    return "{\"name\": \"Deep\", \"" + std::string(member) + "\": " + value + "}";
  };
  struct Case {
    std::string_view member;
    std::size_t levels;
    bool bound;
  };
  const Case cases[] = {
      {"coordinates", json::kMaxDepth, true},
      {"coordinates", json::kMaxDepth + 1, false},
      {"unknown", json::kMaxDepth, true},
      {"unknown", json::kMaxDepth + 1, false},
      {"coordinates", 10'000, false},
  };
  for (const Case& c : cases) {
    CreateLocationRequest request;
    EXPECT_EQ(DecodeBody(body(c.member, nested(c.levels)), request), c.bound)
        << c.member << " " << c.levels;
  }
}

TEST(BindingTest, ParseQueryInteger) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> value;
  };
  // The whole text must be a decimal integer with at most one sign. Leading zeros are allowed, so
  // 007 is 7, and so is a plus sign, which JSON numbers do not have. Empty text is 0 and not an
  // error. Spaces, fractions, exponents and values past 64 bits give no value.
  const Case cases[] = {
      {"", 0},
      {"0", 0},
      {"42", 42},
      {"+7", 7},
      {"-3", -3},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.5", std::nullopt},
      {"1e2", std::nullopt},
      {"0x10", std::nullopt},
      {"abc", std::nullopt},
      {"1_000", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseQueryInteger(c.text), c.value) << c.text;
}

TEST(BindingTest, BindSearchRequest) {
  const std::map<std::string, std::string> present = {
      {"q", "bolt"}, {"category", ""}, {"page", "3"}, {"page_size", ""}};
  // Tells a missing key, which gives nullopt, from a key with an empty value, which gives an empty
  // view. The views point into the map's strings, so the map has to outlive the lookup.
  auto first = [&](std::string_view key) -> std::optional<std::string_view> {
    const auto it = present.find(std::string(key));
    if (it == present.end()) return std::nullopt;
    return it->second;
  };
  const auto request = BindSearchRequest(first);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->Query, "bolt");
  EXPECT_EQ(request->Address, "");
  EXPECT_EQ(request->Page, 3);
  // An empty page_size is parsed as a number and gives 0. The default of 20 applies only when the
  // key is missing, as the next request shows.
  EXPECT_EQ(request->PageSize, 0);

  const auto defaults =
      BindSearchRequest([](std::string_view) { return std::optional<std::string_view>(); });
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->Page, 1);
  EXPECT_EQ(defaults->PageSize, 20);

  // A page that is not a number fails the whole request and does not fall back to the default of
  // 1.
  EXPECT_FALSE(BindSearchRequest([](std::string_view key) {
    return key == "page" ? std::optional<std::string_view>("two") : std::nullopt;
  }));
}

TEST(BindingTest, TemplateBodies) {
  CreateTemplateRequest made;
  // The unknown member extra is ignored inside a node as well. A null address is left empty, and
  // null children give the same empty list as children that are not sent.
  ASSERT_TRUE(DecodeBody(R"({"name": "T", "nodes": [
      {"name": "Zone {A-B}", "type": "zone", "address": "Dock", "extra": 1,
       "children": [{"name": "Shelf", "type": "shelf", "address": null, "children": null}]},
      {"name": "Loose", "type": "area"}]})",
                         made));
  ASSERT_EQ(made.Nodes.size(), 2u);
  EXPECT_EQ(made.Nodes[0].Name, "Zone {A-B}");
  EXPECT_EQ(made.Nodes[0].Address, "Dock");
  ASSERT_EQ(made.Nodes[0].Children.size(), 1u);
  EXPECT_EQ(made.Nodes[0].Children[0].Type, "shelf");
  EXPECT_EQ(made.Nodes[0].Children[0].Address, std::nullopt);
  EXPECT_TRUE(made.Nodes[1].Children.empty());
  EXPECT_EQ(made.FromLocationID, std::nullopt);
  // Node members are matched ignoring case, like the record's own.
  ASSERT_TRUE(DecodeBody(R"({"Nodes": [{"NAME": "Bin", "Type": "bin", "Children": []}]})", made));
  ASSERT_EQ(made.Nodes.size(), 1u);
  EXPECT_EQ(made.Nodes[0].Name, "Bin");
  EXPECT_EQ(made.Nodes[0].Type, "bin");

  // A wrong type anywhere in the tree refuses the body, also two levels down, as with the child
  // whose type is false.
  for (std::string_view body :
       {R"({"nodes": {}})", R"({"nodes": ["Bin"]})", R"({"nodes": [{"name": 1}]})",
        R"({"nodes": [{"children": [{"type": false}]}]})", R"({"nodes": [{"address": []}]})"}) {
    CreateTemplateRequest refused;
    EXPECT_FALSE(DecodeBody(body, refused)) << body;
  }

  ApplyTemplateRequest apply;
  ASSERT_TRUE(DecodeBody(
      std::string(R"({"dry_run": true, "parent_id": ")") + std::string(kId) + R"("})", apply));
  EXPECT_TRUE(apply.DryRun);
  EXPECT_EQ(apply.ParentID, Uuid::Parse(kId));
  // The same record is decoded again, so these nulls have to undo the true and the parent id set
  // just before.
  ASSERT_TRUE(DecodeBody(R"({"dry_run": null, "parent_id": null})", apply));
  EXPECT_FALSE(apply.DryRun);
  EXPECT_EQ(apply.ParentID, std::nullopt);
  // Only a JSON boolean or null fits the flag; the number 1 and the text "true" are not converted.
  EXPECT_FALSE(DecodeBody(R"({"dry_run": 1})", apply));
  EXPECT_FALSE(DecodeBody(R"({"dry_run": "true"})", apply));
}

TEST(BindingTest, StoredTemplateNodesReadBackAsWritten) {
  std::vector<TemplateNode> nodes;
  // Stored nodes are a bare array without the request's surrounding object, so an object is
  // refused here, as is an array that is cut short.
  ASSERT_TRUE(DecodeTemplateNodes(R"([{"name": "A", "type": "a", "children": []}])", nodes));
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].Name, "A");
  EXPECT_FALSE(DecodeTemplateNodes("{}", nodes));
  EXPECT_FALSE(DecodeTemplateNodes("[", nodes));
}

}  // namespace
}  // namespace kb::models
