// A fast stand-in for the upstream providers, for the benchmarks only.
//
// Listens on 127.0.0.1 (port from --port, default 0 = chosen by the OS), prints
// "mock upstream listening on 127.0.0.1:<port>" once ready, and serves HTTP/1.1 with keep-alive on
// a pool of threads (--threads, default 4):
//   POST .../chat/completions  a fixed OpenAI "chat.completion" (Content-Length body)
//   POST .../messages          with "stream": true in the body, an Anthropic Messages event stream
//                              (chunked) of N text deltas written as fast as the socket takes them;
//                              without it, a fixed Messages response
//   GET  /health               "ok"
// The stream length N and the hold flag come from the query ("?chunks=N", "?hold=1"), the headers
// ("x-mock-chunks", "x-mock-hold") or, since a gateway forwards neither, from markers in the body
// text ("mock-chunks=N", "mock-hold"). A held stream sends its first events and then stays open,
// sending nothing more, until the client goes away.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Largest header block readRequest will wait for; past it, the connection is dropped.
constexpr std::size_t kMaxHead = 64 * 1024;
// Largest request body accepted, whether given by Content-Length or by the sum of chunk sizes.
constexpr std::size_t kMaxBody = 64 * 1024 * 1024;
constexpr std::int64_t kDefaultChunks = 10;
// Upper bound on any requested stream length; negative requests clamp to 0.
constexpr std::int64_t kMaxChunks = 10'000'000;
// Delta events are gathered into payloads of at least this many bytes, each sent as one HTTP chunk
// in one write.
constexpr std::size_t kBatchBytes = 64 * 1024;

struct Request {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool keepAlive = true;

    // Case-insensitive name match; the first header of that name wins, and its value is already
    // trimmed.
    std::optional<std::string_view> header(std::string_view name) const {
        for (const auto& [k, v] : headers) {
            if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) ==
                           std::tolower(static_cast<unsigned char>(b));
                }))
                return std::string_view(v);
        }
        return std::nullopt;
    }
    // The target without its query; the whole target when there is no '?'.
    std::string_view path() const {
        auto q = target.find('?');
        return std::string_view(target).substr(0, q);
    }
    // Value of the first query parameter with that name, e.g. "?chunks=5&hold=1" gives "1" for
    // hold. A bare name without '=' gives an empty value. Nothing is percent-decoded.
    std::optional<std::string_view> query(std::string_view name) const {
        auto q = target.find('?');
        if (q == std::string::npos) return std::nullopt;
        std::string_view rest = std::string_view(target).substr(q + 1);
        while (!rest.empty()) {
            auto amp = rest.find('&');
            std::string_view pair = rest.substr(0, amp);
            auto eq = pair.find('=');
            if (pair.substr(0, eq) == name) return eq == std::string_view::npos ? "" : pair.substr(eq + 1);
            if (amp == std::string_view::npos) break;
            rest.remove_prefix(amp + 1);
        }
        return std::nullopt;
    }
};

// Parses a leading signed decimal number and ignores what follows, so "250\"}" gives 250; it fails
// only when no number starts the text.
std::optional<std::int64_t> toInt(std::string_view s) {
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p == s.data()) return std::nullopt;
    return v;
}

// The first source that parses wins, in this order: query, header, body marker. An unparsable
// query value falls through to the header. The body marker reads at most 12 characters after
// "mock-chunks=", e.g. "mock-chunks=10000\"}]}" gives 10000. The result is clamped to [0,
// kMaxChunks], so "-3" gives 0.
std::int64_t chunkCount(const Request& r) {
    std::optional<std::int64_t> n;
    if (auto q = r.query("chunks")) n = toInt(*q);
    if (!n)
        if (auto h = r.header("x-mock-chunks")) n = toInt(*h);
    if (!n) {
        constexpr std::string_view kMarker = "mock-chunks=";
        if (auto at = r.body.find(kMarker); at != std::string::npos)
            n = toInt(std::string_view(r.body).substr(at + kMarker.size(), 12));
    }
    return std::clamp<std::int64_t>(n.value_or(kDefaultChunks), 0, kMaxChunks);
}

