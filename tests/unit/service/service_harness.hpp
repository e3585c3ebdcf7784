// What the service tests share: fake stores that note each call in one
// journal and answer with what the test set up, the service logger's lines
// caught from standard error, and running one service call to its end.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/uuid.hpp"
#include "models/actor.hpp"
#include "repository/history_repository.hpp"
#include "repository/item_repository.hpp"
#include "repository/location_repository.hpp"
#include "repository/operations_repository.hpp"
#include "repository/organization_repository.hpp"
#include "repository/template_repository.hpp"
#include "repository/user_repository.hpp"
#include "../await.hpp"

namespace kb::service::fake {

// One store call as the fakes note it: the records it names, in argument
// order, the organization it is scoped to (nil for calls that take none) and
// the actor of a write.
struct Call {
  // Not explicit, so a fake can write a call in place as {"items.GetByID", {id}, org}. The actor
  // stays empty where a store method takes none, as in items.Create, so an empty actor doesn't
  // mark a call as a read.
  Call(std::string name, std::vector<Uuid> ids = {}, Uuid org = {},
       std::optional<models::Actor> actor = {})
      : name(std::move(name)), ids(std::move(ids)), org(org), actor(std::move(actor)) {}
  std::string name;
  std::vector<Uuid> ids;
  Uuid org;
  std::optional<models::Actor> actor;
};

// The store calls of one test, and the failures the test asks for by call
// name ("items.GetByID"). Tests ask it about single calls (was the write made,
// with what), not about the whole sequence, which is the service's own affair.
struct Journal {
  // Grows for the whole test. Calls set up to fail are noted too, so a count here means the call
  // was made, not that it succeeded.
  std::vector<Call> calls;
  // One failure per call name, which applies to each later call of that name and not just to the
  // next one.
  std::map<std::string, Error> failures;

  // Notes the call; the failure set up for it, if any.
  const Error* Note(Call call) {
    // Looked up before the push, because the push moves the call away and its name with it.
    auto found = failures.find(call.name);
    calls.push_back(std::move(call));
    // The pointer leads into the map. Adding other names leaves it valid, but a new FailOn for the
    // same name changes the error behind it, so callers copy it at once.
    return found == failures.end() ? nullptr : &found->second;
  }
  // Setting the same name again replaces the earlier failure, so one test can go through several
  // kinds in turn.
  void FailOn(const std::string& name, std::string message) {
    failures[name] = Error::Plain(std::move(message));
  }
  // For tests that depend on the kind of error, such as Error::NotFound.
  void FailOn(const std::string& name, Error failure) { failures[name] = std::move(failure); }
  // The calls of that name, in the order they were made.
  std::vector<Call> Of(std::string_view name) const {
    // Copies, so the result stays as it was when later calls are added to the journal. Names must
    // match in full: "items.Get" finds nothing.
    std::vector<Call> found;
    for (const Call& call : calls)
      if (call.name == name) found.push_back(call);
    return found;
  }
  std::size_t Count(std::string_view name) const { return Of(name).size(); }
};

// The service loggers write whole lines to descriptor 2; while a capture
// lives, descriptor 2 is a temporary file read back by Lines().
class StderrCapture {
 public:
  StderrCapture() {
    // Text already buffered for stderr must reach the real descriptor before it is swapped, or it
    // would turn up among the captured lines.
    std::fflush(stderr);
    file_ = std::tmpfile();
    // A second descriptor for the real standard error, kept so that Restore can put it back.
    saved_ = ::dup(2);
    // Both parts are needed before descriptor 2 is touched. If either failed, output goes where it
    // went before and Lines() gives nothing.
    if (file_ != nullptr && saved_ >= 0) ::dup2(::fileno(file_), 2);
  }
  ~StderrCapture() { Restore(); }
  // A copy would hold the same descriptor and file, and both destructors would close them.
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Each line without its time="..." prefix: `level=info msg="..."`.
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    if (file_ == nullptr) return lines;
    std::fflush(file_);
    // Descriptor 2 was duplicated from this file's descriptor, so the two share one offset.
    // Reading from the start therefore also moves the place where the next log line would be
    // written, which the seek at the end puts right.
    std::rewind(file_);
    std::string all;
    char chunk[4096];
    while (std::size_t got = std::fread(chunk, 1, sizeof chunk, file_)) all.append(chunk, got);
    std::size_t at = 0;
    while (at < all.size()) {
      std::size_t end = all.find('\n', at);
      // A last line without a newline is kept. The index then becomes all.size() + 1, which ends
      // the loop.
      if (end == std::string::npos) end = all.size();
      std::string line = all.substr(at, end - at);
      if (line.starts_with("time=\"")) {
        // The search starts at 6, the length of time=", so the opening quote can't match. In
        // `time="T" level=info` the closing quote is at 7 and erasing 9 characters leaves
        // `level=info`. A line without such an end is kept whole.
        const std::size_t close = line.find("\" ", 6);
        if (close != std::string::npos) line.erase(0, close + 2);
      }
      lines.push_back(std::move(line));
      // Steps over the newline. "a\n\nb" gives "a", "" and "b", while a newline at the very end
      // adds no empty line.
      at = end + 1;
    }
    // Back to the end, so that lines logged after this read are appended and do not overwrite the
    // earlier ones. A later Lines() then returns old and new lines together.
    std::fseek(file_, 0, SEEK_END);
    return lines;
  }

