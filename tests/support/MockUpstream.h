#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmo::test {

using namespace std::chrono_literals;

// One request the mock upstream received, exactly as sent.
struct MockRequest {
    std::string method;
    std::string target;                                        // path and query
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
    std::string body;

    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

// One scripted answer.
struct MockResponse {
    struct Piece {
        std::string bytes;
        std::chrono::milliseconds delay{0};  // waited before the piece is written
    };
    // What happens after the body pieces (and the generator) are written.
    enum class End {
        complete,  // the body ends normally; the connection stays open for the next request
        reset,     // the connection is aborted (TCP reset) with the body unfinished
        hold,      // nothing more is sent; the connection stays open until the client leaves
    };

    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<Piece> pieces;
    // Called with 0, 1, 2, ... after the pieces; each string is written at once, nothing ends.
    std::function<std::optional<std::string>(std::size_t)> generator;
    // Chunked transfer encoding instead of Content-Length (forced by a generator, reset and hold).
    bool chunked = false;
    End end = End::complete;

    // A whole JSON body with "Content-Type: application/json".
    static MockResponse json(int status, std::string body);
    // An event-stream body (chunked, "Content-Type: text/event-stream"), cut into pieces of
    // `pieceSize` bytes (0: one piece), each written after `delay`.
    static MockResponse sse(std::string body, std::size_t pieceSize = 0,
                            std::chrono::milliseconds delay = 0ms);
    // 429 with a Retry-After header (omitted when empty) and a JSON error body.
    static MockResponse rateLimited(std::string retryAfter = {});

    // Sets a header, replacing any of the same name.
    MockResponse& withHeader(std::string name, std::string value);
};

// A loopback HTTP/1.1 server on a free port that answers with scripted responses, one thread per
// connection (keep-alive supported), and records every request it got. A request that breaks a
// documented rule of the provider API its path names gets that API's refusal. Answers come from the
// queue in order; once the queue is empty from the handler; without a handler a 500 says that
// nothing was scripted. Start-up and shutdown are complete when the constructor and destructor
// return.
class MockUpstream {
public:
    using Handler = std::function<MockResponse(const MockRequest&)>;

    MockUpstream();
    ~MockUpstream();
    MockUpstream(const MockUpstream&) = delete;
    MockUpstream& operator=(const MockUpstream&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>", the value for the VELMO_UPSTREAM_<PROVIDER> overrides.
    std::string origin() const;

    void enqueue(MockResponse response);
    void setHandler(Handler handler);
    // Whether a request that the real provider API would refuse (see ProviderRules.h) is answered
    // with that provider's 400 instead of the scripted answer. On by default.
    void setEnforcesProviderRules(bool enforces);

    std::vector<MockRequest> requests() const;
    std::size_t requestCount() const;
    std::size_t connectionsAccepted() const;
    // Responses whose client went away before the body was complete (a scripted reset is not counted).
    std::size_t disconnectsMidResponse() const;

    // Wait (up to `timeout`) until the count reaches `n`; false when it did not. Safety nets for
    // tests, never timing assertions.
    bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout = 10s) const;
    bool waitForDisconnects(std::size_t n, std::chrono::milliseconds timeout = 10s) const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace velmo::test
