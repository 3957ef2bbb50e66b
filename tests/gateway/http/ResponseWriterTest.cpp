/*
 * Tests the head and body encoding: encodeCompleteHead writes the status line, then the handler's
 * fields in order, then its own Content-Length and Connection; encodeStreamHead writes a
 * server-sent-events head; appendBodyPart writes body bytes either raw or as one chunk. Each case
 * compares exact bytes, so field order and case are part of what is checked.
 */
#include "gateway/http/ResponseWriter.h"

#include <gtest/gtest.h>

namespace velmo::gateway {
namespace {

TEST(ResponseWriter, CompleteHeadSetsLengthAndConnectionAfterTheHandlersFields) {
    // Each case gives the handler's status and fields, the body size and the connection facts, and
    // the exact head expected. The handler's Content-Length, Connection and Transfer-Encoding are
    // dropped. A field with CR or LF in its name or value is left out. A 204 gets no
    // Content-Length and reports bodyAllowed false. An unknown code keeps the space before an
    // empty reason.
    const struct {
        const char* name;
        HTTPStatus status;
        HeaderList headers;
        std::size_t bodySize;
        HTTPVersion version;
        bool keepAlive;
        const char* head;
        bool bodyAllowed;
    } cases[] = {
        {"handler length and connection replaced",
         HTTPStatus::fromCode(200),
         {{"content-length", "99"}, {"X-A", "1"}, {"Connection", "keep-alive"}, {"X-B", "2"}},
         5,
         {1, 1},
         false,
         "HTTP/1.1 200 OK\r\nX-A: 1\r\nX-B: 2\r\nContent-Length: 5\r\nConnection: close\r\n\r\n",
         true},
        {"empty body keep-alive",
         HTTPStatus::fromCode(404),
         {{"Content-Type", "application/json"}},
         0,
         {1, 1},
         true,
         "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 0\r\nConnection: "
         "keep-alive\r\n\r\n",
         true},
        {"http/1.0 status line",
         HTTPStatus::fromCode(200),
         {},
         2,
         {1, 0},
         false,
         "HTTP/1.0 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n",
         true},
        {"transfer-encoding dropped",
         HTTPStatus::fromCode(200),
         {{"Transfer-Encoding", "chunked"}},
         1,
         {1, 1},
         true,
         "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nConnection: keep-alive\r\n\r\n",
         true},
        {"204 has no length",
         HTTPStatus::fromCode(204),
         {{"Access-Control-Allow-Origin", "*"}},
         0,
         {1, 1},
         true,
         "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\nConnection: keep-alive\r\n\r\n",
         false},
        {"unknown code keeps an empty reason",
         HTTPStatus::fromCode(599),
         {},
         0,
         {1, 1},
         true,
         "HTTP/1.1 599 \r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n",
         true},
        {"fields that would split the head are not sent",
         HTTPStatus::fromCode(200),
         {{"X-Bad", "a\r\nSet-Cookie: x=1"}, {"X\nBad", "b"}, {"X-Good", "c"}},
         0,
         {1, 1},
         true,
         "HTTP/1.1 200 OK\r\nX-Good: c\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n",
         true},
    };
    for (const auto& c : cases) {
        // A complete head is never chunked, whatever the handler's fields say.
        const EncodedHead head = encodeCompleteHead(c.status, c.headers, c.bodySize, c.version, c.keepAlive);
        EXPECT_EQ(head.bytes, c.head) << c.name;
        EXPECT_FALSE(head.chunked) << c.name;
        EXPECT_EQ(head.bodyAllowed, c.bodyAllowed) << c.name;
    }
}

TEST(ResponseWriter, StreamHeadIsEventStreamAndChunkedOnlyOnHTTP11) {
    const HeaderList handler = {
        {"Content-Type", "application/json"}, {"X-Request", "7"}, {"cache-control", "max-age=9"}};
    // The handler's Content-Type and cache-control are replaced by text/event-stream and no-cache,
    // which are written after the handler's remaining fields. Connection is close in both heads
    // shown.
    const EncodedHead h11 = encodeStreamHead(HTTPStatus::fromCode(200), handler, {1, 1});
    EXPECT_EQ(
        h11.bytes,
        "HTTP/1.1 200 OK\r\nX-Request: 7\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
        "Connection: close\r\ntransfer-encoding: chunked\r\n\r\n");
    EXPECT_TRUE(h11.chunked);

    const EncodedHead h10 = encodeStreamHead(HTTPStatus::fromCode(200), handler, {1, 0});
    EXPECT_EQ(
        h10.bytes,
        "HTTP/1.0 200 OK\r\nX-Request: 7\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
        "Connection: close\r\n\r\n");
    // HTTP/1.0 has no chunked coding, so the stream body goes out raw and its end is the close of
    // the connection.
    EXPECT_FALSE(h10.chunked);
}

TEST(ResponseWriter, BodyPartsAreFramedAsChunksAndEmptyPartsAreSkipped) {
    std::string out;
    // 26 bytes is 1a in hex.
    appendBodyPart(out, std::string(26, 'z'), true);
    EXPECT_EQ(out, "1a\r\n" + std::string(26, 'z') + "\r\n");
    out.clear();
    // Empty parts write nothing, chunked or not; a zero-size chunk would be the chunked end
    // marker.
    appendBodyPart(out, "", true);
    appendBodyPart(out, "", false);
    EXPECT_EQ(out, "");
    appendBodyPart(out, "raw", false);
    EXPECT_EQ(out, "raw");
}

}  // namespace
}  // namespace velmo::gateway