 private:
  // Puts descriptor 2 back first and closes the temporary file after that. Each member is reset
  // once released, so a second run would do nothing.
  void Restore() {
    if (saved_ >= 0) {
      ::dup2(saved_, 2);
      ::close(saved_);
      saved_ = -1;
    }
    if (file_ != nullptr) {
      std::fclose(file_);
      file_ = nullptr;
    }
  }

  std::FILE* file_ = nullptr;
  int saved_ = -1;
};

// The error line the capture gives for a message.
inline std::string Failure(const std::string& message) {
  // The message goes in as given, with no escaping of quotes or backslashes. A test whose message
  // holds such characters has to pass them in the form the logger writes.
  return "level=error msg=\"" + message + "\"";
}

// The lines above info (warnings, errors): the ones operators act on and the
// only ones tests hold to their text.
inline std::vector<std::string> Problems(const std::vector<std::string>& lines) {
  // Works by exclusion: a line that does not start with a level at all, such as output from a
  // library, counts as a problem too. The space after the level is part of the match.
  std::vector<std::string> problems;
  for (const std::string& line : lines)
    if (!line.starts_with("level=info ") && !line.starts_with("level=debug ") && !line.empty())
      problems.push_back(line);
  return problems;
}

using kb::testing::Await;

// What the store interfaces return. Asio starts such a coroutine only when it is awaited, so a
// store call whose awaitable the service drops leaves nothing in the journal.
template <class T>
using Awaitable = boost::asio::awaitable<Result<T>>;

// Notes a call and answers it: the failure set up for it, else the answer given.
template <class T>
Result<T> Answer(Journal& journal, Call call, T answer) {
  // The error is copied out, since the journal keeps its own for the next call of that name. The
  // answer given is then dropped.
  if (const Error* failure = journal.Note(std::move(call))) return std::unexpected(*failure);
  return answer;
}
// For store methods with nothing to answer: success unless a failure was set up.
inline Result<void> Answer(Journal& journal, Call call) {
  if (const Error* failure = journal.Note(std::move(call))) return std::unexpected(*failure);
  return {};
}

class FakeItems final : public repository::ItemRepository {
 public:
  explicit FakeItems(Journal& journal) : journal_(journal) {}
  // Given for whatever id and organization are asked for; neither is compared with the item's own.
  // A missing item has to be set up with FailOn("items.GetByID", ...).
  models::Item stored;              // what GetByID answers
  // May be left unset: the list methods then answer an empty vector.
  models::List<models::Item> list;  // what the lists answer
  // Filled before the journal is asked for a failure, so an item is here even when its write was
  // made to fail.
  std::vector<models::Item> created, updated;
  std::vector<models::Item> seenByGuards;  // what each ...IfUnchanged was given as read
  std::vector<std::pair<std::string, std::string>> searches;  // query, category

