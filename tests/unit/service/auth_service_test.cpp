// The authentication service over fake stores, with the real token service
// and hashing queue: what registration and login write and answer, for
// success and each failing step, and the error line each failure leaves.
#include "service/auth_service.hpp"

#include <gtest/gtest.h>

#include "auth/password/password.hpp"
#include "service/validation_error.hpp"
#include "service_harness.hpp"

namespace kb::service {
namespace {

using namespace fake;
using Lines = std::vector<std::string>;

// A transaction that notes its commit; the fake stores run no statement on it.
// Each has an id of its own, so a test can tell which one a write went into.
class FakeTransaction final : public database::Transaction {
 public:
  // In id(id) the outer name is the member and the inner one the parameter. The journal is held by
  // reference, so it must outlive the transaction.
  FakeTransaction(Journal& journal, Uuid id) : id(id), journal_(journal) {}
  const Uuid id;

  Awaitable<database::QueryResult> Query(Context, std::string_view,
                                         std::span<const database::Param>,
                                         database::Planning) override {
    // A service that tried to run a statement here would get this error back instead of a made-up
    // result, so the attempt shows up in the test.
    co_return Fail("no statement runs on the fake transaction");
  }
  // The commit is noted with the transaction's own id, which is what Committed() reads back. A
  // failure set for "tx.Commit" comes out here as the commit's error.
  Awaitable<void> Commit(Context) override { co_return Answer(journal_, {"tx.Commit", {id}}); }

 private:
  Journal& journal_;
};

// The cast is to a reference, so a transaction of another type throws std::bad_cast rather than
// giving a null. Pass only transactions that came from FakeOrganizations::Begin.
Uuid TransactionOf(database::Transaction& tx) { return dynamic_cast<FakeTransaction&>(tx).id; }

// Notes calls in the shared journal and answers from it, so a test picks the failing step by its
// name. Calls inside and outside a transaction have different names, which lets a test show that
// nothing bypassed the transaction.
class FakeOrganizations final : public repository::OrganizationRepository {
 public:
  explicit FakeOrganizations(Journal& journal) : journal_(journal) {}
  // GetByID answers with this whatever id is asked for; a test that cares about the id must read
  // it from the journal.
  models::Organization stored;
  // Written in a transaction, with the transaction's id.
  std::vector<std::pair<models::Organization, Uuid>> created;

  Awaitable<void> Create(Context, const models::Organization& org) override {
    co_return Answer(journal_, {"orgs.Create", {org.ID}});
  }
  Awaitable<void> Create(Context, database::Transaction& tx,
                         const models::Organization& org) override {
    // The row is kept before the answer is worked out, so a create that is set to fail still
    // leaves an entry in the list. An entry therefore means the step was reached, not that it
    // succeeded.
    created.emplace_back(org, TransactionOf(tx));
    co_return Answer(journal_, {"orgs.Create in tx", {org.ID, TransactionOf(tx)}});
  }
  Awaitable<std::unique_ptr<database::Transaction>> Begin(Context) override {
    // The count is read before this call is noted, so the first transaction gets Id(100) and the
    // second Id(101). Replacing the journal starts the numbers at 100 again.
    const Uuid id = Id(100 + static_cast<int>(journal_.Count("orgs.Begin")));
    std::unique_ptr<database::Transaction> tx = std::make_unique<FakeTransaction>(journal_, id);
    // The transaction is the answer for success; when "orgs.Begin" is set to fail the caller gets
    // the error and no transaction.
    co_return Answer(journal_, {"orgs.Begin", {id}}, std::move(tx));
  }
  Awaitable<models::Organization> GetByID(Context, Uuid id) override {
    co_return Answer(journal_, {"orgs.GetByID", {id}}, stored);
  }
  Awaitable<void> Update(Context, const models::Organization& org) override {
    co_return Answer(journal_, {"orgs.Update", {org.ID}});
  }
  Awaitable<void> UpdateIfUnchanged(Context, const models::Organization& org,
                                    const models::Organization&) override {
    // The expected old record is ignored: this fake makes no comparison and notes just the id of
    // the new one.
    co_return Answer(journal_, {"orgs.UpdateIfUnchanged", {org.ID}});
  }