// A query parameter or header decides alone, and any value but "0" means hold; the body is
// searched for the marker only when both are absent.
bool holdRequested(const Request& r) {
    if (auto q = r.query("hold")) return *q != "0";
    if (auto h = r.header("x-mock-hold")) return *h != "0";
    return r.body.find("mock-hold") != std::string::npos;
}

// "stream": true anywhere in the body, with or without a blank after the colon.
bool wantsStream(const Request& r) {
    return r.body.find("\"stream\":true") != std::string::npos ||
           r.body.find("\"stream\": true") != std::string::npos;
}

// Builds a complete response with Content-Length and no Connection header, so an HTTP/1.1 client
// keeps the connection open.
std::string response(std::string_view status, std::string_view contentType, std::string_view body) {
    std::string out;
    out.reserve(128 + body.size());
    out += "HTTP/1.1 ";
    out += status;
    out += "\r\nContent-Type: ";
    out += contentType;
    out += "\r\nContent-Length: ";
    out += std::to_string(body.size());
    out += "\r\n\r\n";
    out += body;
    return out;
}

// Built on first use and kept for the program's life. C++ runs the initialization of a
// function-local static once, even with several threads, and the returned reference stays valid
// through the asynchronous write.
const std::string& completionResponse() {
    static const std::string r = response(
        "200 OK", "application/json",
        R"({"id":"chatcmpl-bench","object":"chat.completion","created":1700000000,"model":"gpt-4o-mini",)"
        R"("choices":[{"index":0,"message":{"role":"assistant","content":"Hello from the mock upstream."},)"
        R"("logprobs":null,"finish_reason":"stop"}],"usage":{"prompt_tokens":12,"completion_tokens":7,)"
        R"("total_tokens":19}})");
    return r;
}

const std::string& messagesResponse() {
    static const std::string r = response(
        "200 OK", "application/json",
        R"({"id":"msg_bench","type":"message","role":"assistant","model":"claude-haiku-4-5",)"
        R"("content":[{"type":"text","text":"Hello from the mock upstream."}],"stop_reason":"end_turn",)"
        R"("stop_sequence":null,"usage":{"input_tokens":12,"output_tokens":7}})");
    return r;
}

// Chunked head with no length, so the stream can be written in separate batches.
constexpr std::string_view kStreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
    "Transfer-Encoding: chunked\r\n\r\n";

constexpr std::string_view kStreamStart =
    "event: message_start\n"
    R"(data: {"type":"message_start","message":{"id":"msg_bench","type":"message","role":"assistant",)"
    R"("model":"claude-haiku-4-5","content":[],"stop_reason":null,"stop_sequence":null,)"
    R"("usage":{"input_tokens":12,"output_tokens":1}}})"
    "\n\n"
    "event: content_block_start\n"
    R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"
    "\n\n";

constexpr std::string_view kDelta =
    "event: content_block_delta\n"
    R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"tok "}})"
    "\n\n";

// Closing events of a stream; the reported output token count equals the number of deltas.
std::string streamEnd(std::int64_t chunks) {
    std::string s =
        "event: content_block_stop\n"
        R"(data: {"type":"content_block_stop","index":0})"
        "\n\n"
        "event: message_delta\n"
        R"(data: {"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},)"
        R"("usage":{"output_tokens":)";
    s += std::to_string(chunks);
    s += "}}\n\nevent: message_stop\n";
    s += R"(data: {"type":"message_stop"})";
    s += "\n\n";
    return s;
}

// Frames data as one HTTP chunk: a hex size line, the data, then CRLF. Example: 26 bytes give
// "1a\r\n", the data and "\r\n".
void appendChunk(std::string& out, std::string_view data) {
    char size[32];
    int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    out.append(size, static_cast<std::size_t>(n));
    out += data;
    out += "\r\n";
}

