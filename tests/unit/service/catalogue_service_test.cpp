// The item and location services over a fake store: what the two catalogue
// services do alike, run once for each record kind. The record's own
// fields, the item search and the location children are in
// item_service_test.cpp and location_service_test.cpp.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "service/item_service.hpp"
#include "service/location_service.hpp"
#include "service_harness.hpp"

namespace kb::service {
namespace {

using namespace fake;
using Lines = std::vector<std::string>;

// The organization, record and actor ids all differ, so a service that passed one in place of
// another would fail the comparisons.
const Uuid kOrg = Id(1);
const Uuid kRecord = Id(2);
const models::Actor kActor{Id(9), "admin@example.com", std::nullopt};
// A fixed time in the past: an update that stamped the record with the current time would not
// match it. The parse result is used unchecked, so the text must stay a valid timestamp.
const Timestamp kStoredAt = *Timestamp::Parse("2024-01-02T03:04:05Z");
// The size both List functions ask for; it is well above the two records the tests store.
constexpr std::int64_t kPart = 100;

// A list's first part as the list it was before it was read in parts: the
// absent list when it holds nothing.
template <class Record, class Key>
Result<models::List<Record>> AsList(Result<models::Part<Record, Key>> part) {
  if (!part) return Fail(std::move(part.error()));
  // An empty page becomes a value-initialised list, which is absent rather than present with no
  // records. ReadsGiveTheStoresAnswerBack relies on the difference.
  if (part->page.empty()) return models::List<Record>{};
  return models::List<Record>{std::move(part->page)};
}

// What a test needs to know of one record kind: its types, its service's
// calls, the prefix of its fake store's call names, and the error line each
// failing store step writes before the store's message.
struct ItemKind {
  using Record = models::Item;
  using Request = models::CreateItemRequest;
  using Store = FakeItems;
  using Service = ItemService;
  // Appears in the name of the typed suite, so a failing test shows which record kind it ran for.
  static constexpr const char* kName = "Item";
  // Joined with a step by the fixture's Call(): "items" and "GetByID" give "items.GetByID". It
  // must match the names the fake store notes, or a set failure would not take effect.
  static constexpr const char* kStore = "items";
  static constexpr const char* kCreateFailed = "Failed to create item: ";
  static constexpr const char* kGetFailed = "Failed to get item: ";
  static constexpr const char* kListFailed = "Failed to get items: ";
  // An update reads the record through the same store step as a plain get, but logs its own text.
  // The failure table therefore lists GetByID twice.
  static constexpr const char* kLookUpFailed = "Failed to get item for update: ";
  static constexpr const char* kUpdateFailed = "Failed to update item: ";
  static constexpr const char* kDeleteFailed = "Failed to delete item: ";

  static std::shared_ptr<Service> New(std::shared_ptr<Store> store) {
    return NewItemService(std::move(store));
  }
  static Request Named(std::string name) {
    Request request;
    request.Name = std::move(name);
    return request;
  }
  // The name differs from those the tests put in requests, so an update that left the old name in
  // place can be seen.
  static Record Stored() {
    Record item;
    item.ID = kRecord;
    item.OrganizationID = kOrg;
    item.Name = "Old";
    item.Description = "old text";
    item.Category = "Old category";
    item.CreatedAt = kStoredAt;
    return item;
  }
  // These static functions hide the names of the service's calls, so one test body fits both
  // kinds. The organization comes second here, but third, after the record's id, in Get, Update
  // and Delete.
  static Result<Record> Create(Service& service, Uuid org, Request request) {
    return Await(service.CreateItem(Context::Background(), org, std::move(request)));
  }
  static Result<Record> Get(Service& service, Uuid id, Uuid org) {
    return Await(service.GetItem(Context::Background(), id, org));
  }
  static Result<models::List<Record>> List(Service& service, Uuid org) {
    // The absent key asks for the list from its start; just this first part is read.
    return AsList(Await(service.GetItems(Context::Background(), org, std::nullopt, kPart)));
  }
  static Result<Record> Update(Service& service, Uuid id, Uuid org, Request request) {
    return Await(service.UpdateItem(Context::Background(), id, org, std::move(request)));
  }
  static Result<void> Delete(Service& service, Uuid id, Uuid org, models::Actor actor) {
    return Await(service.DeleteItem(Context::Background(), id, org, std::move(actor)));
  }
};

// Has the same member names and signatures as ItemKind, because the test bodies are compiled
// against both. A member added for a new test has to be added to both.
struct LocationKind {
  using Record = models::StorageLocation;
  using Request = models::CreateLocationRequest;
  using Store = FakeLocations;
  using Service = LocationService;
  static constexpr const char* kName = "Location";
  static constexpr const char* kStore = "locations";
  static constexpr const char* kCreateFailed = "Failed to create location: ";
  static constexpr const char* kGetFailed = "Failed to get location: ";
  static constexpr const char* kListFailed = "Failed to get locations: ";
  static constexpr const char* kLookUpFailed = "Failed to get location for update: ";
  static constexpr const char* kUpdateFailed = "Failed to update location: ";
  static constexpr const char* kDeleteFailed = "Failed to delete location: ";

