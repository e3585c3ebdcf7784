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
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/uuid.hpp"
#include "repository/history_repository.hpp"
#include "repository/item_repository.hpp"
#include "repository/location_repository.hpp"
#include "repository/operations_repository.hpp"
#include "repository/organization_repository.hpp"
#include "repository/user_repository.hpp"

namespace kb::service::fake {

// The store calls of one test in the order they were made, and the failures
// the test asks for by call name ("items.GetByID").
struct Journal {
  // One entry per call: the name, then a blank and the arguments, or just the name when there are
  // none. Since all fakes of a test write here, the list shows the order across stores too.
  std::vector<std::string> calls;
  // Keyed by the bare call name, so a failure applies to every call of that name, whatever its
  // arguments, until the journal goes away.
  std::map<std::string, Error> failures;

  // Notes the call; the failure set up for it, if any.
  const Error* Note(const std::string& name, const std::string& arguments) {
    // Noted before the failure is looked up, so a failing call appears in the list like any other.
    calls.push_back(arguments.empty() ? name : name + " " + arguments);
    // The pointer given back leads into the map. Adding other failures doesn't move it, and Answer
    // copies the error at once anyway.
    auto found = failures.find(name);
    return found == failures.end() ? nullptr : &found->second;
  }
  void FailOn(const std::string& name, std::string message) {
    // Assigning through the key means that a second request for the same call replaces the first
    // message.
    failures[name] = Error::Plain(std::move(message));
  }
};

inline std::string Show(const Uuid& id) { return id.ToString(); }

// The service loggers write whole lines to descriptor 2; while a capture
// lives, descriptor 2 is a temporary file read back by Lines().
class StderrCapture {
 public:
  // The order matters. Text still buffered in stderr is flushed first so that it goes to the old
  // target, then the old descriptor is saved, and only then does the file take its place. If the
  // file or the copy can't be made, descriptor 2 is left as it was.
  StderrCapture() {
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = ::dup(2);
    if (file_ != nullptr && saved_ >= 0) ::dup2(::fileno(file_), 2);
  }
  // Captures may be nested, but each puts back what it found, so they must end in the reverse
  // order of their start. Local variables and members do this by themselves.
  ~StderrCapture() { Restore(); }
  // A copy would hold the same file and saved descriptor, and both would then be closed twice.
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Each line without its time="..." prefix: `level=info msg="..."`.
  std::vector<std::string> Lines() {
    // Gives all lines since the capture began, not just the new ones. It can be called more than
    // once.
    std::vector<std::string> lines;
    // Without a temporary file nothing was caught, so the answer is empty and the comparison in
    // the test fails.
    if (file_ == nullptr) return lines;
    std::fflush(file_);
    // Goes back to the start and also clears the end-of-file mark left by an earlier call, which
    // would otherwise stop the reading at once.
    std::rewind(file_);
    std::string all;
    char chunk[4096];
    while (std::size_t got = std::fread(chunk, 1, sizeof chunk, file_)) all.append(chunk, got);
    std::size_t at = 0;
    while (at < all.size()) {
      std::size_t end = all.find('\n', at);
      // A last line without a newline is still taken. For "a\nb" the loop gives "a", then "b", and
      // at ends up past the end. For "a\n" it stops after "a", with no empty line added.
      if (end == std::string::npos) end = all.size();
      std::string line = all.substr(at, end - at);
      if (line.starts_with("time=\"")) {
        // The search starts at 6, just after the opening time=" and so inside the value. The
        // closing quote and the blank after it are removed too, which is the + 2 below. A line
        // with no such end is kept whole.
        const std::size_t close = line.find("\" ", 6);
        if (close != std::string::npos) line.erase(0, close + 2);
      }
      lines.push_back(std::move(line));
      at = end + 1;
    }
    // Descriptor 2 is a duplicate of the file's descriptor and shares its position, which the
    // rewind moved. Leaving it at the end makes later log lines follow the earlier ones instead of
    // overwriting them.
    std::fseek(file_, 0, SEEK_END);
    return lines;
  }

 private:
  void Restore() {
    if (saved_ >= 0) {
      ::dup2(saved_, 2);
      ::close(saved_);
      // Marks the descriptor as given back, so a second Restore would not close a number that may
      // belong to something else by then.
      saved_ = -1;
    }
    // Closed only after descriptor 2 points to its old target again. Closing a tmpfile also
    // deletes it.
    if (file_ != nullptr) {
      std::fclose(file_);
      file_ = nullptr;
    }
  }