// The encoded wire bytes of a whole stream, built once per length and shared.
std::shared_ptr<const std::vector<std::string>> streamBatches(std::int64_t chunks) {
    // The lock covers both the lookup and the build, so concurrent requests for a new length wait
    // for a single build. The first batch holds only the head and the opening events. Deltas fill
    // payloads up to kBatchBytes, and the closing events go into the last payload. With 0 deltas
    // this gives two batches.
    static std::mutex mutex;
    static std::map<std::int64_t, std::shared_ptr<const std::vector<std::string>>> cache;
    std::lock_guard lock(mutex);
    if (auto it = cache.find(chunks); it != cache.end()) return it->second;

    auto batches = std::make_shared<std::vector<std::string>>();
    std::string first(kStreamHead);
    appendChunk(first, kStreamStart);
    batches->push_back(std::move(first));  // written alone: the first event is not held back

    std::string payload;
    auto flush = [&] {
        if (payload.empty()) return;
        std::string b;
        appendChunk(b, payload);
        batches->push_back(std::move(b));
        payload.clear();
    };
    for (std::int64_t i = 0; i < chunks; ++i) {
        payload += kDelta;
        if (payload.size() >= kBatchBytes) flush();
    }
    payload += streamEnd(chunks);
    flush();
    // The zero-size chunk goes on the end of the last batch, ending the body without an extra
    // write.
    batches->back() += "0\r\n\r\n";
    // Past 64 lengths the whole cache is dropped; streams already being written keep their batches
    // through their own shared pointer.
    if (cache.size() > 64) cache.clear();
    cache.emplace(chunks, batches);
    return batches;
}

// One accepted socket served by a coroutine; the shared pointer captured by the spawned task keeps
// it alive until run returns.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    explicit Connection(tcp::socket socket) : m_socket(std::move(socket)) {}

    // Serves requests in order on one connection. A read or write error, including the end of the
    // stream, throws out of the coroutine and is swallowed here; the socket closes when the
    // Connection is destroyed. After a normal finish, shutting down the send side tells the peer
    // that no more data follows.
    asio::awaitable<void> run() {
        try {
            for (;;) {
                auto request = co_await readRequest();
                if (!request) co_return;
                bool keepOpen = co_await answer(*request);
                if (!keepOpen || !request->keepAlive) break;
            }
            boost::system::error_code ec;
            m_socket.shutdown(tcp::socket::shutdown_send, ec);
        } catch (const std::exception&) {
            // The peer went away or sent something unusable: drop the connection.
        }
    }

