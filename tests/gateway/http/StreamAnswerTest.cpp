// Stream answers: their framing, their frames gathered and written, and a routine that fails.
#include "gateway/http/HTTPServer.h"

#include "ServerHarness.h"

#include <boost/asio/awaitable.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velmo::gateway {
namespace {

namespace asio = boost::asio;
using namespace test;

// Builds the handler shared by the stream tests: a stream answer whose routine sends one JSON
// frame and one empty frame, then either throws or ends with an empty raw write and a raw done
// marker. The tests below show that the given Content-Type is replaced by text/event-stream after
// the other headers, while X-Id is kept.
HTTPServer::Handler streamHandler(bool failAfterTwoFrames) {
    return [failAfterTwoFrames](RouteRequest) -> asio::awaitable<RouteResult> {
        co_return RouteResult::stream(HTTPStatus::fromCode(200),
                                      {{"Content-Type", "application/json"}, {"X-Id", "7"}},
                                      [failAfterTwoFrames](SSEWriter& w) -> asio::awaitable<void> {
                                          // A sent frame is framed as "data: " plus the text plus
                                          // a blank line; here that is 15 bytes, so the chunk size
                                          // is f.
                                          co_await w.send(R"({"n":1})");
                                          // An empty frame still goes out as "data: \n\n", an
                                          // 8-byte chunk.
                                          co_await w.send("");
                                          if (failAfterTwoFrames) throw std::runtime_error("upstream broke");
                                          // The expected output has no chunk for this write, so an
                                          // empty raw write adds nothing to the body and sends no
                                          // chunk of size 0 that would end the body early.
                                          co_await w.writeRaw("");
                                          co_await w.writeRaw("data: [DONE]\n\n");
                                      });
    };
}

// The request is HTTP/1.1, where the connection would stay open by default, yet the answer says
// Connection: close and is chunked; the three chunk sizes are 15 (f), 8 and 14 (e) bytes, followed
// by the terminal 0 chunk.
TEST(HTTPServer, StreamAnswerIsChunkedOnHTTP11AndEndsTheConnection) {
    ServerRun run(streamHandler(false));
    RawClient client(run.port());
    client.send("POST /v1/chat/completions HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}");
    EXPECT_EQ(client.readUntilClose(),
              "HTTP/1.1 200 OK\r\nX-Id: 7\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
              "Connection: close\r\ntransfer-encoding: chunked\r\n\r\n"
              "f\r\ndata: {\"n\":1}\n\n\r\n"
              "8\r\ndata: \n\n\r\n"
              "e\r\ndata: [DONE]\n\n\r\n"
              "0\r\n\r\n");
}

// Gathered frames go out together as one body part, before whatever is written after them; frames
// a routine leaves gathered are written before the body ends.
TEST(HTTPServer, GatheredStreamFramesAreWrittenAsOneBodyPartInOrder) {
    ServerRun run([](RouteRequest) -> asio::awaitable<RouteResult> {
        co_return RouteResult::stream(HTTPStatus::fromCode(200), {},
                                      [](SSEWriter& w) -> asio::awaitable<void> {
                                          // Gathered frames stay pending until a flush, a send or
                                          // a raw write carries them out.
                                          w.sendBuffered("1");
                                          w.sendBuffered("22");
                                          // The two gathered frames go out together as one chunk
                                          // of 9 + 10 = 19 bytes, hex 13.
                                          co_await w.flush();
                                          co_await w.flush();  // nothing pending: no empty chunk
                                          w.sendBuffered("3");
                                          // The gathered 3 leaves with this frame as one chunk of
                                          // 9 + 9 = 18 bytes, hex 12.
                                          co_await w.send("4");
                                          w.sendBuffered("5");
                                          // The gathered 5 goes ahead of the raw marker in one
                                          // chunk: 9 + 14 = 23 bytes, hex 17.
                                          co_await w.writeRaw("data: [DONE]\n\n");
                                          // Left gathered when the routine returns, so it becomes
                                          // a last 9-byte chunk before the 0 chunk.
                                          w.sendBuffered("6");
                                      });
    });
    // Runs the same routine twice: HTTP/1.1 gets chunk framing, and HTTP/1.0 gets the same bytes
    // joined without framing, with the end of the body marked by the close.
    for (const auto& [request, body] : std::vector<std::pair<std::string, std::string>>{
             {"GET / HTTP/1.1\r\n\r\n",
              "transfer-encoding: chunked\r\n\r\n"
              "13\r\ndata: 1\n\ndata: 22\n\n\r\n"
              "12\r\ndata: 3\n\ndata: 4\n\n\r\n"
              "17\r\ndata: 5\n\ndata: [DONE]\n\n\r\n"
              "9\r\ndata: 6\n\n\r\n"
              "0\r\n\r\n"},
             {"GET / HTTP/1.0\r\n\r\n",
              "Connection: close\r\n\r\n"
              "data: 1\n\ndata: 22\n\ndata: 3\n\ndata: 4\n\ndata: 5\n\ndata: [DONE]\n\ndata: 6\n\n"}}) {
        RawClient client(run.port());
        client.send(request);
        const std::string answer = client.readUntilClose();
        // Only the tail is compared, so the check does not depend on the rest of the head.
        EXPECT_TRUE(answer.ends_with(body)) << answer;
    }
}

TEST(HTTPServer, StreamAnswerOnHTTP10RunsUntilClose) {
    ServerRun run(streamHandler(false));
    RawClient client(run.port());
    // The keep-alive that HTTP/1.0 asks for is refused: with no chunking, closing the connection
    // is the only way the body can end.
    client.send("POST / HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(client.readUntilClose(),
              "HTTP/1.0 200 OK\r\nX-Id: 7\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
              "Connection: close\r\n\r\n"
              "data: {\"n\":1}\n\ndata: \n\ndata: [DONE]\n\n");
}

// Answers larger than the socket buffers are taken by the kernel partly at once and the rest as a
// client that starts reading late drains them: every byte arrives once and in order, for a whole
// body (head and body cut at any point) and for stream frames.
TEST(HTTPServer, AnswersLargerThanTheSocketBuffersReachALateReaderWhole) {
    // 16 << 20 is 16777216 bytes, the Content-Length expected below; the repeating a to z pattern
    // makes lost, doubled or reordered bytes show up in the comparison.
    std::string body(16 << 20, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    std::vector<std::string> frames;
    // 64 frames of 64 KiB each, each starting with its own index so that frames out of order are
    // detected.
    for (int i = 0; i < 64; ++i) frames.push_back(std::to_string(i) + std::string(64 * 1024, 'x'));

    // The handler captures body and frames by reference; both are declared before run, so they
    // outlive the server.
    ServerRun run([&body, &frames](RouteRequest r) -> asio::awaitable<RouteResult> {
        if (r.uri == "/whole") co_return textAnswer(body);
        co_return RouteResult::stream(HTTPStatus::fromCode(200), {},
                                      [&frames](SSEWriter& w) -> asio::awaitable<void> {
                                          for (const auto& f : frames) co_await w.send(f);
                                      });
    });

    RawClient whole(run.port());
    whole.send("GET /whole HTTP/1.1\r\n\r\n");
    // The pause lets the server fill the kernel buffers before the client starts reading, so the
    // writes must wait and then resume as the client drains them.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // This answer is kept alive, so it is read as one response instead of waiting for the
    // connection to close.
    const std::string answer = whole.readResponse();
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 16777216\r\n"
        "Connection: keep-alive\r\n\r\n";
    EXPECT_EQ(answer.size(), head.size() + body.size());
    // The parts are compared with EXPECT_TRUE so that a failure does not make gtest print 16 MiB
    // of text.
    EXPECT_TRUE(answer.compare(0, head.size(), head) == 0 &&
                answer.compare(head.size(), body.size(), body) == 0);

    RawClient stream(run.port());
    stream.send("GET /stream HTTP/1.1\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string expected =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: "
        "close\r\n"
        "transfer-encoding: chunked\r\n\r\n";
    for (const auto& f : frames) {
        char size[16];
        // Each chunk holds the frame plus 8 bytes of framing ("data: " and the blank line); frame
        // 0 is 65537 bytes, so its size is 65545, hex 10009.
        std::snprintf(size, sizeof size, "%zx", f.size() + 8);
        expected += std::string(size) + "\r\ndata: " + f + "\n\n\r\n";
    }
    expected += "0\r\n\r\n";
    const std::string streamed = stream.readUntilClose();
    EXPECT_EQ(streamed.size(), expected.size());
    // As above, the size is checked with EXPECT_EQ and the content without printing it.
    EXPECT_TRUE(streamed == expected);
}

TEST(HTTPServer, FailingStreamRoutineLeavesTheBodyWithoutItsEnd) {
    ServerRun run(streamHandler(true));
    RawClient client(run.port());
    client.send("GET / HTTP/1.1\r\n\r\n");
    const std::string answer = client.readUntilClose();
    // After the throw the body stops after the second frame and has no 0 chunk, so a client can
    // tell the stream was cut short.
    EXPECT_TRUE(answer.ends_with("\r\n\r\nf\r\ndata: {\"n\":1}\n\n\r\n8\r\ndata: \n\n\r\n")) << answer;

    // The head travels with the first frames; a routine that fails before any still sends it.
    ServerRun early([](RouteRequest) -> asio::awaitable<RouteResult> {
        // The routine throws before it writes anything, yet the head must still reach the client.
        co_return RouteResult::stream(HTTPStatus::fromCode(200), {}, [](SSEWriter&) -> asio::awaitable<void> {
            throw std::runtime_error("upstream broke");
            // This co_return makes the lambda a coroutine; without it a body that only throws
            // could not return an awaitable.
            co_return;
        });
    });
    RawClient second(early.port());
    second.send("GET / HTTP/1.1\r\n\r\n");
    // Only the head arrives: no chunk and no terminal 0 chunk follow.
    EXPECT_EQ(second.readUntilClose(),
              "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
              "Connection: close\r\ntransfer-encoding: chunked\r\n\r\n");
}

}  // namespace
}  // namespace velmo::gateway