 private:
  Journal& journal_;
};

// Plays the user store the same way, and keeps what the journal does not carry: the full user
// record, the hash and the e-mails asked for.
class FakeUsers final : public repository::UserRepository {
 public:
  explicit FakeUsers(Journal& journal) : journal_(journal) {}
  models::User stored;
  // One user insert made inside a transaction. The transaction's id is kept so that it can be
  // compared with the one the organization went into.
  struct Written {
    models::User user;
    std::string hash;  // given apart from the record
    Uuid transaction;
  };
  std::vector<Written> created;
  std::vector<std::string> emails;  // the e-mails looked up

  Awaitable<void> Create(Context, const models::User& user, std::string_view) override {
    co_return Answer(journal_, {"users.Create", {user.ID}});
  }
  Awaitable<void> Create(Context, database::Transaction& tx, const models::User& user,
                         std::string_view hash) override {
    // The hash arrives as a view into the caller's memory, so it is copied to stay readable after
    // the call has ended.
    created.push_back({user, std::string(hash), TransactionOf(tx)});
    co_return Answer(journal_, {"users.Create in tx", {user.ID, TransactionOf(tx)}});
  }
  Awaitable<models::User> GetByEmail(Context, std::string_view email) override {
    // The journal entry below has no e-mail in it, so the address is kept here for tests to check.
    emails.emplace_back(email);
    // Without a set failure the look-up succeeds, even when the stored user is blank. To
    // registration that means the e-mail is taken, so tests that want a free e-mail must make this
    // step fail.
    co_return Answer(journal_, {"users.GetByEmail"}, stored);
  }
  Awaitable<models::User> GetByID(Context, Uuid id) override {
    co_return Answer(journal_, {"users.GetByID", {id}}, stored);
  }
  Awaitable<void> ChangePassword(Context, Uuid id, std::string_view, std::int64_t) override {
    co_return Answer(journal_, {"users.ChangePassword", {id}});
  }

 private:
  Journal& journal_;
};

constexpr const char* kSecret = "unit-test-secret";
// 3600 seconds times 1,000,000,000 gives 3,600,000,000,000 nanoseconds. That does not fit in 32
// bits, so the LL makes the whole product 64-bit.
constexpr std::int64_t kHour = 3600LL * 1000 * 1000 * 1000;

// GoogleTest builds a new fixture for each test, so no calls or failures carry over. Members are
// built in the order written: the journal must come before the stores that refer to it, and the
// service last, since it takes all the others.
class AuthServiceTest : public ::testing::Test {
 protected:
  Journal journal;
  std::shared_ptr<FakeOrganizations> orgs = std::make_shared<FakeOrganizations>(journal);
  std::shared_ptr<FakeUsers> users = std::make_shared<FakeUsers>(journal);
  // The service signs with this same object, so a test can check an answered token by handing it
  // back to ValidateToken.
  std::shared_ptr<jwt::JWTService> tokens = jwt::NewJWTService(kSecret, kHour);
  std::shared_ptr<AuthService> service =
      NewAuthService(orgs, users, tokens, password::NewHashingQueue(1));

  static models::RegisterRequest Registration(std::string password = "password123") {
    models::RegisterRequest request;
    request.OrganizationName = "Acme";
    request.UserEmail = "owner@example.com";
    request.UserPassword = std::move(password);
    request.OrganizationType = "warehouse";
    return request;
  }

