// A request's cancellation as its emitter holds it: the signal whose slot the
// request's contexts carry, and a flag that outlasts the emission. Emitting
// reaches only the handler installed at that moment; whatever starts later
// for the same request reads the flag through its Context instead.
#pragma once

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_type.hpp>

#include "common/context.hpp"

namespace kb {

class CancelSource {
 public:
  CancelSource() = default;
  CancelSource(const CancelSource&) = delete;
  CancelSource& operator=(const CancelSource&) = delete;

  // Marks the request cancelled first, so the handler it reaches (and
  // anything that handler resumes) already sees it so.
  void Emit(boost::asio::cancellation_type type) {
    if (type != boost::asio::cancellation_type::none) cancelled_ = true;
    signal_.emit(type);
  }

  // The context of the current request; valid while this source lives.
  Context MakeContext() { return Context(signal_.slot(), &cancelled_); }

  bool Cancelled() const { return cancelled_; }

  // Ready for the next request: no handler, not cancelled.
  void Reset() {
    signal_.slot().clear();
    cancelled_ = false;
  }

 private:
  boost::asio::cancellation_signal signal_;
  bool cancelled_ = false;
};

}  // namespace kb