private:
    // Reads once into the buffer; with use_awaitable, a closed or failed socket throws instead of
    // returning 0.
    asio::awaitable<std::size_t> fill() {
        char tmp[16 * 1024];
        std::size_t n = co_await m_socket.async_read_some(asio::buffer(tmp), asio::use_awaitable);
        m_buffer.append(tmp, n);
        co_return n;
    }

    // Returns nullopt, which ends the connection, in three cases: the head grows past kMaxHead,
    // the peer closes before a full head arrives, or the request line lacks two blanks. Bytes past
    // this request stay in m_buffer for the next one.
    asio::awaitable<std::optional<Request>> readRequest() {
        std::size_t headEnd;
        while ((headEnd = m_buffer.find("\r\n\r\n")) == std::string::npos) {
            if (m_buffer.size() > kMaxHead) co_return std::nullopt;
            try {
                co_await fill();
            } catch (const boost::system::system_error&) {
                co_return std::nullopt;  // closed between requests
            }
        }
        Request r;
        std::string_view head = std::string_view(m_buffer).substr(0, headEnd);
        auto lineEnd = head.find("\r\n");
        std::string_view requestLine = head.substr(0, lineEnd);
        auto sp1 = requestLine.find(' ');
        // The target is everything between the first and the last blank; what follows the last
        // blank is the version.
        auto sp2 = requestLine.rfind(' ');
        if (sp1 == std::string_view::npos || sp2 <= sp1) co_return std::nullopt;
        r.method = requestLine.substr(0, sp1);
        r.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
        bool http10 = requestLine.substr(sp2 + 1) == "HTTP/1.0";
        std::string_view rest = lineEnd == std::string_view::npos ? "" : head.substr(lineEnd + 2);
        while (!rest.empty()) {
            auto e = rest.find("\r\n");
            std::string_view line = rest.substr(0, e);
            auto colon = line.find(':');
            if (colon != std::string_view::npos) {
                std::string_view value = line.substr(colon + 1);
                while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                    value.remove_prefix(1);
                while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
                    value.remove_suffix(1);
                r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
            }
            if (e == std::string_view::npos) break;
            rest.remove_prefix(e + 2);
        }
        m_buffer.erase(0, headEnd + 4);

        auto connection = r.header("connection");
        // HTTP/1.0 keeps the connection only when asked with keep-alive; HTTP/1.1 keeps it unless
        // told close. Both matches are exact and case-sensitive.
        r.keepAlive =
            http10 ? (connection && *connection == "keep-alive") : !(connection && *connection == "close");

        // 25 is the length of the interim response without the literal's terminating NUL.
        if (auto expect = r.header("expect"); expect && *expect == "100-continue")
            co_await asio::async_write(m_socket, asio::buffer("HTTP/1.1 100 Continue\r\n\r\n", 25),
                                       asio::use_awaitable);

        if (auto te = r.header("transfer-encoding"); te && te->find("chunked") != std::string_view::npos) {
            for (;;) {
                std::size_t e;
                while ((e = m_buffer.find("\r\n")) == std::string::npos) co_await fill();
                std::size_t size = std::strtoul(m_buffer.c_str(), nullptr, 16);
                m_buffer.erase(0, e + 2);
                if (size == 0) {
                    // Trailers end with an empty line.
                    while ((e = m_buffer.find("\r\n")) == std::string::npos) co_await fill();
                    while (e != 0) {
                        m_buffer.erase(0, e + 2);
                        while ((e = m_buffer.find("\r\n")) == std::string::npos) co_await fill();
                    }
                    m_buffer.erase(0, 2);
                    break;
                }
                // The running total is checked before the data is waited for (together with its
                // CRLF, size + 2), so an oversized chunk is refused without reading it.
                if (r.body.size() + size > kMaxBody) co_return std::nullopt;
                while (m_buffer.size() < size + 2) co_await fill();
                r.body.append(m_buffer, 0, size);
                m_buffer.erase(0, size + 2);
            }
        } else if (auto cl = r.header("content-length")) {
            // A bad, negative or oversized Content-Length drops the connection; with neither this
            // header nor chunking, the body stays empty.
            auto n = toInt(*cl);
            if (!n || *n < 0 || static_cast<std::size_t>(*n) > kMaxBody) co_return std::nullopt;
            auto size = static_cast<std::size_t>(*n);
            while (m_buffer.size() < size) co_await fill();
            r.body.assign(m_buffer, 0, size);
            m_buffer.erase(0, size);
        }
        co_return r;
    }

    // Writes the answer; false when the connection is to be closed afterwards.
    asio::awaitable<bool> answer(const Request& r) {
        // Routes by method and path suffix, so any prefix such as "/v1" matches.
        std::string_view path = r.path();
        auto endsWith = [&](std::string_view suffix) {
            return path.size() >= suffix.size() && path.substr(path.size() - suffix.size()) == suffix;
        };
        if (r.method == "POST" && endsWith("/chat/completions")) {
            co_await write(completionResponse());
            co_return true;
        }
        if (r.method == "POST" && endsWith("/messages")) {
            if (!wantsStream(r)) {
                co_await write(messagesResponse());
                co_return true;
            }
            // A held stream sends the head, the opening events and one delta as a single chunk,
            // then only reads until the client closes. The stream is never finished, and returning
            // false closes the connection afterwards.
            if (holdRequested(r)) {
                std::string first(kStreamHead);
                std::string events(kStreamStart);
                events += kDelta;
                appendChunk(first, events);
                co_await write(first);
                // Stay open until the client goes away; anything it sends is ignored.
                try {
                    for (;;) co_await fill();
                } catch (const boost::system::system_error&) {
                }
                co_return false;
            }
            // The batches are written one after another, each write completing before the next
            // starts; the local shared pointer keeps them alive meanwhile.
            auto batches = streamBatches(chunkCount(r));
            for (const auto& b : *batches) co_await write(b);
            co_return true;
        }
        if (r.method == "GET" && path == "/health") {
            static const std::string ok = response("200 OK", "text/plain", "ok");
            co_await write(ok);
            co_return true;
        }
        static const std::string notFound =
            response("404 Not Found", "application/json", R"({"error":{"message":"not found"}})");
        co_await write(notFound);
        co_return true;
    }

    // The bytes must stay valid until the write completes; every caller passes a static, a cached
    // batch, or a string held in the suspended coroutine frame.
    asio::awaitable<void> write(std::string_view bytes) {
        co_await asio::async_write(m_socket, asio::buffer(bytes.data(), bytes.size()), asio::use_awaitable);
    }

    tcp::socket m_socket;
    std::string m_buffer;
};

