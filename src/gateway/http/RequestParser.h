#pragma once

#include "gateway/http/HTTPVersion.h"
#include "gateway/http/RouteRequest.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace velmo::gateway {

// Largest request body kept: 32 MiB after transfer decoding.
inline constexpr std::size_t kMaxBodyBytes = 33'554'432;
// Largest request head (request line and header fields), and separately the largest trailer
// section of a chunked body. Past it the connection is answered 431 and closed.
inline constexpr std::size_t kMaxHeadBytes = 64 * 1024;

// The HTTP/1.1 request decoder of one connection (llhttp in strict mode). It parses one request at
// a time: `feed` stops at the end of each request so that bytes a client pipelines behind it are
// held until the answer has been written, then fed again.
class RequestParser {
public:
    enum class Status {
        needMore,      // every byte was taken; the request is not complete yet
        headComplete,  // with stopAfterHeads: the head of a request with a body was read; feed on
        complete,      // a whole request was read; `consumed` bytes belong to it
        badRequest,    // not a valid HTTP/1.1 request: answer 400 and close
        headTooLarge,  // head or trailers past kMaxHeadBytes: answer 431 and close
    };
    struct Step {
        Status status;
        std::size_t consumed;  // bytes of the input taken (meaningful for needMore and complete)
    };

    RequestParser();
    ~RequestParser();
    RequestParser(const RequestParser&) = delete;
    RequestParser& operator=(const RequestParser&) = delete;

    // Makes feed() stop with headComplete after the head of each request that has a body, before
    // any of that body is kept.
    void stopAfterHeads(bool on);

    // Parses `bytes` up to the end of the next request. After `complete`, read the request with the
    // accessors below before feeding the rest. After an error the parser accepts nothing more.
    Step feed(std::string_view bytes);

    // True while part of a request has been read but not its end (end of input here means the
    // client cut the request short).
    bool midRequest() const;
    // True while the head of a request has begun and is not complete.
    bool midHead() const;

    // The completed request (moved out: call once per request). The body is empty when it was too
    // large or discarded.
    RouteRequest takeRequest();
    // After headComplete: the request so far (method, target, fields; no body yet).
    const RouteRequest& head() const;
    // After headComplete: the announced body length (Content-Length), or nothing for a chunked body.
    std::optional<std::uint64_t> announcedLength() const;
    // After headComplete: an HTTP/1.1 request whose "Expect" field is "100-continue".
    bool expectsContinue() const;
    // Bytes of body kept so far for the current request.
    std::size_t bodySize() const;
    // Bytes of the current request's head read so far (its fields are kept with the request).
    std::size_t headSize() const;
    // The rest of the current body is read and dropped, and what was kept is freed.
    void discardBody();
    HTTPVersion version() const;
    // HTTP/1.1 keeps the connection unless "Connection: close"; HTTP/1.0 only with
    // "Connection: keep-alive". Always off after an upgrade or CONNECT request, whose following
    // bytes are not HTTP.
    bool keepAlive() const;
    // The body passed kMaxBodyBytes: it was read to its end and thrown away.
    bool bodyTooLarge() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace velmo::gateway