  static std::shared_ptr<Service> New(std::shared_ptr<Store> store) {
    return NewLocationService(std::move(store));
  }
  static Request Named(std::string name) {
    Request request;
    request.Name = std::move(name);
    request.Address = "1 Main St";
    request.Type = "shelf";
    return request;
  }
  // Fills the parent and the coordinates too, so that the stored location is a complete record and
  // not just a name.
  static Record Stored() {
    Record location;
    location.ID = kRecord;
    location.OrganizationID = kOrg;
    location.ParentID = Id(7);
    location.Name = "Old";
    location.Address = "Old street";
    location.Type = "bin";
    location.Coordinates = models::JSON{{"lat", 1}};
    location.CreatedAt = kStoredAt;
    return location;
  }
  static Result<Record> Create(Service& service, Uuid org, Request request) {
    return Await(service.CreateLocation(Context::Background(), org, std::move(request)));
  }
  static Result<Record> Get(Service& service, Uuid id, Uuid org) {
    return Await(service.GetLocation(Context::Background(), id, org));
  }
  static Result<models::List<Record>> List(Service& service, Uuid org) {
    return AsList(Await(service.GetLocations(Context::Background(), org, std::nullopt, kPart)));
  }
  static Result<Record> Update(Service& service, Uuid id, Uuid org, Request request) {
    return Await(service.UpdateLocation(Context::Background(), id, org, std::move(request)));
  }
  static Result<void> Delete(Service& service, Uuid id, Uuid org, models::Actor actor) {
    return Await(service.DeleteLocation(Context::Background(), id, org, std::move(actor)));
  }
};

// GoogleTest calls this with the type's position in the list. The position is ignored, since the
// kinds' own names already differ.
struct KindNames {
  template <class Kind>
  static std::string GetName(int) {
    return Kind::kName;
  }
};

// Runs one service over its fake store. The base class of each typed test depends on the kind, so
// test bodies must reach these members through this->.
template <class Kind>
class CatalogueServiceTest : public ::testing::Test {
 protected:
  using Store = typename Kind::Store;
  using Service = typename Kind::Service;

  // Must stay above the store, which is built with it and notes its calls there.
  Journal journal;
  std::shared_ptr<Store> store = std::make_shared<Store>(journal);
  StderrCapture log;
  std::shared_ptr<Service> service = Kind::New(store);