  // The transactions committed, by id.
  std::vector<Uuid> Committed() const {
    std::vector<Uuid> ids;
    // FakeTransaction notes a commit with exactly one id. A commit noted without one would throw
    // here instead of being passed over.
    for (const Call& commit : journal.Of("tx.Commit")) ids.push_back(commit.ids.at(0));
    return ids;
  }
};

TEST_F(AuthServiceTest, RegistrationWritesTheOrganizationAndItsAdminInOneUnit) {
  journal.FailOn("users.GetByEmail", "user not found");
  StderrCapture log;
  // Read before the call and in whole seconds, the unit of the created_at setting, so the setting
  // can be equal or later but not earlier.
  const std::int64_t before = Timestamp::Now().unix_seconds;
  auto answer = Await(service->Register(Context::Background(), Registration()));
  ASSERT_TRUE(answer) << answer.error().message;

  ASSERT_EQ(orgs->created.size(), 1u);
  ASSERT_EQ(users->created.size(), 1u);
  // These are references into the fakes' lists, so the lists must not change while the names are
  // in use. The size checks above have to pass first, or index 0 would not exist.
  const auto& [org, orgTransaction] = orgs->created[0];
  const auto& [user, hash, userTransaction] = users->created[0];
  EXPECT_EQ(org.Name, "Acme");
  EXPECT_EQ(org.Type, "warehouse");
  ASSERT_TRUE(org.Settings);
  ASSERT_EQ(org.Settings->size(), 1u);
  ASSERT_TRUE(org.Settings->at("created_at").is_int64());
  EXPECT_GE(org.Settings->at("created_at").as_int64(), before);
  EXPECT_EQ(user.OrganizationID, org.ID);
  EXPECT_EQ(user.Email, "owner@example.com");
  EXPECT_EQ(user.Role, "admin");
  EXPECT_EQ(user.PasswordHash, "") << "the hash goes apart from the record";
  // These seven characters are the head of a bcrypt hash: variant 2a, then cost 10. A change of
  // cost in the hashing code fails here.
  EXPECT_EQ(hash.substr(0, 7), "$2a$10$");
  // bcrypt salts each hash, so the same password gives different text every time. The hash can be
  // verified against the password but not compared with a fixed string.
  EXPECT_TRUE(password::CheckPassword("password123", hash)) << "the password is stored hashed";

  // Both rows went into the one transaction, and that transaction was
  // committed once; nothing was written outside it.
  EXPECT_EQ(orgTransaction, userTransaction);
  // Comparing the whole list checks two things at once: there was a single commit, and it was of
  // the transaction holding the organization.
  EXPECT_EQ(Committed(), std::vector<Uuid>{orgTransaction});
  EXPECT_EQ(journal.Count("orgs.Create"), 0u);
  EXPECT_EQ(journal.Count("users.Create"), 0u);

  EXPECT_EQ(answer->User.ID, user.ID);
  EXPECT_EQ(answer->User.Email, "owner@example.com");
  EXPECT_EQ(answer->User.Role, "admin");
  EXPECT_EQ(answer->Organization.ID, org.ID);
  EXPECT_EQ(answer->Organization.Name, "Acme");
  EXPECT_EQ(answer->Organization.Type, "warehouse");
  // The token is opened with the real token service, so the claims below are those a later request
  // would carry.
  auto claims = tokens->ValidateToken(answer->Token);
  ASSERT_TRUE(claims) << claims.error().message;
  EXPECT_EQ(claims->UserID, user.ID);
  EXPECT_EQ(claims->OrganizationID, org.ID);
  EXPECT_EQ(claims->Role, "admin");
}

// Any failure of the e-mail look-up, a database failure included, counts as
// "not registered".
TEST_F(AuthServiceTest, AFailedEmailLookUpLetsRegistrationGoOn) {
  // The text differs from the "user not found" of the other tests, which shows that registration
  // does not depend on the wording of the error.
  journal.FailOn("users.GetByEmail", "failed to get user: connection refused");
  StderrCapture log;
  ASSERT_TRUE(Await(service->Register(Context::Background(), Registration())));
  EXPECT_EQ(users->created.size(), 1u);
  EXPECT_EQ(Committed().size(), 1u);
}

// No failure is set, so the fake finds a user and the e-mail counts as taken. The answer has to
// come before Begin, which is why the count of opened transactions is checked as well as the two
// lists.
TEST_F(AuthServiceTest, ATakenEmailStopsRegistrationBeforeAnyWrite) {
  StderrCapture log;
  auto answer = Await(service->Register(Context::Background(), Registration()));
  ASSERT_FALSE(answer);
  EXPECT_TRUE(IsValidationError(answer.error()));
  EXPECT_EQ(answer.error().message, "User with this email already exists");
  EXPECT_EQ(users->emails, std::vector<std::string>{"owner@example.com"});
  EXPECT_EQ(journal.Count("orgs.Begin"), 0u) << "no transaction was opened";
  EXPECT_TRUE(orgs->created.empty());
  EXPECT_TRUE(users->created.empty());
  EXPECT_EQ(Problems(log.Lines()), Lines{Failure("User with this email already exists")});
}

// A failing step ends registration with its error unchanged, one error line,
// and the transaction left uncommitted, which rolls it back.
TEST_F(AuthServiceTest, RegistrationStopsAtTheFailingStepWithItsError) {
  struct Case {
    const char* failing;
    std::string logged;
  };
  // The steps stand in the order registration takes them. Opening the transaction and inserting
  // the organization share one log text, so the log alone does not tell these two apart.
  const Case cases[] = {
      {"orgs.Begin", Failure("Failed to create organization: cause")},
      {"orgs.Create in tx", Failure("Failed to create organization: cause")},
      {"users.Create in tx", Failure("Failed to create user: cause")},
      {"tx.Commit", Failure("Failed to commit registration: cause")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    // The assignment clears calls and failures but keeps the same object, so the references held
    // by the fakes stay valid. Without it the failure set in one pass would still stop the next.
    journal = Journal{};
    journal.FailOn("users.GetByEmail", "user not found");
    journal.FailOn(c.failing, "cause");
    orgs->created.clear();
    users->created.clear();
    // Made anew for each pass, so the single line expected below belongs to this case alone.
    StderrCapture log;
    auto answer = Await(service->Register(Context::Background(), Registration()));
    ASSERT_FALSE(answer);
    // The caller gets the bare "cause", while the log line puts the step before it, as in "Failed
    // to create user: cause".
    EXPECT_EQ(answer.error().message, "cause");
    EXPECT_FALSE(IsValidationError(answer.error()));
    // In the last case the commit is itself the step being tried, so a count of zero is demanded
    // only of the steps before it.
    if (std::string_view(c.failing) != "tx.Commit") {
      EXPECT_EQ(journal.Count("tx.Commit"), 0u);
    }
    EXPECT_EQ(Problems(log.Lines()), Lines{c.logged});
  }
}

// bcrypt takes at most 72 bytes, so 73 is the shortest password that fails. The test requires that
// no user is written and nothing committed; it does not settle whether a transaction was opened by
// then.
TEST_F(AuthServiceTest, APasswordOverSeventyTwoBytesFailsAtHashing) {
  journal.FailOn("users.GetByEmail", "user not found");
  StderrCapture log;
  auto answer = Await(service->Register(Context::Background(), Registration(std::string(73, 'p'))));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "bcrypt: password length exceeds 72 bytes");
  EXPECT_TRUE(users->created.empty());
  EXPECT_EQ(journal.Count("tx.Commit"), 0u);
  EXPECT_EQ(Problems(log.Lines()),
            Lines{Failure("Failed to hash password: bcrypt: password length exceeds 72 bytes")});
}

// A registration of the same e-mail that won the user insert meanwhile gives
// the answer a later duplicate gets.
TEST_F(AuthServiceTest, ALostRaceForTheEmailIsATakenEmail) {
  journal.FailOn("users.GetByEmail", "user not found");
  // The entry is put in directly so that it can carry the Duplicate kind as well as a message. In
  // the table of failing steps above, the same insert failing with a plain "cause" gives that
  // error back unchanged.
  journal.failures["users.Create in tx"] =
      Error{"failed to create user: duplicate key", ErrorKind::Duplicate};
  StderrCapture log;
  auto answer = Await(service->Register(Context::Background(), Registration()));
  ASSERT_FALSE(answer);
  EXPECT_TRUE(IsValidationError(answer.error()));
  EXPECT_EQ(answer.error().message, "User with this email already exists");
  // The organization was inserted before the user lost the race, so leaving the transaction
  // uncommitted is what keeps that row from staying behind.
  EXPECT_EQ(journal.Count("tx.Commit"), 0u);
}

// Adds a stored user with a real password hash, and the organization that user belongs to. The
// user's id is Id(20) and the organization's Id(21), so an answer or claim that mixed them up
// would fail.
class LoginTest : public AuthServiceTest {
 protected:
  void SetUp() override {
    auto hash = password::HashPassword("password123");
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no login test runs against
    // an empty hash.
    ASSERT_TRUE(hash);
    users->stored.ID = Id(20);
    users->stored.OrganizationID = Id(21);
    users->stored.Email = "clerk@example.com";
    users->stored.Role = "member";
    users->stored.PasswordHash = *hash;
    orgs->stored.ID = Id(21);
    orgs->stored.Name = "Acme";
    orgs->stored.Type = "shop";
  }