  std::FILE* file_ = nullptr;
  int saved_ = -1;
};

// The log line as the capture gives it.
inline std::string Info(const std::string& message) { return "level=info msg=\"" + message + "\""; }
// The message goes in as it is, without any escaping, so the caller must pass text in the form it
// has in the log line.
inline std::string Failure(const std::string& message) {
  return "level=error msg=\"" + message + "\"";
}

// Runs one call of a service to its end on a context of its own.
template <class T>
T Await(boost::asio::awaitable<T> call) {
  // Declared first so that it outlives the future and the coroutine that runs on it.
  boost::asio::io_context io;
  // This only queues the call. Nothing in it runs until io.run() below, which works on the calling
  // thread and returns when no work is left.
  std::future<T> done = boost::asio::co_spawn(io, std::move(call), boost::asio::use_future);
  io.run();
  // The result is ready by now. If the coroutine threw, get() throws the same exception here, in
  // the test.
  return done.get();
}

template <class T>
using Awaitable = boost::asio::awaitable<Result<T>>;

// Notes a call and answers it: the failure set up for it, else the answer given.
template <class T>
Result<T> Answer(Journal& journal, const std::string& name, const std::string& arguments,
                 T answer) {
  // The failure wins over the answer, which is then dropped. The error is copied out of the
  // journal, so the result doesn't depend on the journal living on.
  if (const Error* failure = journal.Note(name, arguments)) return std::unexpected(*failure);
  return answer;
}
// The form for calls that answer nothing: the compiler picks it when the fourth argument is
// missing.
inline Result<void> Answer(Journal& journal, const std::string& name,
                           const std::string& arguments) {
  if (const Error* failure = journal.Note(name, arguments)) return std::unexpected(*failure);
  return {};
}

class FakeItems final : public repository::ItemRepository {
 public:
  explicit FakeItems(Journal& journal) : journal_(journal) {}
  models::Item stored;              // what GetByID answers
  models::List<models::Item> list;  // what the lists answer
  std::vector<models::Item> created, updated;

  // A Boost.Asio coroutine body starts only when it is awaited, and item is a reference, so the
  // caller's record must live until then.
  Awaitable<void> Create(Context, const models::Item& item) override {
    // Kept before the answer is worked out, so a record whose Create is set to fail is found here
    // as well.
    created.push_back(item);
    co_return Answer(journal_, "items.Create", Show(item.ID));
  }
  Awaitable<models::Item> GetByID(Context, Uuid id, Uuid org) override {
    // The ids are only written to the journal and never compared with the stored item. A test that
    // needs "not found" must ask for it with FailOn.
    co_return Answer(journal_, "items.GetByID", Show(id) + " " + Show(org), stored);
  }
  Awaitable<models::List<models::Item>> GetByOrganization(Context, Uuid org) override {
    co_return Answer(journal_, "items.GetByOrganization", Show(org), list);
  }
  Awaitable<void> Update(Context, const models::Item& item) override {
    updated.push_back(item);
    co_return Answer(journal_, "items.Update", Show(item.ID));
  }
  Awaitable<void> Delete(Context, Uuid id, Uuid org, models::Actor actor) override {
    co_return Answer(journal_, "items.Delete", Show(id) + " " + Show(org) + " by " + actor.Email);
  }
  Awaitable<models::List<models::Item>> Search(Context, Uuid org, std::string query,
                                               std::string category) override {
    // The brackets keep empty arguments visible: with no query and no category the line ends in
    // "[] []".
    co_return Answer(journal_, "items.Search", Show(org) + " [" + query + "] [" + category + "]",
                     list);
  }

 private:
  Journal& journal_;
};

// Holds only a reference to the journal, so the journal must outlive this fake and every call
// still running on it.
class FakeLocations final : public repository::LocationRepository {
 public:
  explicit FakeLocations(Journal& journal) : journal_(journal) {}
  models::StorageLocation stored;
  // Answers both GetByOrganization and GetChildren. It starts absent, which is not the same as an
  // empty list.
  models::List<models::StorageLocation> list;
  std::vector<models::StorageLocation> created, updated;

  Awaitable<void> Create(Context, const models::StorageLocation& location) override {
    // The journal line carries just the id. Tests that care about the other fields read them from
    // this copy.
    created.push_back(location);
    co_return Answer(journal_, "locations.Create", Show(location.ID));
  }
  Awaitable<models::StorageLocation> GetByID(Context, Uuid id, Uuid org) override {
    co_return Answer(journal_, "locations.GetByID", Show(id) + " " + Show(org), stored);
  }
  Awaitable<models::List<models::StorageLocation>> GetByOrganization(Context, Uuid org) override {
    co_return Answer(journal_, "locations.GetByOrganization", Show(org), list);
  }
  Awaitable<void> Update(Context, const models::StorageLocation& location) override {
    updated.push_back(location);
    co_return Answer(journal_, "locations.Update", Show(location.ID));
  }
  Awaitable<void> Delete(Context, Uuid id, Uuid org, models::Actor actor) override {
    co_return Answer(journal_, "locations.Delete",
                     Show(id) + " " + Show(org) + " by " + actor.Email);
  }
  Awaitable<models::List<models::StorageLocation>> GetChildren(Context, Uuid parent,
                                                               Uuid org) override {
    // The parent comes before the organization, in the order of the parameters, and a test's
    // expected line has to follow that.
    co_return Answer(journal_, "locations.GetChildren", Show(parent) + " " + Show(org), list);
  }

