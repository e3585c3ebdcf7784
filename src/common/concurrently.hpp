// Two independent steps of one request run at once: each gets a context of
// its own whose cancellation follows the request's, so both statements are
// in flight together (and cancelled together when the client leaves).
#pragma once

#include <array>
#include <memory>
#include <tuple>
#include <type_traits>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "common/context.hpp"

namespace kb {

// first(Context) and second(Context) give the awaitables to run; the
// result holds both outcomes, each complete, in that order. Build the
// awaitables in plain (non-coroutine) callables: their arguments must be
// copied into the steps' own frames.
template <class First, class Second>
auto Concurrently(Context ctx, First first, Second second) -> boost::asio::awaitable<
    std::tuple<typename std::invoke_result_t<First&, Context>::value_type,
               typename std::invoke_result_t<Second&, Context>::value_type>> {
  using namespace boost::asio::experimental::awaitable_operators;
  // Shared with the request's slot handler, which may outlive this frame
  // only until the slot is cleared below.
  auto signals = std::make_shared<std::array<boost::asio::cancellation_signal, 2>>();
  boost::asio::cancellation_slot slot = ctx.Slot();
  if (slot.is_connected()) {
    slot.assign([signals](boost::asio::cancellation_type type) {
      (*signals)[0].emit(type);
      (*signals)[1].emit(type);
    });
  }
  auto a = first(ctx.Part((*signals)[0].slot()));
  auto b = second(ctx.Part((*signals)[1].slot()));
  auto both = co_await (std::move(a) && std::move(b));
  if (slot.is_connected()) slot.clear();
  co_return both;
}

}  // namespace kb
