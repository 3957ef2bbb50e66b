#pragma once

#include <boost/asio/awaitable.hpp>

#include <string_view>

namespace velmo::providers {

// Writes server-sent events into one open stream answer. Made by the gateway's response writer
// for the life of one stream body routine and valid only while it runs. Each call completes when
// the connection has accepted the bytes (a slow client slows the caller down) and throws
// boost::system::system_error once the connection no longer accepts writes.
class SSEWriter {
public:
    virtual ~SSEWriter() = default;

    // One frame: "data: " + raw + "\n\n", written and flushed as one body part. `raw` must hold no
    // line feed (one compact JSON text per frame).
    virtual boost::asio::awaitable<void> send(std::string_view raw) = 0;

    // Bytes written unchanged as one body part (the relay's closing "data: [DONE]\n\n").
    virtual boost::asio::awaitable<void> writeRaw(std::string_view bytes) = 0;
};

}  // namespace velmo::providers
