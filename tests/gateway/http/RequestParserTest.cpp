/*
 * Tests RequestParser by feeding raw HTTP/1.x bytes to feed(), which returns a Step holding a
 * status and the bytes it took. Each test then reads the parsed RouteRequest with takeRequest(),
 * or the connection facts from keepAlive(), version(), midRequest() and bodyTooLarge(). Most cases
 * run the same wire through feedInPieces at several read sizes, so a result must not depend on
 * where the reads split. The cases cover head validation, pipelined requests, keep-alive rules and
 * the kMaxBodyBytes and kMaxHeadBytes caps, including a parser that stays failed after its head
 * overflows.
 */
#include "gateway/http/RequestParser.h"

#include <gtest/gtest.h>

#include <string>

namespace velmo::gateway {
namespace {

using Status = RequestParser::Status;

// Feeds `bytes` in pieces of `piece` bytes until the parser stops; returns the final step and the
// total bytes consumed.
RequestParser::Step feedInPieces(RequestParser& p, std::string_view bytes, std::size_t piece) {
    std::size_t offset = 0;
    for (;;) {
        // The last piece may be shorter than `piece`, since it is capped at the bytes still left
        // after `offset`.
        const std::size_t n = std::min(piece, bytes.size() - offset);
        const auto step = p.feed(bytes.substr(offset, n));
        // The offset moves by what the parser took, not by n. Bytes it left are offered again at
        // the start of the next piece, so a parser that stops short still sees them.
        offset += step.consumed;
        // The consumed count returned is the running total over all pieces, which is why callers
        // compare it with the whole wire size.
        if (step.status != Status::needMore) return {step.status, offset};
        if (offset == bytes.size()) return {Status::needMore, offset};
    }
}

TEST(RequestParser, ReadsTheSameRequestWhateverTheReadBoundaries) {
    const std::string wire =
        "POST /v1/chat/completions?x=%2F HTTP/1.1\r\n"
        "Host: localhost\r\n"
        "X-Empty:\r\n"
        "authorization:  Bearer abc \t\r\n"
        "Transfer-Encoding: chunked\r\n"
        "\r\n"
        "5\r\nhello\r\n"
        "7;ext=1\r\n, world\r\n"
        "0\r\n"
        "\r\n";
    // The whole wire, then reads of 1, 3 and 17 bytes, so read boundaries fall inside CRLFs,
    // chunk-size lines and the chunk extension.
    for (const std::size_t piece : {wire.size(), std::size_t{1}, std::size_t{3}, std::size_t{17}}) {
        RequestParser p;
        const auto step = feedInPieces(p, wire, piece);
        ASSERT_EQ(step.status, Status::complete) << "piece " << piece;
        EXPECT_EQ(step.consumed, wire.size());
        EXPECT_FALSE(p.midRequest());
        const RouteRequest r = p.takeRequest();
        EXPECT_EQ(r.method, HTTPMethod::Kind::POST);
        EXPECT_EQ(r.uri, "/v1/chat/completions?x=%2F");
        // Names keep their case as sent, an empty value is kept, and the spaces and tab around "
        // Bearer abc \t" are trimmed to "Bearer abc".
        const HeaderList expected = {{"Host", "localhost"},
                                     {"X-Empty", ""},
                                     {"authorization", "Bearer abc"},
                                     {"Transfer-Encoding", "chunked"}};
        EXPECT_EQ(r.headers, expected) << "piece " << piece;
        // The chunk sizes are hex: 5 bytes "hello" plus 7 bytes ", world" make the 12-byte body,
        // and the ";ext=1" extension adds nothing to it.
        EXPECT_EQ(r.body, "hello, world");
        // HTTP/1.1 without "Connection: close" keeps the connection.
        EXPECT_TRUE(p.keepAlive());
    }
}

TEST(RequestParser, RefusesHeadsThatPeersCouldReadDifferently) {
    // A missing or unknown version, a folded field value (obs-fold), and a second copy of a field
    // that says who the request is for, where it comes from or whose credentials it carries. The
    // fields that may repeat, and values split over reads, are still taken.
    const struct {
        std::string wire;
        Status status;
    } cases[] = {
        {"GET /\r\n\r\n", Status::badRequest},
        {"GET / HTTP/0.9\r\n\r\n", Status::badRequest},
        {"GET / HTTP/1.2\r\n\r\n", Status::badRequest},
        {"GET / HTTP/2.0\r\n\r\n", Status::badRequest},
        {"GET / HTTP/1.1\r\nX-A: one\r\n two\r\n\r\n", Status::badRequest},
        {"GET / HTTP/1.1\r\nX-A: one\r\n\ttwo\r\nHost: h\r\n\r\n", Status::badRequest},
        {"POST / HTTP/1.1\r\nContent-Length: 1\r\n 2\r\n\r\nx", Status::badRequest},
        {"GET / HTTP/1.1\r\nHost: a\r\nX: 1\r\nhost: a\r\n\r\n", Status::badRequest},
        {"GET / HTTP/1.1\r\nOrigin: http://a\r\nORIGIN: http://b\r\n\r\n", Status::badRequest},
        {"GET / HTTP/1.1\r\nAuthorization: Bearer a\r\nAuthorization: Bearer b\r\n\r\n", Status::badRequest},
        {"GET / HTTP/1.0\r\n\r\n", Status::complete},
        {"GET / HTTP/1.1\r\nX-A: one\r\nX-A: two\r\nAccept: a\r\naccept: b\r\n\r\n", Status::complete},
        {"GET / HTTP/1.1\r\nX-Empty:\r\nX-Spaces:   \r\nHost: h\r\n\r\n", Status::complete},
    };
    for (const auto& c : cases) {
        // Each case is fed whole and byte by byte, so a fold or duplicate that spans reads is
        // refused the same way as one that arrives in a single read.
        for (const std::size_t piece : {c.wire.size(), std::size_t{1}}) {
            RequestParser p;
            EXPECT_EQ(feedInPieces(p, c.wire, piece).status, c.status)
                << testing::PrintToString(c.wire) << " piece " << piece;
        }
    }
}

TEST(RequestParser, StopsAtTheEndOfEachPipelinedRequest) {
    const std::string first = "POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc";
    const std::string second = "GET /b HTTP/1.1\r\n\r\n";
    const std::string wire = first + second;
    RequestParser p;
    auto step = p.feed(wire);
    ASSERT_EQ(step.status, Status::complete);
    // The parser stops at the end of the first request and takes no byte of the second, so the
    // caller has to offer the rest again itself.
    EXPECT_EQ(step.consumed, first.size());
    EXPECT_EQ(p.takeRequest().body, "abc");

    // The same parser is fed again after takeRequest, so it must start a fresh request there.
    step = p.feed(std::string_view(wire).substr(first.size()));
    ASSERT_EQ(step.status, Status::complete);
    EXPECT_EQ(step.consumed, second.size());
    EXPECT_EQ(p.takeRequest().uri, "/b");
}

TEST(RequestParser, KeepAliveFollowsVersionAndConnectionField) {
    const struct {
        const char* head;
        bool keepAlive;
        HTTPVersion version;
    } cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", true, {1, 1}},
        {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false, {1, 1}},
        {"GET / HTTP/1.1\r\nConnection: Close\r\n\r\n", false, {1, 1}},
        {"GET / HTTP/1.0\r\n\r\n", false, {1, 0}},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true, {1, 0}},
        // After an upgrade request the bytes that follow are not HTTP: never kept.
        {"GET / HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n", false, {1, 1}},
    };
    for (const auto& c : cases) {
        RequestParser p;
        // With no Content-Length and no Transfer-Encoding the head alone completes the request.
        ASSERT_EQ(p.feed(c.head).status, Status::complete) << c.head;
        EXPECT_EQ(p.keepAlive(), c.keepAlive) << c.head;
        EXPECT_EQ(p.version(), c.version) << c.head;
    }
}

