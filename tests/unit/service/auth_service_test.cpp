// The authentication service over fake stores, with the real token service
// and hashing queue: the steps of registration and login in order, their
// answers and the service logger's lines, for success and each failing step.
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
class FakeTransaction final : public database::Transaction {
 public:
  // Holds a reference to the fixture's journal, so the commit lands in the same ordered list as
  // the store calls. The journal must outlive the transaction.
  explicit FakeTransaction(Journal& journal) : journal_(journal) {}
  Awaitable<database::QueryResult> Query(Context, std::string_view,
                                         std::span<const database::Param>,
                                         database::Planning) override {
    // A service that ran a statement of its own on the transaction would get this error instead of
    // passing unnoticed.
    co_return Fail("no statement runs on the fake transaction");
  }
  Awaitable<void> Commit(Context) override { co_return Answer(journal_, "tx.Commit", ""); }

 private:
  Journal& journal_;
};

// Answers look-ups from `stored` and keeps what is written inside a transaction in `created`. Each
// call goes through Answer under a step name, the same name that FailOn takes and that the
// expected call lists spell out.
class FakeOrganizations final : public repository::OrganizationRepository {
 public:
  explicit FakeOrganizations(Journal& journal) : journal_(journal) {}
  models::Organization stored;
  std::vector<models::Organization> created;

  // A write outside a transaction has its own step name and is not kept in `created`, so a
  // registration that skipped the transaction would miss both the size check and the expected call
  // list.
  Awaitable<void> Create(Context, const models::Organization& org) override {
    co_return Answer(journal_, "orgs.Create", Show(org.ID));
  }
  Awaitable<void> Create(Context, database::Transaction&,
                         const models::Organization& org) override {
    // Kept before the answer is decided, so the record is there even when this step is set to
    // fail. CallsUpTo needs its id to spell the failing call.
    created.push_back(org);
    co_return Answer(journal_, "orgs.Create in tx", Show(org.ID));
  }
  Awaitable<std::unique_ptr<database::Transaction>> Begin(Context) override {
    // Declared as a pointer to the base class because that is the type Begin answers with.
    std::unique_ptr<database::Transaction> tx = std::make_unique<FakeTransaction>(journal_);
    co_return Answer(journal_, "orgs.Begin", "", std::move(tx));
  }
  Awaitable<models::Organization> GetByID(Context, Uuid id) override {
    // Gives `stored` for whatever id is asked. The id shows up only in the journal, so a test has
    // to compare the call line to know the right organization was requested.
    co_return Answer(journal_, "orgs.GetByID", Show(id), stored);
  }
  Awaitable<void> Update(Context, const models::Organization& org) override {
    co_return Answer(journal_, "orgs.Update", Show(org.ID));
  }

 private:
  Journal& journal_;
};

// Works like the organization store, with `stored` answering both look-ups whatever the key. With
// no failure set, GetByEmail succeeds, so an e-mail counts as taken until a test makes that step
// fail.
class FakeUsers final : public repository::UserRepository {
 public:
  explicit FakeUsers(Journal& journal) : journal_(journal) {}
  models::User stored;
  std::vector<std::pair<models::User, std::string>> created;  // with the hash given

  Awaitable<void> Create(Context, const models::User& user, std::string_view) override {
    co_return Answer(journal_, "users.Create", Show(user.ID));
  }
  Awaitable<void> Create(Context, database::Transaction&, const models::User& user,
                         std::string_view hash) override {
    // The hash arrives as a view, so it is copied into a string that the test can still read after
    // the call.
    created.emplace_back(user, std::string(hash));
    co_return Answer(journal_, "users.Create in tx", Show(user.ID));
  }
  Awaitable<models::User> GetByEmail(Context, std::string_view email) override {
    co_return Answer(journal_, "users.GetByEmail", std::string(email), stored);
  }
  Awaitable<models::User> GetByID(Context, Uuid id) override {
    co_return Answer(journal_, "users.GetByID", Show(id), stored);
  }