  Awaitable<void> Create(Context, const models::Item& item) override {
    created.push_back(item);
    co_return Answer(journal_, {"items.Create", {item.ID}, item.OrganizationID});
  }
  Awaitable<models::Item> GetByID(Context, Uuid id, Uuid org) override {
    co_return Answer(journal_, {"items.GetByID", {id}, org}, stored);
  }
  // The key and the limit are ignored: the whole list comes back as one part, however little was
  // asked for.
  Awaitable<models::Part<models::Item, models::NameKey>> GetByOrganization(
      Context, Uuid org, std::optional<models::NameKey>, std::int64_t) override {
    co_return Answer(journal_, {"items.GetByOrganization", {}, org},
                     models::Part<models::Item, models::NameKey>{
                         list.value_or(std::vector<models::Item>{}), {}});
  }
  Awaitable<void> Update(Context, const models::Item& item) override {
    updated.push_back(item);
    co_return Answer(journal_, {"items.Update", {item.ID}, item.OrganizationID});
  }
  Awaitable<void> Delete(Context, Uuid id, Uuid org, models::Actor actor) override {
    co_return Answer(journal_, {"items.Delete", {id}, org, std::move(actor)});
  }
  // Compares nothing itself. To act out an item changed in the meantime, a test sets a failure for
  // this name. The item also lands in `updated`, so only the journal tells a guarded update from a
  // plain one.
  Awaitable<void> UpdateIfUnchanged(Context, const models::Item& item,
                                    const models::Item& seen) override {
    updated.push_back(item);
    seenByGuards.push_back(seen);
    co_return Answer(journal_, {"items.UpdateIfUnchanged", {item.ID}, item.OrganizationID});
  }
  // The id and organization noted are those of the item as read, as no separate id is passed.
  Awaitable<void> DeleteIfUnchanged(Context, const models::Item& seen,
                                    models::Actor actor) override {
    seenByGuards.push_back(seen);
    co_return Answer(journal_, {"items.DeleteIfUnchanged", {seen.ID}, seen.OrganizationID,
                                std::move(actor)});
  }
  // The journal's Call has no room for the query and category, so they go to `searches`, one pair
  // for each call.
  Awaitable<models::Part<models::Item, models::NameKey>> Search(Context, Uuid org,
                                                                std::string query,
                                                                std::string category,
                                                                std::optional<models::NameKey>,
                                                                std::int64_t) override {
    searches.emplace_back(std::move(query), std::move(category));
    co_return Answer(journal_, {"items.Search", {}, org},
                     models::Part<models::Item, models::NameKey>{
                         list.value_or(std::vector<models::Item>{}), {}});
  }

 private:
  // Held by reference, so the journal must outlive the fake. Fakes given the same journal leave
  // their calls in one common order.
  Journal& journal_;
};

class FakeLocations final : public repository::LocationRepository {
 public:
  explicit FakeLocations(Journal& journal) : journal_(journal) {}
  models::StorageLocation stored;
  // Answers both GetByOrganization and GetChildren.
  models::List<models::StorageLocation> list;
  std::vector<models::StorageLocation> created, updated;

