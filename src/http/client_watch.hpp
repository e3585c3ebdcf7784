// The watch for a client that goes away while its request is handled: a
// readiness wait on the socket raced against the handler. End of stream or a
// socket error emits the request's cancellation (so a running database
// statement is cancelled); readable data is a pipelined request and ends the
// watch. The answer is still written afterwards: a client that only
// half-closed its side reads it.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <memory>

#include "common/cancel_source.hpp"

namespace kb::http {

struct ClientWatchState;

class ClientWatch {
 public:
  // Arms the wait once the handler has actually suspended: a posted check
  // finds a handler that answered at once already done, and a read wait,
  // which costs system calls, is never armed for it.
  // spare holds the state between the watches of one connection: it is used
  // again when no wait of an earlier watch still refers to it.
  ClientWatch(boost::asio::ip::tcp::socket& socket, CancelSource& request,
              std::shared_ptr<ClientWatchState>& spare);
  // Stops the wait; its completion, whenever it runs, then does nothing.
  ~ClientWatch();
  ClientWatch(const ClientWatch&) = delete;
  ClientWatch& operator=(const ClientWatch&) = delete;

  // Whether the client's side of the connection ended during the watch.
  bool ClientGone() const;

  using State = ClientWatchState;  // shared with the pending wait

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kb::http