 private:
  Journal& journal_;
};

constexpr const char* kSecret = "unit-test-secret";
// An hour in nanoseconds, 3,600,000,000,000. The LL suffix makes the whole product 64-bit; it
// would not fit a 32-bit int.
constexpr std::int64_t kHour = 3600LL * 1000 * 1000 * 1000;

// Members are built in the order written and destroyed in reverse. The journal comes first because
// both fakes refer to it, and the service comes last because it is built from the others.
class AuthServiceTest : public ::testing::Test {
 protected:
  Journal journal;
  std::shared_ptr<FakeOrganizations> orgs = std::make_shared<FakeOrganizations>(journal);
  std::shared_ptr<FakeUsers> users = std::make_shared<FakeUsers>(journal);
  // Shared with the service, so a test can check an issued token with the very object that signed
  // it.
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

  // The calls and lines of a registration whose e-mail is free, up to and
  // including the step named.
  Lines CallsUpTo(const std::string& last) const {
    // The ids are made during registration, so they are read back from the fakes. The "?" fills in
    // when nothing was written; after a failed orgs.Begin, for example, the list is cut before
    // either create line is reached.
    const std::string org = orgs->created.empty() ? "?" : Show(orgs->created[0].ID);
    const std::string user = users->created.empty() ? "?" : Show(users->created[0].first.ID);
    const Lines all{"users.GetByEmail owner@example.com", "orgs.Begin", "orgs.Create in tx " + org,
                    "users.Create in tx " + user, "tx.Commit"};
    Lines calls;
    for (const std::string& call : all) {
      calls.push_back(call);
      // Compares by prefix because the create lines end in an id. "orgs.Create in tx" therefore
      // gives three lines: the look-up, the begin and that create. A name that matches nothing
      // gives all five.
      if (call.starts_with(last)) break;
    }
    return calls;
  }
};

TEST_F(AuthServiceTest, RegistrationWritesTheOrganizationAndItsAdminInOneUnit) {
  // The failed look-up is what marks the e-mail as free; without it the fake would answer with a
  // user and registration would stop there.
  journal.FailOn("users.GetByEmail", "user not found");
  StderrCapture log;
  // Taken before the call, so the created_at setting, a whole number of unix seconds, can be
  // checked as no earlier than this.
  const std::int64_t before = Timestamp::Now().unix_seconds;
  auto answer = Await(service->Register(Context::Background(), Registration()));
  ASSERT_TRUE(answer) << answer.error().message;

  ASSERT_EQ(orgs->created.size(), 1u);
  ASSERT_EQ(users->created.size(), 1u);
  const models::Organization& org = orgs->created[0];
  const auto& [user, hash] = users->created[0];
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
  // This bcrypt prefix names variant 2a and cost 10. The rest holds a random salt and differs on
  // each run, so the password is checked with CheckPassword and not against a fixed text.
  EXPECT_EQ(hash.substr(0, 7), "$2a$10$");
  EXPECT_TRUE(password::CheckPassword("password123", hash));

  EXPECT_EQ(answer->User.ID, user.ID);
  EXPECT_EQ(answer->User.Email, "owner@example.com");
  EXPECT_EQ(answer->User.Role, "admin");
  EXPECT_EQ(answer->Organization.ID, org.ID);
  EXPECT_EQ(answer->Organization.Name, "Acme");
  EXPECT_EQ(answer->Organization.Type, "warehouse");
  // The token has to carry the ids of the records just written, which ties the answer to the
  // stores and not only to the request.
  auto claims = tokens->ValidateToken(answer->Token);
  ASSERT_TRUE(claims) << claims.error().message;
  EXPECT_EQ(claims->UserID, user.ID);
  EXPECT_EQ(claims->OrganizationID, org.ID);
  EXPECT_EQ(claims->Role, "admin");

  EXPECT_EQ(journal.calls, CallsUpTo("tx.Commit"));
  EXPECT_EQ(log.Lines(),
            (Lines{Info("Starting registration process"),
                   Info("Creating organization with ID: " + Show(org.ID)),
                   Info("Organization created successfully"), Info("Password hashed successfully"),
                   Info("Creating user with ID: " + Show(user.ID)),
                   Info("User created successfully"), Info("JWT token generated successfully")}));
}

