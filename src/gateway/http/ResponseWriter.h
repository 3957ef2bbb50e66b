#pragma once

#include "gateway/http/HTTPVersion.h"
#include "gateway/http/RouteRequest.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <string>
#include <string_view>

namespace velmo::gateway {

// The head of one answer as it goes on the wire, with the body framing it announces.
struct EncodedHead {
    std::string bytes;        // status line, fields, blank line
    bool chunked = false;     // body parts go out as chunks, ended by the last chunk
    bool bodyAllowed = true;  // false for 1xx, 204 and 304
};

// Head of a complete answer: the handler's fields in order, then "Content-Length" (the body size)
// and "Connection" ("keep-alive" or "close"), each replacing any field of that name.
EncodedHead encodeCompleteHead(const HTTPStatus& status, const HeaderList& headers, std::size_t bodySize,
                               HTTPVersion version, bool keepAlive);

// Head of a stream answer: the handler's fields, then "Content-Type: text/event-stream",
// "Cache-Control: no-cache" and "Connection: close", each replacing any field of that name. Without a
// "Content-Length", HTTP/1.1 answers are chunked ("transfer-encoding: chunked" appended); HTTP/1.0
// answers run until the connection closes.
EncodedHead encodeStreamHead(const HTTPStatus& status, const HeaderList& headers, HTTPVersion version);

// Appends one body part as framed on the wire: as is, or as one chunk. An empty part appends
// nothing (an empty chunk would end the body).
void appendBodyPart(std::string& out, std::string_view part, bool chunked);

// The end of a chunked body.
inline constexpr std::string_view kLastChunk = "0\r\n\r\n";

// The answer to a request the decoder cannot parse; the connection closes after it.
inline constexpr std::string_view kBadRequestAnswer =
    "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

// How far the writing of one answer has got, kept for a connection that may write a probe of its
// own between the answer's writes (see ClientConnection). Touched only on the connection's strand.
struct AnswerProgress {
    bool begun = false;    // a byte of the answer may have gone out
    bool writing = false;  // a write is waiting for the connection to take the rest of its bytes
};

// Writes one answer on `socket` and returns when the last byte was accepted by the connection.
// A complete answer goes out as one gathered write of head and body (no body for a HEAD request
// or a status without one). A stream answer writes its head, runs the body routine with an
// SSEWriter over the socket (each send or flush is one body part) and, if the routine returns,
// writes any frames it left pending and ends the body; if the head cannot be written the routine
// never runs. Any failed write, and a failure of
// the routine, is thrown to the caller, which must close the connection. `progress`, when given,
// follows the writing.
boost::asio::awaitable<void> writeResponse(boost::asio::ip::tcp::socket& socket, RouteResult result,
                                           HTTPVersion version, bool keepAlive, bool headRequest,
                                           AnswerProgress* progress = nullptr);

}  // namespace velmo::gateway