// Accept errors come back through ec instead of throwing. A cancelled accept (operation_aborted)
// ends the loop, and any other error is skipped so that accepting goes on.
asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor) {
    for (;;) {
        boost::system::error_code ec;
        tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            if (ec == asio::error::operation_aborted) co_return;
            continue;  // e.g. out of descriptors for a moment
        }
        // Disables Nagle's algorithm so that small responses and the first stream batch leave at
        // once.
        socket.set_option(tcp::no_delay(true), ec);
        auto connection = std::make_shared<Connection>(std::move(socket));
        // Each connection runs as its own coroutine on the shared context, so any thread of the
        // pool may serve it.
        asio::co_spawn(
            acceptor.get_executor(), [connection]() { return connection->run(); }, asio::detached);
    }
}

int usage() {
    std::fputs("usage: velmo_mock_upstream [--port N] [--threads N]\n", stderr);
    return 2;
}

}  // namespace

// Numbers after --port and --threads go through toInt, so trailing characters are ignored. An
// out-of-range value, an unknown argument or a flag without a value prints the usage.
int main(int argc, char** argv) {
    unsigned short port = 0;
    int threads = 4;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if ((a == "--port" || a == "--threads") && i + 1 < argc) {
            auto v = toInt(argv[++i]);
            if (!v) return usage();
            if (a == "--port") {
                if (*v < 0 || *v > 65535) return usage();
                port = static_cast<unsigned short>(*v);
            } else {
                if (*v < 1 || *v > 256) return usage();
                threads = static_cast<int>(*v);
            }
        } else {
            return usage();
        }
    }

    // The concurrency hint matches the number of threads that will call run.
    asio::io_context io(threads);
    tcp::acceptor acceptor(io);
    try {
        tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
        acceptor.open(endpoint.protocol());
        // reuse_address lets the port be bound again while earlier connections linger in
        // TIME_WAIT.
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen(4096);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mock upstream: cannot listen: %s\n", e.what());
        return 1;
    }
    // With port 0 the OS picks the port, and local_endpoint reports the real one. The flush makes
    // the line visible at once to a process reading the output through a pipe.
    std::printf("mock upstream listening on 127.0.0.1:%u\n", acceptor.local_endpoint().port());
    std::fflush(stdout);

    asio::signal_set signals(io, SIGINT, SIGTERM);
    // SIGINT or SIGTERM stops the context, which makes every run() return so that the threads can
    // be joined.
    signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
    asio::co_spawn(io, acceptLoop(acceptor), asio::detached);

    std::vector<std::thread> pool;
    // threads - 1 extra threads plus the main thread run the context.
    for (int i = 1; i < threads; ++i) pool.emplace_back([&io] { io.run(); });
    io.run();
    for (auto& t : pool) t.join();
    return 0;
}
