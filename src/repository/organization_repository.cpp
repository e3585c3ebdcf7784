// The organization store on the shared database handle.
#include "repository/organization_repository.hpp"

#include <array>
#include <string>

#include "json/free_form.hpp"
#include "repository/rows.hpp"
#include "repository/store_steps.hpp"

namespace kb::repository {

namespace {

constexpr std::string_view kInsert =
    "INSERT INTO organizations (id, name, type, settings, created_at) "
    "VALUES ($1, $2, $3, $4, $5)";
constexpr std::string_view kByID =
    "SELECT id, name, type, settings, created_at FROM organizations WHERE id = $1";
constexpr std::string_view kUpdate =
    "UPDATE organizations SET name = $2, type = $3, settings = $4 WHERE id = $1";

// Compact JSON with sorted keys; a record without settings stores JSON null.
std::string EncodeSettings(const std::optional<models::JSON>& settings) {
  return settings ? json::EncodeObject(*settings) : std::string("null");
}

// NULL or zero bytes give an empty object; JSON null gives none.
Result<std::optional<models::JSON>> DecodeSettings(std::string_view raw) {
  if (raw.empty()) return std::optional<models::JSON>(models::JSON{});
  return json::DecodeOptionalObject(raw);
}

// The first row's columns with the settings still raw; the error is the bare cause.
Result<models::Organization> ScanOrganization(const database::QueryResult& result,
                                              std::string_view& rawSettings) {
  models::Organization org;
  auto id = Uuid::Parse(result.Get(0, 0));
  if (!id) return Fail("invalid UUID in organizations row");
  auto created = Timestamp::Parse(result.Get(0, 4));
  if (!created) return Fail("invalid timestamp in organizations row");
  org.ID = *id;
  org.Name = result.Get(0, 1);
  org.Type = result.Get(0, 2);
  rawSettings = result.Get(0, 3);
  org.CreatedAt = *created;
  return org;
}

class organizationRepository final : public OrganizationRepository {
 public:
  explicit organizationRepository(std::shared_ptr<database::Handle> db) : db_(std::move(db)) {}

  boost::asio::awaitable<Result<void>> Create(Context ctx,
                                              const models::Organization& org) override {
    co_return co_await Insert(*db_, ctx, org);
  }

  boost::asio::awaitable<Result<void>> Create(Context ctx, database::Transaction& tx,
                                              const models::Organization& org) override {
    co_return co_await Insert(tx, ctx, org);
  }

  boost::asio::awaitable<Result<std::unique_ptr<database::Transaction>>> Begin(
      Context ctx) override {
    auto tx = co_await db_->Begin(ctx);
    if (!tx) co_return Fail(Wrap("failed to begin transaction", tx.error()));
    co_return std::move(*tx);
  }

  boost::asio::awaitable<Result<models::Organization>> GetByID(Context ctx, Uuid id) override {
    const auto text = id.ToChars();
    const std::array<database::Param, 1> params = {IdParam(text)};
    auto result = co_await db_->Query(ctx, kByID, params);
    if (!result) co_return Fail(Wrap("failed to get organization", result.error()));
    if (result->Rows() == 0) co_return Fail("organization not found");
    std::string_view rawSettings;
    auto org = ScanOrganization(*result, rawSettings);
    if (!org) co_return Fail(Wrap("failed to get organization", org.error()));
    auto settings = DecodeSettings(rawSettings);
    if (!settings) co_return Fail(Wrap("failed to unmarshal settings", settings.error()));
    org->Settings = std::move(*settings);
    co_return org;
  }

  boost::asio::awaitable<Result<void>> Update(Context ctx,
                                              const models::Organization& org) override {
    const auto id = org.ID.ToChars();
    const std::string settings = EncodeSettings(org.Settings);
    const std::array<database::Param, 4> params = {IdParam(id), org.Name, org.Type, settings};
    auto result = co_await db_->Query(ctx, kUpdate, params);
    if (!result) co_return Fail(Wrap("failed to update organization", result.error()));
    co_return RequireRowsAffected(*result, "organization not found");
  }

 private:
  static boost::asio::awaitable<Result<void>> Insert(database::Session& session, Context ctx,
                                                     const models::Organization& org) {
    const auto id = org.ID.ToChars();
    const std::string settings = EncodeSettings(org.Settings);
    const std::string created = org.CreatedAt.Format();
    const std::array<database::Param, 5> params = {IdParam(id), org.Name, org.Type, settings,
                                                   created};
    auto result =
        co_await RunStatement(session, ctx, kInsert, params, "failed to create organization");
    if (!result) co_return Fail(std::move(result.error()));
    co_return Result<void>{};
  }

  std::shared_ptr<database::Handle> db_;
};

}  // namespace

std::shared_ptr<OrganizationRepository> NewOrganizationRepository(
    std::shared_ptr<database::Handle> db) {
  return std::make_shared<organizationRepository>(std::move(db));
}

}  // namespace kb::repository