 private:
  Journal& journal_;
};

class FakePlacements final : public repository::OperationsRepository {
 public:
  explicit FakePlacements(Journal& journal) : journal_(journal) {}
  models::ItemPlacement stored;
  // Shared by GetByItem and GetByLocation, so only the journal tells which of the two was asked.
  models::List<models::ItemPlacement> list;
  // Given back whole for every search, whatever the window. The fake neither cuts the items to the
  // limit nor counts them.
  repository::SearchPage page;
  std::vector<models::ItemPlacement> placed;

  Awaitable<void> Delete(Context, Uuid id, Uuid org, models::Actor actor) override {
    co_return Answer(journal_, "placements.Delete",
                     Show(id) + " " + Show(org) + " by " + actor.Email);
  }
  Awaitable<models::ItemPlacement> GetByID(Context, Uuid id, Uuid org) override {
    co_return Answer(journal_, "placements.GetByID", Show(id) + " " + Show(org), stored);
  }
  Awaitable<models::List<models::ItemPlacement>> GetByItem(Context, Uuid item, Uuid org) override {
    co_return Answer(journal_, "placements.GetByItem", Show(item) + " " + Show(org), list);
  }
  Awaitable<models::List<models::ItemPlacement>> GetByLocation(Context, Uuid location,
                                                               Uuid org) override {
    co_return Answer(journal_, "placements.GetByLocation", Show(location) + " " + Show(org), list);
  }
  Awaitable<void> MoveItem(Context, Uuid placement, Uuid location, Uuid org,
                           models::Actor actor) override {
    co_return Answer(
        journal_, "placements.MoveItem",
        Show(placement) + " " + Show(location) + " " + Show(org) + " by " + actor.Email);
  }
  Awaitable<void> PlaceItem(Context, models::ItemPlacement placement,
                            models::Actor actor) override {
    // Keeps the full placement, including the id the service made, since the journal line below
    // shows only that id and the email.
    placed.push_back(placement);
    co_return Answer(journal_, "placements.PlaceItem", Show(placement.ID) + " by " + actor.Email);
  }
  Awaitable<repository::SearchPage> Search(Context, Uuid org, std::string query,
                                           std::string category, std::string address,
                                           repository::SearchWindow window) override {
    // Writes the limit and offset as plain numbers, so the tests can compare the exact window the
    // service worked out from page and size.
    co_return Answer(journal_, "placements.Search",
                     Show(org) + " [" + query + "] [" + category + "] [" + address + "] limit " +
                         std::to_string(window.limit) + " offset " + std::to_string(window.offset),
                     page);
  }
  Awaitable<void> UpdateQuantity(Context, Uuid id, std::int64_t quantity, Uuid org,
                                 models::Actor actor) override {
    // The new quantity stands between the placement and the organization, as in "<placement> 42
    // <org> by <email>".
    co_return Answer(
        journal_, "placements.UpdateQuantity",
        Show(id) + " " + std::to_string(quantity) + " " + Show(org) + " by " + actor.Email);
  }

 private:
  Journal& journal_;
};

class FakeHistory final : public repository::HistoryRepository {
 public:
  explicit FakeHistory(Journal& journal) : journal_(journal) {}
  repository::HistoryPage page;
  // One entry per call, in order. The filters are kept here because the journal line leaves them
  // out.
  std::vector<repository::HistoryFilters> asked;

  Awaitable<repository::HistoryPage> GetHistory(Context, Uuid org,
                                                repository::HistoryFilters filters,
                                                repository::SearchWindow window) override {
    // Comes before Answer, so a call that is set to fail still adds its entry and the indexes
    // match the calls made.
    asked.push_back(filters);
    co_return Answer(journal_, "history.GetHistory",
                     Show(org) + " limit " + std::to_string(window.limit) + " offset " +
                         std::to_string(window.offset),
                     page);
  }

 private:
  Journal& journal_;
};

// Fixed identifiers that read well in failures.
inline Uuid Id(int n) {
  // The text form of a UUID has 36 characters, and one more is needed for the ending null.
  char text[37];
  // The number is padded with zeros to twelve digits, so Id(7) gives
  // 00000000-0000-4000-8000-000000000007. A negative n would put a minus sign into the text, and
  // the line below dereferences the parsed value without a check, so n must not be negative.
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return *Uuid::Parse(text);
}

}  // namespace kb::service::fake
