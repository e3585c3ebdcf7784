// The search class's gate: the bound, arrival order, and a waiter that leaves.
#include "database/class_gate.hpp"

#include <gtest/gtest.h>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kb::database {
namespace {

namespace asio = boost::asio;

// One statement of the class: enters, notes the name, stays in until let go.
struct Entrant {
  explicit Entrant(std::string n) : name(std::move(n)) {}
  std::string name;
  asio::cancellation_signal leave;  // the client going away
  bool inside = false;
  bool canceled = false;
};

asio::awaitable<void> Enter(ClassGate& gate, Entrant& entrant, std::vector<std::string>& order,
                            std::size_t limit = static_cast<std::size_t>(-1)) {
  CancelWatch watch(entrant.leave.slot());
  auto entered = co_await gate.Enter(watch, limit);
  if (!entered) {
    entrant.canceled = entered.error().kind == ErrorKind::Canceled;
    co_return;
  }
  entrant.inside = true;
  order.push_back(entrant.name);
}

TEST(ClassGateTest, AdmitsUpToTheBoundThenInArrivalOrderSkippingThoseWhoLeft) {
  asio::io_context io;
  ClassGate gate(2);
  std::vector<std::string> order;
  std::vector<std::unique_ptr<Entrant>> entrants;
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    entrants.push_back(std::make_unique<Entrant>(name));
    asio::co_spawn(io, Enter(gate, *entrants.back(), order), asio::detached);
  }
  io.run_for(std::chrono::milliseconds(20));
  io.restart();
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));

  entrants[2]->leave.emit(asio::cancellation_type::terminal);  // "c" leaves while waiting
  io.run_for(std::chrono::milliseconds(20));
  io.restart();
  EXPECT_TRUE(entrants[2]->canceled);

  gate.Leave();  // "a" is done: "d" is next, not the departed "c"
  io.run_for(std::chrono::milliseconds(20));
  io.restart();
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "d"}));

  gate.Leave();
  gate.Leave();
  io.run_for(std::chrono::milliseconds(20));
  io.restart();
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "d", "e"}));
  gate.Leave();

  // Every place is free again: a newcomer goes straight in.
  Entrant late("f");
  asio::co_spawn(io, Enter(gate, late, order), asio::detached);
  io.run_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(late.inside);
  gate.Leave();
}


TEST(ClassGateTest, AWaiterWithALowerLimitWaitsForItAndKeepsItsTurn) {
  asio::io_context io;
  ClassGate gate(3);
  std::vector<std::string> order;
  Entrant a("a"), b("b"), c("c"), d("d");
  auto settle = [&io] {
    io.run_for(std::chrono::milliseconds(20));
    io.restart();
  };
  asio::co_spawn(io, Enter(gate, a, order), asio::detached);
  settle();
  // One place is held: "b" may enter only while none is, and "c", with room
  // under the bound, still does not overtake it.
  asio::co_spawn(io, Enter(gate, b, order, 1), asio::detached);
  asio::co_spawn(io, Enter(gate, c, order), asio::detached);
  settle();
  EXPECT_EQ(order, (std::vector<std::string>{"a"}));
  EXPECT_FALSE(gate.TryEnter());
  gate.Leave();  // "a" is done: "b", then "c" behind it
  settle();
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(gate.Held(), 2u);

  // A waiting head that leaves lets the ones behind it in.
  asio::co_spawn(io, Enter(gate, d, order, 1), asio::detached);
  Entrant e("e");
  asio::co_spawn(io, Enter(gate, e, order), asio::detached);
  settle();
  EXPECT_EQ(order.size(), 3u);
  d.leave.emit(asio::cancellation_type::terminal);
  settle();
  EXPECT_TRUE(d.canceled);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "e"}));
  gate.Leave();
  gate.Leave();
  gate.Leave();
  EXPECT_EQ(gate.Held(), 0u);
}
}  // namespace
}  // namespace kb::database
