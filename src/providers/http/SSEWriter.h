#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <string_view>

namespace velmo::providers {

// Writes server-sent events into one open stream answer (here with RouteResult, whose stream body
// takes it). Made by the gateway's response writer for the life of one stream body routine and
// valid only while it runs. Each awaitable call
// completes when the connection has accepted the bytes (a slow client slows the caller down) and
// throws boost::system::system_error once the connection no longer accepts writes.
//
// Frames can be written at once (send) or gathered (sendBuffered) and written together by flush(),
// so a burst of events costs one write instead of one per frame. Frames always reach the wire in
// the order they were given: send() and writeRaw() write any gathered frames first. Gathered frames
// the routine leaves unflushed are written when it returns normally.
class SSEWriter {
public:
    virtual ~SSEWriter() = default;

    // One frame: "data: " + raw + "\n\n", written and flushed as one body part (together with any
    // gathered frames before it). `raw` must hold no line feed (one compact JSON text per frame).
    virtual boost::asio::awaitable<void> send(std::string_view raw) = 0;

    // Bytes written unchanged as one body part, after any gathered frames (the relay's closing
    // "data: [DONE]\n\n").
    virtual boost::asio::awaitable<void> writeRaw(std::string_view bytes) = 0;

    // Appends the frame "data: " + raw + "\n\n" to the pending frames without writing anything.
    // The caller bounds the pending size (see pendingBytes) and flushes before it waits.
    virtual void sendBuffered(std::string_view raw) = 0;

    // Writes every pending frame as one body part and completes when the connection took it;
    // nothing is written when no frame is pending.
    virtual boost::asio::awaitable<void> flush() = 0;

    // Bytes of the frames gathered and not yet written.
    virtual std::size_t pendingBytes() const = 0;
};

}  // namespace velmo::providers
