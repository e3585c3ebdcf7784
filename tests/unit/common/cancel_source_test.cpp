// A request's cancellation as its emitter holds it: the contexts it makes
// tell an emission that reached no handler, and a reset starts the next
// request afresh.
#include "common/cancel_source.hpp"

#include <gtest/gtest.h>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <optional>

namespace kb {
namespace {

namespace asio = boost::asio;

TEST(CancelSource, ItsContextsTellAnEmissionThatNoHandlerHeard) {
  CancelSource source;
  const Context before = source.MakeContext();
  EXPECT_FALSE(before.Cancelled());

  source.Emit(asio::cancellation_type::terminal);
  // Made before or after the emission, the request's contexts tell it.
  EXPECT_TRUE(before.Cancelled());
  EXPECT_TRUE(source.MakeContext().Cancelled());
  EXPECT_TRUE(source.Cancelled());

  source.Reset();
  EXPECT_FALSE(before.Cancelled());
  EXPECT_FALSE(source.MakeContext().Cancelled());
}

// The handler installed at the time of the emission is called, and finds
// the request already marked cancelled.
TEST(CancelSource, EmitsToTheInstalledHandlerAfterMarking) {
  CancelSource source;
  const Context ctx = source.MakeContext();
  std::optional<asio::cancellation_type> heard;
  bool marked_when_heard = false;
  ctx.Slot().assign([&](asio::cancellation_type type) {
    heard = type;
    marked_when_heard = ctx.Cancelled();
  });
  source.Emit(asio::cancellation_type::terminal);
  ASSERT_TRUE(heard);
  EXPECT_EQ(*heard, asio::cancellation_type::terminal);
  EXPECT_TRUE(marked_when_heard);

  // A reset removes the handler: the next request's emission reaches nobody.
  source.Reset();
  heard.reset();
  source.Emit(asio::cancellation_type::terminal);
  EXPECT_FALSE(heard);
  EXPECT_TRUE(ctx.Cancelled());
}

TEST(CancelSource, AnEmissionOfNoCancellationMarksNothing) {
  CancelSource source;
  source.Emit(asio::cancellation_type::none);
  EXPECT_FALSE(source.MakeContext().Cancelled());
}

// Contexts not made by a source are cancelled only through their slot.
TEST(Context, MadeFromABareSlotOrInTheBackgroundNeverTellsAnEarlierEmission) {
  asio::cancellation_signal signal;
  const Context bare(signal.slot());
  signal.emit(asio::cancellation_type::terminal);
  EXPECT_FALSE(bare.Cancelled());
  EXPECT_TRUE(bare.Slot().is_connected());
  EXPECT_FALSE(Context::Background().Cancelled());
  EXPECT_FALSE(Context::Background().Slot().is_connected());
}

}  // namespace
}  // namespace kb
