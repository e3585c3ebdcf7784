// Every location and item endpoint reads the caller's identity before anything
// else: without one it answers 401 even when the path id and the body are bad,
// and its service is never called.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <functional>
#include <string>

#include "api/handlers/item_handler.hpp"
#include "api/handlers/location_handler.hpp"
#include "http/request_access.hpp"

namespace kb::handlers {
namespace {

using boost::asio::awaitable;

// Runs the handlers' endpoints one by one on a request that has no identity, a malformed id and a
// broken body, and expects the same 401 from each. The stub services send their calls through
// Called, which adds to this counter and fails, so a count of zero shows that the handler stopped
// before its service. Bind turns methods of two handler classes into one Endpoint type, which lets
// a single table and loop cover them. The counter is shared by both stubs and has to be reset
// before each case.
int serviceCalls = 0;

// This is a coroutine that starts when awaited, so the counter rises once a handler awaits the
// service's result, not when it merely calls the stub. One template serves both the record results
// and Result<void>, as a failure needs no value of type T.
template <class T>
awaitable<Result<T>> Called() {
  ++serviceCalls;
  co_return Fail("not expected");
}

// The overrides are plain functions that hand on the awaitable from Called. An override added here
// has to do the same, or the test's count would miss calls to it.
struct LocationServiceStub final : service::LocationService {
  awaitable<Result<models::StorageLocation>> CreateLocation(
      Context, Uuid, models::CreateLocationRequest) override {
    return Called<models::StorageLocation>();
  }
  awaitable<Result<models::StorageLocation>> GetLocation(Context, Uuid, Uuid) override {
    return Called<models::StorageLocation>();
  }
  awaitable<Result<models::Part<models::StorageLocation, models::NameKey>>> GetLocations(
      Context, Uuid, std::optional<models::NameKey>, std::int64_t) override {
    return Called<models::Part<models::StorageLocation, models::NameKey>>();
  }
  awaitable<Result<models::StorageLocation>> UpdateLocation(
      Context, Uuid, Uuid, models::CreateLocationRequest) override {
    return Called<models::StorageLocation>();
  }
  awaitable<Result<void>> DeleteLocation(Context, Uuid, Uuid, models::Actor) override { return Called<void>(); }
  awaitable<Result<models::CheckedWrite<models::StorageLocation>>> UpdateLocationIf(
      Context, Uuid, Uuid, models::CreateLocationRequest,
      models::RecordCheck<models::StorageLocation>) override {
    return Called<models::CheckedWrite<models::StorageLocation>>();
  }
  awaitable<Result<models::CheckedWrite<models::StorageLocation>>> DeleteLocationIf(
      Context, Uuid, Uuid, models::RecordCheck<models::StorageLocation>, models::Actor) override {
    return Called<models::CheckedWrite<models::StorageLocation>>();
  }
  awaitable<Result<models::List<models::StorageLocation>>> GetChildren(Context, Uuid,
                                                                       Uuid) override {
    return Called<models::List<models::StorageLocation>>();
  }
};

// Works like the location stub and adds to the same counter.
struct ItemServiceStub final : service::ItemService {
  awaitable<Result<models::Item>> CreateItem(Context, Uuid, models::CreateItemRequest) override {
    return Called<models::Item>();
  }
  awaitable<Result<models::Item>> GetItem(Context, Uuid, Uuid) override {
    return Called<models::Item>();
  }
  awaitable<Result<models::Part<models::Item, models::NameKey>>> GetItems(
      Context, Uuid, std::optional<models::NameKey>, std::int64_t) override {
    return Called<models::Part<models::Item, models::NameKey>>();
  }
  awaitable<Result<models::Item>> UpdateItem(Context, Uuid, Uuid,
                                             models::CreateItemRequest) override {
    return Called<models::Item>();
  }
  awaitable<Result<void>> DeleteItem(Context, Uuid, Uuid, models::Actor) override { return Called<void>(); }
  awaitable<Result<models::CheckedWrite<models::Item>>> UpdateItemIf(
      Context, Uuid, Uuid, models::CreateItemRequest, models::RecordCheck<models::Item>) override {
    return Called<models::CheckedWrite<models::Item>>();
  }
  awaitable<Result<models::CheckedWrite<models::Item>>> DeleteItemIf(
      Context, Uuid, Uuid, models::RecordCheck<models::Item>, models::Actor) override {
    return Called<models::CheckedWrite<models::Item>>();
  }
  awaitable<Result<models::Part<models::Item, models::NameKey>>> SearchItems(
      Context, Uuid, std::string, std::string, std::optional<models::NameKey>,
      std::int64_t) override {
    return Called<models::Part<models::Item, models::NameKey>>();
  }
};

using Endpoint = std::function<awaitable<void>(http::Request&, http::Response&)>;

// Handler is deduced from both arguments, so the pointer and the method must belong to the same
// class. The returned Endpoint holds its own shared_ptr and keeps the handler alive while the
// table exists.
template <class Handler>
Endpoint Bind(std::shared_ptr<Handler> handler,
              awaitable<void> (Handler::*method)(http::Request&, http::Response&)) {
  return [handler, method](http::Request& req, http::Response& res) {
    // The request and response pass through by reference, so the caller must keep both alive until
    // the returned awaitable has finished.
    return ((*handler).*method)(req, res);
  };
}

TEST(ProtectedHandlers, AnswerUnauthorizedFirstWithoutAnIdentity) {
  auto locations = NewLocationHandler(std::make_shared<LocationServiceStub>());
  auto items = NewItemHandler(std::make_shared<ItemServiceStub>());
  // The table is filled by hand, so a new endpoint is tested only after a row is added for it.
  const struct {
    std::string name;
    Endpoint endpoint;
  } cases[] = {
      {"GetLocations", Bind(locations, &LocationHandler::GetLocations)},
      {"ExportLocations", Bind(locations, &LocationHandler::ExportLocations)},
      {"CreateLocation", Bind(locations, &LocationHandler::CreateLocation)},
      {"GetLocation", Bind(locations, &LocationHandler::GetLocation)},
      {"UpdateLocation", Bind(locations, &LocationHandler::UpdateLocation)},
      {"DeleteLocation", Bind(locations, &LocationHandler::DeleteLocation)},
      {"GetChildren", Bind(locations, &LocationHandler::GetChildren)},
      {"GetItems", Bind(items, &ItemHandler::GetItems)},
      {"ExportItems", Bind(items, &ItemHandler::ExportItems)},
      {"CreateItem", Bind(items, &ItemHandler::CreateItem)},
      {"GetItem", Bind(items, &ItemHandler::GetItem)},
      {"UpdateItem", Bind(items, &ItemHandler::UpdateItem)},
      {"DeleteItem", Bind(items, &ItemHandler::DeleteItem)},
      {"SearchItems", Bind(items, &ItemHandler::SearchItems)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the reset, one handler that reached its service would make the later cases fail too.
    serviceCalls = 0;
    http::Request request;
    // Both inputs are bad on purpose: a handler that parsed the id or the body before looking for
    // the identity could answer with a different error, and the checks below would show it.
    // Endpoints that take no id or body get them as well, which keeps the loop uniform.
    http::RequestAccess::Params(request) = {{"id", "not-a-uuid"}};
    http::RequestAccess::SetBody(request, "{broken");
    http::Response response;
    // A context that has run out of work is stopped and would need a restart, so each case gets a
    // new one.
    boost::asio::io_context io;
    // This only queues the coroutine; it runs inside io.run() on this thread.
    auto done = boost::asio::co_spawn(io, c.endpoint(request, response), boost::asio::use_future);
    io.run();
    // Must come after run(), since waiting earlier would block the very thread that has to do the
    // work. It also rethrows an exception that escaped the handler, which then fails the test.
    done.get();
    EXPECT_EQ(response.status, 401u);
    EXPECT_EQ(response.content_type, http::kJsonContentType);
    EXPECT_EQ(response.body, R"({"error":"Unauthorized"})");
    EXPECT_EQ(serviceCalls, 0);
  }
}

}  // namespace
}  // namespace kb::handlers