  Awaitable<void> Create(Context, const models::StorageLocation& location) override {
    created.push_back(location);
    co_return Answer(journal_, {"locations.Create", {location.ID}, location.OrganizationID});
  }
  Awaitable<models::StorageLocation> GetByID(Context, Uuid id, Uuid org) override {
    co_return Answer(journal_, {"locations.GetByID", {id}, org}, stored);
  }
  Awaitable<models::Part<models::StorageLocation, models::NameKey>> GetByOrganization(
      Context, Uuid org, std::optional<models::NameKey>, std::int64_t) override {
    co_return Answer(
        journal_, {"locations.GetByOrganization", {}, org},
        models::Part<models::StorageLocation, models::NameKey>{
            list.value_or(std::vector<models::StorageLocation>{}), {}});
  }
  Awaitable<void> Update(Context, const models::StorageLocation& location) override {
    updated.push_back(location);
    co_return Answer(journal_, {"locations.Update", {location.ID}, location.OrganizationID});
  }
  Awaitable<void> Delete(Context, Uuid id, Uuid org, models::Actor actor) override {
    co_return Answer(journal_, {"locations.Delete", {id}, org, std::move(actor)});
  }
  // Leaves only its call in the journal. Unlike the item fake, it adds nothing to `updated` and
  // does not keep the location as read.
  Awaitable<void> UpdateIfUnchanged(Context, const models::StorageLocation& location,
                                    const models::StorageLocation&) override {
    co_return Answer(journal_,
                     {"locations.UpdateIfUnchanged", {location.ID}, location.OrganizationID});
  }
  Awaitable<void> DeleteIfUnchanged(Context, const models::StorageLocation& seen,
                                    models::Actor actor) override {
    co_return Answer(journal_, {"locations.DeleteIfUnchanged", {seen.ID}, seen.OrganizationID,
                                std::move(actor)});
  }
  // Passes the list on as it is, so an unset list reaches the service unset, where
  // GetByOrganization turns it into an empty one.
  Awaitable<models::List<models::StorageLocation>> GetChildren(Context, Uuid parent,
                                                               Uuid org) override {
    co_return Answer(journal_, {"locations.GetChildren", {parent}, org}, list);
  }
  Awaitable<models::TreeCreation> CreateTree(Context, Uuid org, std::optional<Uuid> parent,
                                             std::span<const models::ExpandedLocation>,
                                             std::span<const Uuid> ids, Timestamp, bool) override {
    // The ids are copied out of the caller's span into the noted call.
    std::vector<Uuid> named(ids.begin(), ids.end());
    // The parent goes in front of the new ids: parent P with ids a and b is noted as P, a, b.
    // Without a parent the first entry is already a new id, so a test must know which case it set
    // up.
    if (parent) named.insert(named.begin(), *parent);
    co_return Answer(journal_, {"locations.CreateTree", std::move(named), org}, tree);
  }
  // Gives `subtree` whole, whatever the root and the two sizes asked for.
  Awaitable<std::vector<models::StorageLocation>> GetSubtree(Context, Uuid root, Uuid org,
                                                             std::size_t, std::size_t) override {
    co_return Answer(journal_, {"locations.GetSubtree", {root}, org}, subtree);
  }
  models::TreeCreation tree;
  std::vector<models::StorageLocation> subtree;

 private:
  Journal& journal_;
};

class FakePlacements final : public repository::OperationsRepository {
 public:
  explicit FakePlacements(Journal& journal) : journal_(journal) {}
  // The arguments of one search, kept here because a Call holds only ids, the organization and an
  // actor.
  struct SearchAsked {
    std::string query, category, address;
    repository::SearchWindow window;
    std::optional<models::SearchKey> after;
  };
  models::ItemPlacement stored;
  models::List<models::ItemPlacement> list;
  repository::SearchPage page;
  std::vector<models::ItemPlacement> placed;
  std::vector<SearchAsked> searches;
  std::vector<std::int64_t> quantities;  // what each UpdateQuantity was given
  // What each MoveItem and UpdateQuantity was given as the expected quantity.
  std::vector<std::optional<std::int64_t>> expectedQuantities;
  models::StockChange change;  // what MoveItem and UpdateQuantity answer

