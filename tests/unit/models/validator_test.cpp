// The request validator: details lines and the e-mail shape.
#include "models/validator.hpp"

#include <gtest/gtest.h>

#include "models/template_tree.hpp"

namespace kb::models {
namespace {

// Pins the exact text the validator returns for request records, and the e-mail shape it relies
// on. Validate gives nullopt for a valid record, otherwise one line per failing field, in member
// order and joined by newlines without a trailing one. A field stops at its first failing rule, so
// an empty e-mail is reported as 'required' and not also as 'email'. Template requests add two
// things: keys that spell the path to a nested node, and bounds on the tree as a whole.
TEST(ValidatorTest, RegistrationReportsEveryFailingFieldInOrder) {
  RegisterRequest request;
  request.OrganizationName = "Acme";
  request.UserPassword = "12345";
  EXPECT_EQ(Validator().Validate(request),
            "Key: 'RegisterRequest.UserEmail' Error:Field validation for 'UserEmail' failed on "
            "the 'required' tag\n"
            "Key: 'RegisterRequest.UserPassword' Error:Field validation for 'UserPassword' "
            "failed on the 'min' tag");

  request.UserEmail = "user@localhost";
  request.UserPassword = "p\xC3\xA4ssw\xC3\xB6rd";  // 8 code points, 10 bytes
  // The password now passes, so the e-mail line stands alone. The address is not empty, which
  // satisfies 'required', but its domain has no dot.
  EXPECT_EQ(Validator().Validate(request),
            "Key: 'RegisterRequest.UserEmail' Error:Field validation for 'UserEmail' failed on "
            "the 'email' tag");

  request.UserEmail = "user@example.com";
  EXPECT_EQ(Validator().Validate(request), std::nullopt);
  request.UserPassword = "       ";  // white space counts, but 7 is too few
  // This asks merely for some failure; the exact 'min' line is compared above.
  EXPECT_NE(Validator().Validate(request), std::nullopt);
}

TEST(ValidatorTest, FirstFailingRulePerField) {
  // A version 4 id has its version bits set, so it can't equal the nil Uuid() that counts as
  // missing.
  const Uuid id = Uuid::NewV4();
  struct Case {
    PlaceItemRequest request;
    std::optional<std::string> details;
  };
  // Each failing case breaks one member. Zero is the unset value of a quantity, so 0 stops at
  // 'required' even though it is also below the minimum; -3 counts as given and goes on to fail
  // 'min'. The smallest quantity accepted is 1.
  const Case cases[] = {
      {{id, id, 1}, std::nullopt},
      {{id, id, 0},
       "Key: 'PlaceItemRequest.Quantity' Error:Field validation for 'Quantity' failed on the "
       "'required' tag"},
      {{id, id, -3},
       "Key: 'PlaceItemRequest.Quantity' Error:Field validation for 'Quantity' failed on the "
       "'min' tag"},
      {{Uuid(), id, 5},
       "Key: 'PlaceItemRequest.ItemID' Error:Field validation for 'ItemID' failed on the "
       "'required' tag"},
      {{id, Uuid(), 5},
       "Key: 'PlaceItemRequest.LocationID' Error:Field validation for 'LocationID' failed on "
       "the 'required' tag"},
  };
  for (const Case& c : cases) EXPECT_EQ(Validator().Validate(c.request), c.details);
}

// For these two records the key is the bare field name, with no record name and dot before it.
// Clients see this text, so the missing prefix is part of what is compared.
TEST(ValidatorTest, RecordsWithoutANameUseTheFieldAlone) {
  EXPECT_EQ(Validator().Validate(UpdateQuantityRequest{0, std::nullopt}),
            "Key: 'Quantity' Error:Field validation for 'Quantity' failed on the 'required' tag");
  EXPECT_EQ(Validator().Validate(UpdateQuantityRequest{-1, std::nullopt}),
            "Key: 'Quantity' Error:Field validation for 'Quantity' failed on the 'min' tag");
  // The expected quantity has no rule: any integer is compared as it is.
  EXPECT_EQ(Validator().Validate(UpdateQuantityRequest{2, -7}), std::nullopt);
  // A default-made request holds the nil id, which counts as not given.
  EXPECT_EQ(Validator().Validate(MoveItemRequest{}),
            "Key: 'NewLocationID' Error:Field validation for 'NewLocationID' failed on the "
            "'required' tag");
}

TEST(ValidatorTest, OtherRecords) {
  EXPECT_EQ(Validator().Validate(LoginRequest{"a@b.co", ""}),
            "Key: 'LoginRequest.Password' Error:Field validation for 'Password' failed on the "
            "'required' tag");
  // The one-character password raises no line here: login asks for a password to be present,
  // without the minimum length that registration sets.
  EXPECT_EQ(Validator().Validate(LoginRequest{"nope", "x"}),
            "Key: 'LoginRequest.Email' Error:Field validation for 'Email' failed on the 'email' "
            "tag");
  // A single space satisfies 'required': the text is not trimmed first, and the two empty texts
  // after it have no such rule.
  EXPECT_EQ(Validator().Validate(CreateItemRequest{" ", "", ""}), std::nullopt);

  // With the address set, the two empty required texts are left, and the absent parent and
  // coordinates add no line.
  CreateLocationRequest location;
  location.Address = "Hall";
  EXPECT_EQ(Validator().Validate(location),
            "Key: 'CreateLocationRequest.Name' Error:Field validation for 'Name' failed on the "
            "'required' tag\n"
            "Key: 'CreateLocationRequest.Type' Error:Field validation for 'Type' failed on the "
            "'required' tag");
}

TEST(ValidatorTest, TemplateNodesAreCheckedWhereTheyAreAndThenTheirBounds) {
  auto node = [](std::string name, std::string type, std::vector<TemplateNode> children = {}) {
    return TemplateNode{std::move(name), std::move(type), std::nullopt, std::move(children)};
  };
  // The key is the path from the request down to the member, while the field is its last part
  // alone: "Nodes[0].Children[1].Name" goes with "Name".
  auto line = [](std::string_view key, std::string_view field, std::string_view tag) {
    return "Key: 'CreateTemplateRequest." + std::string(key) + "' Error:Field validation for '" +
           std::string(field) + "' failed on the '" + std::string(tag) + "' tag";
  };
  // Makes a chain of single nodes. The loop wraps the list levels - 1 times, so nested(3) wraps
  // twice and is three levels deep. The old list is moved into the new node before the assignment
  // replaces it.
  auto nested = [&](std::size_t levels) {
    std::vector<TemplateNode> nodes = {node("L", "l")};
    for (std::size_t i = 1; i < levels; ++i) nodes = {node("L", "l", std::move(nodes))};
    return nodes;
  };
  const Uuid id = Uuid::NewV4();
  struct Case {
    CreateTemplateRequest request;
    std::optional<std::string> details;
  };
  // Nodes and the id exclude each other, and one of them must be given: neither fails 'required',
  // both fail 'excluded_with'. Indexes in a path count from 0, so Children[1] is the second child,
  // whose descending range {3-1} is no valid pattern; its empty type is reported as well, since
  // each member has its own line. The bounds are tested on both sides: kMaxTemplateLevels passes
  // and one more fails 'max_depth', 100 + 100 * 99 = 10,000 locations pass and 100 + 100 * 100 =
  // 10,100 fail 'max'. Both bounds are reported on Nodes as a whole.
  const Case cases[] = {
      {{"T", "", {node("Bin {1-3}", "bin")}, std::nullopt}, std::nullopt},
      {{"T", "", {}, id}, std::nullopt},
      {{"", "", {}, std::nullopt},
       line("Name", "Name", "required") + "\n" + line("Nodes", "Nodes", "required")},
      {{"T", "", {node("Bin", "bin")}, id}, line("Nodes", "Nodes", "excluded_with")},
      {{"T", "", {node("Hall", "hall", {node("ok", "x"), node("{3-1}", "")})}, std::nullopt},
       line("Nodes[0].Children[1].Name", "Name", "pattern") + "\n" +
           line("Nodes[0].Children[1].Type", "Type", "required")},
      {{"", "", {node("", "x")}, std::nullopt},
       line("Name", "Name", "required") + "\n" + line("Nodes[0].Name", "Name", "required")},
      {{"T", "", nested(kMaxTemplateLevels), std::nullopt}, std::nullopt},
      {{"T", "", nested(kMaxTemplateLevels + 1), std::nullopt},
       line("Nodes", "Nodes", "max_depth")},
      {{"T", "", {node("{1-100}", "a", {node("{1-99}", "b")})}, std::nullopt}, std::nullopt},
      {{"T", "", {node("{1-100}", "a", {node("{1-100}", "b")})}, std::nullopt},
       line("Nodes", "Nodes", "max")},
  };
  for (const Case& c : cases) EXPECT_EQ(Validator().Validate(c.request), c.details);
}

TEST(ValidatorTest, EmailShape) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  // Before the @, an unquoted part takes single dots between other characters, while quotes also
  // admit spaces, an @ and an escaped quote. The domain needs at least two labels, and one final
  // dot is tolerated. Hyphens may not begin or end a label, and the last label must begin and end
  // with a letter, so "1a" and "c0" fail while "1.com" passes. The code points marked valid are
  // the ends of three ranges, U+00A0 to U+D7FF, U+F900 to U+FDCF and U+FDF0 to U+FFEF, with
  // refused neighbours beside them.
  const Case cases[] = {
      {"user@example.com", true},
      {"first.last+tag@sub.example.org", true},
      {"!#$%&'*+-/=?^_`{|}~@example.com", true},
      {"user@example.com.", true},
      {"user@1.com", true},
      {"user@a.b", true},
      {"user@exa~m-ple.co.uk", true},
      {"user@a.b.c-d.e", true},
      {"m\xC3\xBCller@ex\xC3\xA4mple.de", true},
      {"\"john doe\"@example.com", true},
      {"\"a\\\"b\"@example.com", true},
      {"USER@EXAMPLE.COM", true},
      {"\"a@b\"@example.com", true},
      {"user@1.a", true},
      {"user@example.c\xC3\xA9", true},
      {"user@ex.\xC3\xA9", true},
      {"\xC2\xA0@example.com", true},           // U+00A0, first allowed
      {"\xED\x9F\xBF@example.com", true},       // U+D7FF
      {"\xEF\xA4\x80@example.com", true},       // U+F900
      {"\xEF\xB7\x8F@example.com", true},       // U+FDCF
      {"\xEF\xB7\xB0@example.com", true},       // U+FDF0
      {"\xEF\xBF\xAF@example.com", true},       // U+FFEF, last allowed
      {"a\xC2\x9F@example.com", false},         // U+009F
      {"\xEE\x80\x80@example.com", false},      // U+E000, private use
      {"\xEF\xB7\x90@example.com", false},      // U+FDD0
      {"\xEF\xBF\xB0@example.com", false},      // U+FFF0
      {"\xF0\x9F\x98\x80@example.com", false},  // U+1F600, beyond the ranges
      {"user@example.1a", false},
      {"user@a.b-", false},
      {"user@a.-b", false},
      {"user@a.b.1", false},
      {"user@example.com.1", false},
      {"user@localhost", false},
      {"user@example.123", false},
      {"user@example.c0", false},
      {"user@-example.com", false},
      {"user@example-.com", false},
      {"user@a..com", false},
      {"user@example.com..", false},
      {"user@ex_ample.com", false},
      {"user@.com", false},
      {".user@example.com", false},
      {"user.@example.com", false},
      {"us..er@example.com", false},
      {"us er@example.com", false},
      {"user@", false},
      {"@example.com", false},
      {"userexample.com", false},
      {"a@b@example.com", false},
      {"\"unclosed@example.com", false},
      {"user\xFF@example.com", false},
      {"user@example.com\n", false},
      {"", false},
  };
  // The text is printed on failure because the cases share this one line.
  for (const Case& c : cases) EXPECT_EQ(IsEmail(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace kb::models