// Any failure of the e-mail look-up, a database failure included, counts as
// "not registered".
TEST_F(AuthServiceTest, AFailedEmailLookUpLetsRegistrationGoOn) {
  journal.FailOn("users.GetByEmail", "failed to get user: connection refused");
  StderrCapture log;
  ASSERT_TRUE(Await(service->Register(Context::Background(), Registration())));
  EXPECT_EQ(journal.calls, CallsUpTo("tx.Commit"));
}

// No failure is set, so the look-up finds a user. The single journal entry shows that no
// transaction was even begun.
TEST_F(AuthServiceTest, ATakenEmailStopsRegistrationBeforeAnyWrite) {
  StderrCapture log;
  auto answer = Await(service->Register(Context::Background(), Registration()));
  ASSERT_FALSE(answer);
  EXPECT_TRUE(IsValidationError(answer.error()));
  EXPECT_EQ(answer.error().message, "User with this email already exists");
  EXPECT_EQ(journal.calls, Lines{"users.GetByEmail owner@example.com"});
  EXPECT_EQ(log.Lines(), (Lines{Info("Starting registration process"),
                                Failure("User with this email already exists")}));
}

// Each case fails one step and expects three things: the store's bare error in the answer, the
// same error with a prefix in the log, and no call after the failing one. For the first three
// cases that means no commit.
TEST_F(AuthServiceTest, RegistrationStopsAtTheFailingStepWithItsError) {
  struct Case {
    const char* failing;
    std::string logged;     // the error line, which ends the log
    std::size_t infoLines;  // info lines before it
  };
  // The counts follow the seven info lines of a successful registration. A failed user insert
  // comes after five of them, "Creating user" being the last. A failed commit comes after all
  // seven, so the token is made before the commit, yet the caller gets only the error.
  const Case cases[] = {
      {"orgs.Begin", Failure("Failed to create organization: cause"), 2},
      {"orgs.Create in tx", Failure("Failed to create organization: cause"), 2},
      {"users.Create in tx", Failure("Failed to create user: cause"), 5},
      {"tx.Commit", Failure("Failed to commit registration: cause"), 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    // Assigned in place because the fakes hold references to this object. It also drops the
    // failures set by the previous case, which would otherwise stop the next one too early.
    journal = Journal{};
    journal.FailOn("users.GetByEmail", "user not found");
    journal.FailOn(c.failing, "cause");
    // Emptied because CallsUpTo reads the first record, which would otherwise carry the ids of an
    // earlier case.
    orgs->created.clear();
    users->created.clear();
    StderrCapture log;
    auto answer = Await(service->Register(Context::Background(), Registration()));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "cause");
    EXPECT_FALSE(IsValidationError(answer.error()));
    EXPECT_EQ(journal.calls, CallsUpTo(c.failing));
    const Lines lines = log.Lines();
    ASSERT_EQ(lines.size(), c.infoLines + 1);
    EXPECT_EQ(lines.front(), Info("Starting registration process"));
    EXPECT_EQ(lines.back(), c.logged);
  }
}

// Hashing runs after the organization insert, so one byte over the limit of 72 leaves the
// transaction begun and written to but never committed. The log holds three info lines and then
// the error.
TEST_F(AuthServiceTest, APasswordOverSeventyTwoBytesFailsAtHashing) {
  journal.FailOn("users.GetByEmail", "user not found");
  StderrCapture log;
  auto answer = Await(service->Register(Context::Background(), Registration(std::string(73, 'p'))));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "bcrypt: password length exceeds 72 bytes");
  EXPECT_EQ(journal.calls, CallsUpTo("orgs.Create in tx"));
  const Lines lines = log.Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], Info("Organization created successfully"));
  EXPECT_EQ(lines[3], Failure("Failed to hash password: bcrypt: password length exceeds 72 bytes"));
}