  // Shares its name with the journal's Call type. In a test body this->Call(...) is this function,
  // while a plain Call, as in std::vector<Call>, is the type.
  static std::string Call(const char* step) { return std::string(Kind::kStore) + "." + step; }
};

using Kinds = ::testing::Types<ItemKind, LocationKind>;
TYPED_TEST_SUITE(CatalogueServiceTest, Kinds, KindNames);

// The service calls return a record, a list or nothing. Reducing each result to its error gives
// them one type, so that a single table can hold them all.
template <class T>
std::optional<Error> ErrorOf(const Result<T>& result) {
  if (result) return std::nullopt;
  return result.error();
}

TYPED_TEST(CatalogueServiceTest, CreateGivesTheRecordANewIdTheCallersOrganizationAndTheTime) {
  using Kind = TypeParam;
  const Timestamp before = Timestamp::Now();
  // The two requests are the same, so ids taken from the request's content would be equal and fail
  // the check below.
  auto first = Kind::Create(*this->service, kOrg, Kind::Named("A"));
  auto second = Kind::Create(*this->service, kOrg, Kind::Named("A"));
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(second) << second.error().message;
  // Two different ids are not proof enough, as one of them could still be the zero id; this rules
  // that out for the first.
  EXPECT_NE(first->ID, Uuid());
  EXPECT_NE(first->ID, second->ID);
  EXPECT_EQ(first->OrganizationID, kOrg);
  // Compared in whole seconds and with "or later", so a create within the same second passes.
  EXPECT_GE(first->CreatedAt.unix_seconds, before.unix_seconds);
  ASSERT_EQ(this->store->created.size(), 2u);
  EXPECT_EQ(this->store->created[0].ID, first->ID) << "the record answered is the one stored";
  EXPECT_EQ(this->store->created[0].OrganizationID, kOrg);
  EXPECT_EQ(this->store->created[0].CreatedAt, first->CreatedAt);
}

// Every failing store step ends the call with the store's error unchanged
// (the handlers map it to the answer) and writes one error line with a fixed
// prefix that operators search for.
TYPED_TEST(CatalogueServiceTest, AFailingStoreStepEndsTheCallWithItsErrorLoggedOnce) {
  using Kind = TypeParam;
  using Service = typename Kind::Service;
  struct Case {
    const char* failing;
    const char* logged;
    std::function<std::optional<Error>(Service&)> run;
  };
  // Each row pairs a failing store step with the call that reaches it and the text it logs. Update
  // has two rows, one for its look-up and one for its write, and the second needs the look-up to
  // succeed.
  const Case cases[] = {
      {"Create", Kind::kCreateFailed,
       [](Service& s) { return ErrorOf(Kind::Create(s, kOrg, Kind::Named("New"))); }},
      {"GetByID", Kind::kGetFailed,
       [](Service& s) { return ErrorOf(Kind::Get(s, kRecord, kOrg)); }},
      {"GetByOrganization", Kind::kListFailed,
       [](Service& s) { return ErrorOf(Kind::List(s, kOrg)); }},
      {"GetByID", Kind::kLookUpFailed,
       [](Service& s) { return ErrorOf(Kind::Update(s, kRecord, kOrg, Kind::Named("New"))); }},
      {"Update", Kind::kUpdateFailed,
       [](Service& s) { return ErrorOf(Kind::Update(s, kRecord, kOrg, Kind::Named("New"))); }},
      {"Delete", Kind::kDeleteFailed,
       [](Service& s) { return ErrorOf(Kind::Delete(s, kRecord, kOrg, kActor)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.logged) + "(" + c.failing + ")");
    // Hides the fixture's journal, as the store and the capture below hide theirs. With fresh ones
    // for each row, exactly one failure is set and the lines of other rows cannot mix in.
    Journal journal;
    // The cause names its step, so an error from some other step would not match. For the first
    // item row the log line is "Failed to create item: cause at items.Create".
    const std::string cause = "cause at " + this->Call(c.failing);
    journal.FailOn(this->Call(c.failing), cause);
    auto store = std::make_shared<typename Kind::Store>(journal);
    // Gives the Update row a record to find, so that the call gets past its look-up to the step
    // meant to fail.
    store->stored = Kind::Stored();
    StderrCapture log;
    // The service is a temporary that lives until the end of this statement. That is long enough,
    // because the error comes back as a value.
    const std::optional<Error> error = c.run(*Kind::New(store));
    ASSERT_TRUE(error) << "the call succeeded";
    EXPECT_EQ(error->message, cause);
    EXPECT_EQ(Problems(log.Lines()), Lines{Failure(c.logged + cause)});
  }
}

TYPED_TEST(CatalogueServiceTest, ReadsGiveTheStoresAnswerBack) {
  using Kind = TypeParam;
  this->store->stored = Kind::Stored();
  this->store->list = std::vector<typename Kind::Record>{Kind::Stored(), Kind::Stored()};
  auto record = Kind::Get(*this->service, kRecord, kOrg);
  ASSERT_TRUE(record) << record.error().message;
  EXPECT_EQ(record->ID, kRecord);
  EXPECT_EQ(record->Name, "Old");
  auto list = Kind::List(*this->service, kOrg);
  // The first half checks that the call succeeded, the second that the list is present; both must
  // hold before its size is read.
  ASSERT_TRUE(list && *list);
  EXPECT_EQ((*list)->size(), 2u);
  // Makes the store's list absent. The call must still succeed, as having no records is an answer
  // and not an error.
  this->store->list.reset();
  auto none = Kind::List(*this->service, kOrg);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none) << "the absent list stays absent";
}

TYPED_TEST(CatalogueServiceTest, UpdateWritesTheRequestOverTheStoredRecordKeepingItsSystemFields) {
  using Kind = TypeParam;
  this->store->stored = Kind::Stored();
  auto record = Kind::Update(*this->service, kRecord, kOrg, Kind::Named("New"));
  ASSERT_TRUE(record) << record.error().message;
  EXPECT_EQ(record->ID, kRecord);
  EXPECT_EQ(record->OrganizationID, kOrg);
  EXPECT_EQ(record->CreatedAt, kStoredAt);
  // The name is the one request field compared here, since both record kinds have it.
  EXPECT_EQ(record->Name, "New");
  ASSERT_EQ(this->store->updated.size(), 1u);
  // The answer and the stored record are checked separately, because a service could fill in one
  // properly and write the other wrong.
  const auto& written = this->store->updated[0];
  EXPECT_EQ(written.ID, kRecord);
  EXPECT_EQ(written.OrganizationID, kOrg);
  EXPECT_EQ(written.CreatedAt, kStoredAt);
  EXPECT_EQ(written.Name, "New");
}

TYPED_TEST(CatalogueServiceTest, AFailedLookUpForUpdateWritesNothing) {
  using Kind = TypeParam;
  this->journal.FailOn(this->Call("GetByID"), "not found");
  // The failed look-up must end the update: without the stored record there is no creation time to
  // carry over.
  ASSERT_FALSE(Kind::Update(*this->service, kRecord, kOrg, Kind::Named("New")));
  EXPECT_TRUE(this->store->updated.empty());
  EXPECT_EQ(this->journal.Count(this->Call("Update")), 0u);
}

// The store records who deleted the record in the stock history.
TYPED_TEST(CatalogueServiceTest, DeleteHandsTheActorToTheStore) {
  using Kind = TypeParam;
  ASSERT_TRUE(Kind::Delete(*this->service, kRecord, kOrg, kActor));
  const std::vector<Call> deletes = this->journal.Of(this->Call("Delete"));
  ASSERT_EQ(deletes.size(), 1u);
  // The entry holds the record's id alone; the organization is noted in a field of its own, which
  // the next test checks.
  EXPECT_EQ(deletes[0].ids, std::vector<Uuid>{kRecord});
  // The actor is optional in a journal entry, so its presence is checked before it is read.
  ASSERT_TRUE(deletes[0].actor);
  EXPECT_EQ(deletes[0].actor->UserID, kActor.UserID);
  EXPECT_EQ(deletes[0].actor->Email, kActor.Email);
}

// Tenant isolation rests on this: the store is never asked about the record
// outside the caller's organization.
TYPED_TEST(CatalogueServiceTest, EveryStoreCallIsScopedToTheCallersOrganization) {
  using Kind = TypeParam;
  // The update has to find a record, or it would stop at the look-up and its write would go
  // unchecked.
  this->store->stored = Kind::Stored();
  ASSERT_TRUE(Kind::Create(*this->service, kOrg, Kind::Named("New")));
  ASSERT_TRUE(Kind::Get(*this->service, kRecord, kOrg));
  ASSERT_TRUE(Kind::List(*this->service, kOrg));
  ASSERT_TRUE(Kind::Update(*this->service, kRecord, kOrg, Kind::Named("New")));
  ASSERT_TRUE(Kind::Delete(*this->service, kRecord, kOrg, kActor));
  // With an empty journal the loop below would pass without checking anything.
  ASSERT_FALSE(this->journal.calls.empty());
  for (const Call& call : this->journal.calls) {
    SCOPED_TRACE(call.name);
    // This includes the look-up that Update makes before it writes, not just the call that does
    // the writing.
    EXPECT_EQ(call.org, kOrg);
    // Create makes a new id and the list is not about one record, so neither can be expected to
    // name kRecord. Their organization has been checked just above.
    if (call.name != this->Call("Create") && call.name != this->Call("GetByOrganization")) {
      EXPECT_EQ(call.ids, std::vector<Uuid>{kRecord});
    }
  }
}

}  // namespace
}  // namespace kb::service
