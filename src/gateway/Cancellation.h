#pragma once

#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/cancellation_type.hpp>

namespace velmo::gateway {

// Whether the coroutine that serves a request has been cancelled (the client went away or the
// server is stopping). Ask it with the state itself, never through a nested coroutine (co_await of
// a nested awaitable throws once the coroutine is cancelled):
//     if (wasCancelled(co_await boost::asio::this_coro::cancellation_state)) ...
inline bool wasCancelled(const boost::asio::cancellation_state& state) {
    return state.cancelled() != boost::asio::cancellation_type::none;
}

}  // namespace velmo::gateway