TEST(RequestParser, BodyLimitCountsDecodedBytesAndKeepsNothingPastIt) {
    // A body of exactly kMaxBodyBytes is the largest that is still kept.
    const std::string exact(kMaxBodyBytes, 'a');
    {
        RequestParser p;
        const std::string wire =
            "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(exact.size()) + "\r\n\r\n" + exact;
        // 64 KiB reads keep the number of feed calls small for the large body.
        ASSERT_EQ(feedInPieces(p, wire, 65536).status, Status::complete);
        EXPECT_FALSE(p.bodyTooLarge());
        EXPECT_EQ(p.takeRequest().body.size(), kMaxBodyBytes);
    }
    {
        // Chunked: the chunk-size lines do not count, the data bytes do (limit + 1 in two chunks).
        RequestParser p;
        std::string wire = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
        // The two chunks carry half and half + 1 data bytes; for example a limit of 10 gives
        // chunks of 5 and 6 bytes, 11 in all, while the hex size lines add bytes that are not
        // counted.
        const std::size_t half = kMaxBodyBytes / 2;
        char size[32];
        // %zx writes the chunk size in hex with its CRLF, as the chunked framing needs.
        std::snprintf(size, sizeof size, "%zx\r\n", half);
        wire += size + std::string(half, 'b') + "\r\n";
        std::snprintf(size, sizeof size, "%zx\r\n", half + 1);
        wire += size + std::string(half + 1, 'c') + "\r\n0\r\n\r\n";
        ASSERT_EQ(feedInPieces(p, wire, 65536).status, Status::complete);
        EXPECT_TRUE(p.bodyTooLarge());
        // The status is still complete, so the request is read to its end, but bodyTooLarge
        // reports the overflow and no body bytes are kept.
        EXPECT_TRUE(p.takeRequest().body.empty());
    }
}