// A registration of the same e-mail that won the user insert meanwhile gives
// the answer a later duplicate gets.
TEST_F(AuthServiceTest, ALostRaceForTheEmailIsATakenEmail) {
  journal.FailOn("users.GetByEmail", "user not found");
  // Written into the map directly to give the error its Duplicate kind. That kind turns the answer
  // into a validation error; the plain failure of the same step in the case table stays an
  // ordinary one.
  journal.failures["users.Create in tx"] =
      Error{"failed to create user: duplicate key", ErrorKind::Duplicate};
  StderrCapture log;
  auto answer = Await(service->Register(Context::Background(), Registration()));
  ASSERT_FALSE(answer);
  EXPECT_TRUE(IsValidationError(answer.error()));
  EXPECT_EQ(answer.error().message, "User with this email already exists");
  // The log keeps the store's own message behind the service's prefix, although the caller sees
  // only the taken e-mail answer.
  EXPECT_EQ(log.Lines().back(),
            Failure("Failed to create user: failed to create user: duplicate key"));
}

// Adds a stored member and organization to the fixture, so that a login with "password123"
// succeeds unless a test changes the password or fails a step.
class LoginTest : public AuthServiceTest {
 protected:
  void SetUp() override {
    // A real bcrypt hash, since login checks the password for real. If hashing fails here, the
    // assertion ends SetUp and the test body is not run.
    auto hash = password::HashPassword("password123");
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
    return Await(service->Login(Context::Background(), request));
  }
};

// The organization id in the journal must be the stored user's, 21, since the fake would hand out
// the same organization for any other id.
TEST_F(LoginTest, AnswersWithTheStoredUserAndOrganizationAndLogsNothing) {
  StderrCapture log;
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
  EXPECT_EQ(journal.calls,
            (Lines{"users.GetByEmail clerk@example.com", "orgs.GetByID " + Show(Id(21))}));
  EXPECT_EQ(log.Lines(), Lines{});
}

TEST_F(LoginTest, AnUnknownEmailAndAWrongPasswordAnswerAlike) {
  StderrCapture log;
  auto wrong = Login("password124");
  // Set only after the first login, so the wrong password is tried against a user that was found.
  // A database failure stands for the unknown e-mail and must give the same answer.
  journal.FailOn("users.GetByEmail", "failed to get user: connection refused");
  auto unknown = Login("password123");
  for (const auto& answer : {wrong, unknown}) {
    ASSERT_FALSE(answer);
    EXPECT_TRUE(IsValidationError(answer.error()));
    EXPECT_EQ(answer.error().message, "Invalid email or password");
  }
  // Neither attempt reaches orgs.GetByID: the organization is loaded only once the password has
  // matched.
  EXPECT_EQ(journal.calls,
            (Lines{"users.GetByEmail clerk@example.com", "users.GetByEmail clerk@example.com"}));
  EXPECT_EQ(log.Lines(), Lines{});
}

// Past the password check, a store error is no longer hidden behind "Invalid email or password";
// it comes back with its own message and is not a validation error.
TEST_F(LoginTest, AMissingOrganizationIsGivenBackUnchanged) {
  journal.FailOn("orgs.GetByID", "organization not found");
  StderrCapture log;
  auto answer = Login("password123");
  ASSERT_FALSE(answer);
  EXPECT_FALSE(IsValidationError(answer.error()));
  EXPECT_EQ(answer.error().message, "organization not found");
  EXPECT_EQ(log.Lines(), Lines{});
}

}  // namespace
}  // namespace kb::service