  Awaitable<void> Delete(Context, Uuid id, Uuid org, models::Actor actor) override {
    co_return Answer(journal_, {"placements.Delete", {id}, org, std::move(actor)});
  }
  Awaitable<models::ItemPlacement> GetByID(Context, Uuid id, Uuid org) override {
    co_return Answer(journal_, {"placements.GetByID", {id}, org}, stored);
  }
  Awaitable<models::Part<models::ItemPlacement, models::PlacementKey>> GetPartByOrganization(
      Context, Uuid org, std::optional<models::PlacementKey>, std::int64_t) override {
    co_return Answer(
        journal_, {"placements.GetPartByOrganization", {}, org},
        models::Part<models::ItemPlacement, models::PlacementKey>{
            list.value_or(std::vector<models::ItemPlacement>{}), {}});
  }
  Awaitable<models::Part<models::ItemPlacement, models::PlacementKey>> GetByItem(
      Context, Uuid item, Uuid org, std::optional<models::PlacementKey>, std::int64_t) override {
    co_return Answer(journal_, {"placements.GetByItem", {item}, org}, AsPart());
  }
  Awaitable<models::Part<models::ItemPlacement, models::PlacementKey>> GetByLocation(
      Context, Uuid location, Uuid org, std::optional<models::PlacementKey>,
      std::int64_t) override {
    co_return Answer(journal_, {"placements.GetByLocation", {location}, org}, AsPart());
  }
  // Notes the placement first and the location it moves to second.
  Awaitable<models::StockChange> MoveItem(Context, Uuid placement, Uuid location, Uuid org,
                                          std::optional<std::int64_t> expected,
                                          models::Actor actor) override {
    expectedQuantities.push_back(expected);
    co_return Answer(journal_,
                     {"placements.MoveItem", {placement, location}, org, std::move(actor)},
                     change);
  }
  Awaitable<void> PlaceItem(Context, models::ItemPlacement placement,
                            models::Actor actor) override {
    placed.push_back(placement);
    // The new placement's id is the service's choice: `placed` has it.
    co_return Answer(journal_, {"placements.PlaceItem",
                                {placement.ItemID, placement.LocationID},
                                placement.OrganizationID,
                                std::move(actor)});
  }
  Awaitable<repository::SearchPage> Search(Context, Uuid org, std::string query,
                                           std::string category, std::string address,
                                           repository::SearchWindow window,
                                           std::optional<models::SearchKey> after) override {
    searches.push_back(
        {std::move(query), std::move(category), std::move(address), window, std::move(after)});
    co_return Answer(journal_, {"placements.Search", {}, org}, page);
  }
  // Adds to both vectors, while MoveItem adds only to expectedQuantities. Their indexes therefore
  // agree only until the first move: after one move and one update, quantities[0] belongs with
  // expectedQuantities[1].
  Awaitable<models::StockChange> UpdateQuantity(Context, Uuid id, std::int64_t quantity, Uuid org,
                                                std::optional<std::int64_t> expected,
                                                models::Actor actor) override {
    quantities.push_back(quantity);
    expectedQuantities.push_back(expected);
    co_return Answer(journal_, {"placements.UpdateQuantity", {id}, org, std::move(actor)},
                     change);
  }

 private:
  // The lists' answer as one part.
  models::Part<models::ItemPlacement, models::PlacementKey> AsPart() const {
    return {list.value_or(std::vector<models::ItemPlacement>{}), {}};
  }

  Journal& journal_;
};

class FakeHistory final : public repository::HistoryRepository {
 public:
  explicit FakeHistory(Journal& journal) : journal_(journal) {}
  repository::HistoryPage page;
  std::vector<repository::HistoryFilters> asked;
  std::vector<repository::SearchWindow> windows;

  // Filters and window are added together, so asked[i] and windows[i] belong to the same call. The
  // key is not kept.
  Awaitable<repository::HistoryPage> GetHistory(Context, Uuid org,
                                                repository::HistoryFilters filters,
                                                repository::SearchWindow window,
                                           std::optional<models::HistoryKey>) override {
    asked.push_back(filters);
    windows.push_back(window);
    co_return Answer(journal_, {"history.GetHistory", {}, org}, page);
  }

 private:
  Journal& journal_;
};

class FakeTemplates final : public repository::TemplateRepository {
 public:
  explicit FakeTemplates(Journal& journal) : journal_(journal) {}
  models::LocationTemplate stored;             // what GetByID answers
  std::vector<models::LocationTemplate> list;  // what List answers
  std::vector<models::LocationTemplate> created;

  Awaitable<void> Create(Context, Uuid org, const models::LocationTemplate& made) override {
    created.push_back(made);
    co_return Answer(journal_, {"templates.Create", {made.ID}, org});
  }
  Awaitable<std::vector<models::LocationTemplate>> List(Context, Uuid org) override {
    co_return Answer(journal_, {"templates.List", {}, org}, list);
  }
  Awaitable<models::LocationTemplate> GetByID(Context, Uuid id, Uuid org) override {
    co_return Answer(journal_, {"templates.GetByID", {id}, org}, stored);
  }
  Awaitable<void> Delete(Context, Uuid id, Uuid org) override {
    co_return Answer(journal_, {"templates.Delete", {id}, org});
  }

 private:
  Journal& journal_;
};

// Fixed identifiers that read well in failures.
inline Uuid Id(int n) {
  // Room for the 36 characters of a UUID and the closing zero.
  char text[37];
  // The number is written in decimal, padded to the twelve digits of the last group: Id(2) ends in
  // 000000000002. It must not be negative, as a minus sign has no place in a UUID.
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return *Uuid::Parse(text);
}

}  // namespace kb::service::fake