TEST(RequestParser, HeadAndTrailersAreCapped) {
    const std::string name = "X-Pad: ";
    auto headOfSize = [&](std::size_t total) {
        const std::string start = "GET / HTTP/1.1\r\n";
        const std::string end = "\r\n\r\n";
        // The pad makes the head exactly `total` bytes: with 16 bytes of request line, 7 of
        // "X-Pad: " and 4 of CRLFs, a total of 100 gives 73 'p's.
        return start + name + std::string(total - start.size() - name.size() - end.size(), 'p') + end;
    };
    {
        RequestParser p;  // just under the cap, fed in small reads
        // Reads of 1000 bytes make the head arrive over many feeds, so its size must be counted
        // across reads.
        EXPECT_EQ(feedInPieces(p, headOfSize(kMaxHeadBytes - 8), 1000).status, Status::complete);
    }
    {
        RequestParser p;
        EXPECT_EQ(feedInPieces(p, headOfSize(kMaxHeadBytes + 100), 1000).status, Status::headTooLarge);
        // After headTooLarge the parser keeps answering headTooLarge, even for a valid request.
        EXPECT_EQ(p.feed("GET / HTTP/1.1\r\n\r\n").status, Status::headTooLarge);  // stays failed
    }
    {
        RequestParser p;
        std::string wire = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n";
        // 2000 trailer lines of about 55 bytes each, more than 100 KB, follow the last chunk and
        // are counted against the same head cap.
        for (int i = 0; i < 2000; ++i)
            wire += "X-Trailer-" + std::to_string(i) + ": " + std::string(40, 't') + "\r\n";
        wire += "\r\n";
        EXPECT_EQ(feedInPieces(p, wire, 4096).status, Status::headTooLarge);
    }
}

TEST(RequestParser, ReportsARequestInProgress) {
    RequestParser p;
    EXPECT_FALSE(p.midRequest());
    // Only 3 of the 10 body bytes have arrived, so the request is still in progress.
    EXPECT_EQ(p.feed("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc").status, Status::needMore);
    EXPECT_TRUE(p.midRequest());
    // The remaining 7 bytes complete the body.
    EXPECT_EQ(p.feed("defghij").status, Status::complete);
    EXPECT_FALSE(p.midRequest());
}

}  // namespace
}  // namespace velmo::gateway