  Result<models::LoginResponse> Login(std::string password) {
    models::LoginRequest request;
    request.Email = "clerk@example.com";
    request.Password = std::move(password);
    // The request is a local of this function; it stays alive for the whole call because Await
    // hands back the finished result before the function returns.
    return Await(service->Login(Context::Background(), request));
  }
};

TEST_F(LoginTest, AnswersWithTheStoredUserAndTheirOrganization) {
  auto answer = Login("password123");
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->User.ID, Id(20));
  EXPECT_EQ(answer->User.Email, "clerk@example.com");
  EXPECT_EQ(answer->User.Role, "member");
  EXPECT_EQ(answer->Organization.ID, Id(21));
  EXPECT_EQ(answer->Organization.Name, "Acme");
  EXPECT_EQ(answer->Organization.Type, "shop");
  auto claims = tokens->ValidateToken(answer->Token);
  ASSERT_TRUE(claims);
  EXPECT_EQ(claims->UserID, Id(20));
  EXPECT_EQ(claims->OrganizationID, Id(21));
  EXPECT_EQ(claims->Email, "clerk@example.com");
  EXPECT_EQ(users->emails, std::vector<std::string>{"clerk@example.com"});
  // The fake answers with the same organization for any id, so a right answer proves nothing about
  // the question. The id that was asked for is read from the journal instead.
  const std::vector<Call> asked = journal.Of("orgs.GetByID");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].ids, std::vector<Uuid>{Id(21)}) << "the organization is the user's own";
}

