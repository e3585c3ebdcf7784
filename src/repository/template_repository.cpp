// The template store over the shared database handle. The nodes are kept
// as the JSON text the API writes; the location count is not kept, it is
// counted from them when read.
#include "repository/template_repository.hpp"

#include <string_view>

#include "models/binding.hpp"
#include "models/json_forms.hpp"
#include "models/template_tree.hpp"
#include "repository/store_steps.hpp"

namespace kb::repository {

namespace {

constexpr std::string_view kNotFound = "template not found";
constexpr std::string_view kScanFailed = "failed to scan template";

// ReadTemplate reads these by position, nodes at 3 and created_at at 4, so a change of order here
// must be made there too. The cast gives the nodes as text for the JSON decoder.
constexpr std::string_view kColumns = "id, name, description, nodes::text, created_at";
// Create binds its arguments in this order, with the organization second, after the template's id.
constexpr std::string_view kInsert =
    "INSERT INTO location_templates (id, organization_id, name, description, nodes, created_at) "
    "VALUES ($1, $2, $3, $4, $5, $6)";
constexpr std::string_view kDelete =
    "DELETE FROM location_templates WHERE id = $1 AND organization_id = $2";

// The rest is joined into the SQL as it stands, so it should hold only fixed text, with values
// left to placeholders.
std::string Select(std::string_view rest) {
  return "SELECT " + std::string(kColumns) + " FROM location_templates " + std::string(rest);
}

Result<models::LocationTemplate> ReadTemplate(const database::QueryResult& rows, int row) {
  models::LocationTemplate read;
  RowReader reader(rows, row);
  reader.Read(0, read.ID);
  reader.Read(1, read.Name);
  reader.Read(2, read.Description);
  // Column 3 is passed over here because the nodes need decoding and are read on their own below.
  reader.Read(4, read.CreatedAt);
  if (auto outcome = std::move(reader).Outcome(); !outcome) {
    return Fail(Wrap(kScanFailed, outcome.error()));
  }
  // Text that does not decode fails the row with the same prefix as a bad column, so callers see
  // one kind of scan error.
  if (!models::DecodeTemplateNodes(rows.Get(row, 3), read.Nodes)) {
    return Fail(std::string(kScanFailed) + ": nodes are not a template's");
  }
  // Counts the decoded nodes, so it has to come after the decoding.
  read.LocationCount = static_cast<std::int64_t>(models::CountLocations(read.Nodes));
  return read;
}

// The coroutines use the members through `this` and do not hold the store themselves, so a caller
// must keep the store alive until an awaited call has finished.
class templateRepository final : public TemplateRepository {
 public:
  explicit templateRepository(std::shared_ptr<database::Handle> db) : db_(std::move(db)) {}

  boost::asio::awaitable<Result<void>> Create(Context ctx, Uuid organizationID,
                                              const models::LocationTemplate& made) override {
    // The JSON text is a local of the coroutine, so it stays in place until Execute has finished.
    std::string nodes;
    models::AppendJson(nodes, made.Nodes);
    co_return co_await Execute(
        *db_, ctx, kInsert,
        Arguments(made.ID, organizationID, made.Name, made.Description, nodes, made.CreatedAt),
        "failed to create template");
  }

  boost::asio::awaitable<Result<std::vector<models::LocationTemplate>>> List(
      Context ctx, Uuid organizationID) override {
    auto rows = co_await RunStatement(*db_, ctx, list_, Arguments(organizationID),
                                      "failed to list templates");
    if (!rows) co_return Fail(std::move(rows.error()));
    std::vector<models::LocationTemplate> templates;
    templates.reserve(static_cast<std::size_t>(rows->Rows()));
    for (int row = 0; row < rows->Rows(); ++row) {
      auto read = ReadTemplate(*rows, row);
      // One unreadable row fails the whole list; the templates read before it are dropped.
      if (!read) co_return Fail(std::move(read.error()));
      templates.push_back(std::move(*read));
    }
    co_return templates;
  }

  boost::asio::awaitable<Result<models::LocationTemplate>> GetByID(Context ctx, Uuid id,
                                                                   Uuid organizationID) override {
    auto rows = co_await RunStatement(*db_, ctx, byID_, Arguments(id, organizationID),
                                      "failed to get template");
    if (!rows) co_return Fail(std::move(rows.error()));
    // Row 0 exists only past this check. A template of another organization is filtered out by the
    // WHERE clause and so ends here too.
    if (rows->Rows() == 0) co_return Fail(Error::NotFound(std::string(kNotFound)));
    co_return ReadTemplate(*rows, 0);
  }

  boost::asio::awaitable<Result<void>> Delete(Context ctx, Uuid id, Uuid organizationID) override {
    // Both ids are in the condition, so a foreign or unknown id deletes no row and comes back as
    // not found.
    co_return co_await ChangeOneRow(*db_, ctx, kDelete, Arguments(id, organizationID),
                                    "failed to delete template", kNotFound);
  }

 private:
  std::shared_ptr<database::Handle> db_;
  // The id settles the order of templates created at the same moment, so the list comes out the
  // same each time.
  const std::string list_ = Select("WHERE organization_id = $1 ORDER BY created_at, id");
  const std::string byID_ = Select("WHERE id = $1 AND organization_id = $2");
};

}  // namespace

std::shared_ptr<TemplateRepository> NewTemplateRepository(std::shared_ptr<database::Handle> db) {
  return std::make_shared<templateRepository>(std::move(db));
}

}  // namespace kb::repository