// A failed sign-in is the client's mistake, not the service's: the answer
// does not tell an unknown e-mail from a wrong password, and no error line
// is written for either.
TEST_F(LoginTest, AnUnknownEmailAndAWrongPasswordAnswerAlike) {
  StderrCapture log;
  // This runs before the look-up is made to fail, so the user is found and the password, different
  // in its last character, is the sole reason for refusal.
  auto wrong = Login("password124");
  journal.FailOn("users.GetByEmail", "failed to get user: connection refused");
  // The password is the right one here, so only the failed look-up can cause the refusal.
  auto unknown = Login("password123");
  for (const auto& answer : {wrong, unknown}) {
    ASSERT_FALSE(answer);
    EXPECT_TRUE(IsValidationError(answer.error()));
    EXPECT_EQ(answer.error().message, "Invalid email or password");
  }
  // Both attempts end before the organization is read, so the count covers the two together.
  EXPECT_EQ(journal.Count("orgs.GetByID"), 0u);
  EXPECT_EQ(Problems(log.Lines()), Lines{});
}

// The password is right, so login gets as far as reading the organization. That failure is the
// store's and not the client's, so it must not turn into a validation error.
TEST_F(LoginTest, AMissingOrganizationIsGivenBackUnchanged) {
  journal.FailOn("orgs.GetByID", "organization not found");
  auto answer = Login("password123");
  ASSERT_FALSE(answer);
  EXPECT_FALSE(IsValidationError(answer.error()));
  EXPECT_EQ(answer.error().message, "organization not found");
}

}  // namespace
}  // namespace kb::service
