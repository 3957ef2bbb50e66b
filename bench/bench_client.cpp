// Load client of the benchmarks: plain blocking (or polled) loopback sockets, so that its own
// cost is the same whether it talks to the gateway or to the mock upstream directly.
//
//   velmo_bench_client latency --direct P --gateway G [--requests N] [--warmup N]
//       Whole completions at concurrency 1 over one keep-alive connection to each side, taken in
//       turn so that both see the same machine load. Prints the percentiles of each side.
//   velmo_bench_client stream --direct P --gateway G [--chunks N] [--runs N] [--ttfb-requests N]
//       Time to the first event (short streams, in turn) and the relay rate of long streams: the
//       mock's Anthropic events directly, and the gateway's OpenAI chunks of the same stream.
//   velmo_bench_client hold --gateway G --pid PID [--streams N]
//       Opens N streams through the gateway that the upstream holds open, waits until every one
//       has received its first chunk, prints the resident set size of process PID, then closes.
//
// Output: one "key value" pair per line (times in microseconds).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Model names for the request bodies; the gateway side's requests put a provider name and a slash
// in front of them.
constexpr std::string_view kOpenAIModel = "gpt-4o-mini";
constexpr std::string_view kAnthropicModel = "claude-haiku-4-5-20251001";

double micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// Appends the text of errno when it is nonzero, which is why callers that fail for a non-system
// reason set errno to 0 first.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + (errno ? std::string(": ") + std::strerror(errno) : std::string()));
}

int connectTo(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) fail("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        fail("connect to port " + std::to_string(port));
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

std::string post(std::string_view path, int port, std::string_view body) {
    std::string r = "POST ";
    r += path;
    r += " HTTP/1.1\r\nHost: 127.0.0.1:";
    r += std::to_string(port);
    r += "\r\nContent-Type: application/json\r\nContent-Length: ";
    r += std::to_string(body.size());
    r += "\r\n\r\n";
    r += body;
    return r;
}

// What readResponse gathers: firstBodyByte is stamped when the first non-empty piece of body
// arrives, and closes tells exchange to drop the socket after this response.
struct Response {
    int status = 0;
    std::string body;
    Clock::time_point firstBodyByte{};
    bool closes = false;
};

// One keep-alive HTTP/1.1 connection with blocking I/O.
class Connection {
public:
    explicit Connection(int port) : m_port(port), m_fd(connectTo(port)) {}
    ~Connection() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Reconnects only when the previous response ended the connection; the leftover buffer
    // belonged to the old socket and is dropped.
    Response exchange(const std::string& request) {
        if (m_fd < 0) {
            m_fd = connectTo(m_port);
            m_buffer.clear();
        }
        sendAll(request);
        Response r = readResponse();
        if (r.closes) {
            ::close(m_fd);
            m_fd = -1;
        }
        return r;
    }

private:
    void sendAll(std::string_view data) {
        while (!data.empty()) {
            ssize_t n = ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail("send");
            }
            data.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // Appends what the socket has; false at the end of the stream.
    bool fill() {
        // Returns after one successful recv, so callers see bytes as soon as they come; EINTR is
        // retried.
        char tmp[64 * 1024];
        for (;;) {
            ssize_t n = ::recv(m_fd, tmp, sizeof tmp, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) fail("recv");
            if (n == 0) return false;
            m_buffer.append(tmp, static_cast<std::size_t>(n));
            return true;
        }
    }

    // Blocks until at least that many bytes are buffered; used for the CRLF that closes each
    // chunk.
    void need(std::size_t bytes) {
        while (m_buffer.size() < bytes)
            if (!fill()) fail("connection closed mid-response");
    }

    // Position of the first CRLF in the buffer, reading more until one is there; 0 means the
    // buffer starts with an empty line.
    std::size_t lineEnd() {
        std::size_t e;
        while ((e = m_buffer.find("\r\n")) == std::string::npos)
            if (!fill()) fail("connection closed mid-response");
        return e;
    }

    void body(Response& r, std::string_view data) {
        if (data.empty()) return;
        if (r.body.empty()) r.firstBodyByte = Clock::now();
        r.body += data;
    }

    // Reads one response from the buffer and socket, leaving any bytes past it in m_buffer for the
    // next exchange on this connection.
    Response readResponse() {
        Response r;
        std::size_t headEnd;
        while ((headEnd = m_buffer.find("\r\n\r\n")) == std::string::npos)
            if (!fill()) fail("connection closed before a response");
        std::string head = m_buffer.substr(0, headEnd);
        m_buffer.erase(0, headEnd + 4);
        // At least "HTTP/1.1 200" (12 characters) is needed so the status digits at offset 9
        // exist; atoi reads "200" and stops at the blank after it.
        if (head.size() < 12 || head.compare(0, 5, "HTTP/") != 0) fail("not an HTTP response");
        r.status = std::atoi(head.c_str() + 9);
        // Header names are matched in a lowercased copy. Each search starts with CRLF, so it can
        // only hit the start of a header line, never the status line.
        std::string lower = head;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        long long contentLength = -1;
        // 17 is the length of "\r\ncontent-length:", and atoll skips the blank after the colon.
        if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos)
            contentLength = std::atoll(lower.c_str() + at + 17);
        // Only the exact form with one blank after the colon is recognized as chunked.
        bool chunked = lower.find("\r\ntransfer-encoding: chunked") != std::string::npos;
        r.closes = lower.find("\r\nconnection: close") != std::string::npos;

        // These statuses carry no body, whatever the headers say.
        if (r.status == 100 || r.status == 204 || r.status == 304) return r;
        if (chunked) {
            for (;;) {
                std::size_t e = lineEnd();
                // Chunk sizes are hex, e.g. "1a\r\n" gives 26; strtoul stops at the CRLF or at a
                // chunk extension.
                std::size_t size = std::strtoul(m_buffer.c_str(), nullptr, 16);
                m_buffer.erase(0, e + 2);
                // The zero-size chunk ends the body: trailer lines are skipped up to the empty
                // line, whose CRLF is then dropped.
                if (size == 0) {
                    while ((e = lineEnd()) != 0) m_buffer.erase(0, e + 2);
                    m_buffer.erase(0, 2);
                    break;
                }
                // Hand over what has arrived so the first byte is timed as it comes.
                while (size > 0) {
                    if (m_buffer.empty() && !fill()) fail("connection closed mid-chunk");
                    std::size_t take = std::min(size, m_buffer.size());
                    body(r, std::string_view(m_buffer).substr(0, take));
                    m_buffer.erase(0, take);
                    size -= take;
                }
                // Every chunk's data is followed by a CRLF, which is discarded here.
                need(2);
                m_buffer.erase(0, 2);
            }
        } else if (contentLength >= 0) {
            auto left = static_cast<std::size_t>(contentLength);
            while (left > 0) {
                if (m_buffer.empty() && !fill()) fail("connection closed mid-body");
                std::size_t take = std::min(left, m_buffer.size());
                body(r, std::string_view(m_buffer).substr(0, take));
                m_buffer.erase(0, take);
                left -= take;
            }
        } else {
            // Delimited by the end of the connection.
            for (;;) {
                // Without Content-Length or chunking, the body runs to the end of the stream, so
                // the connection cannot be reused afterwards.
                body(r, m_buffer);
                m_buffer.clear();
                if (!fill()) break;
            }
            r.closes = true;
        }
        return r;
    }

    int m_port;
    int m_fd;
    std::string m_buffer;
};

// Counts occurrences of prefix only at the start of a line, so the same text inside a JSON payload
// is not counted. Example: "data: a\n\ndata: [DONE]\n\n" gives 2 for "data: " and 1 for "data:
// [DONE]".
std::size_t countFrames(std::string_view body, std::string_view prefix) {
    std::size_t n = 0;
    std::size_t at = 0;
    while ((at = body.find(prefix, at)) != std::string_view::npos) {
        if (at == 0 || body[at - 1] == '\n') ++n;
        at += prefix.size();
    }
    return n;
}

// Nearest-rank percentile on a sorted copy: the rank is ceil(p/100 × size), clamped to [1, size].
// Example: 5000 samples at p=99 give 4950.999999, truncated to rank 4950, index 4949. Three
// samples at p=50 give 2.499999, rank 2, the middle one. An empty set gives 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    auto rank = static_cast<std::size_t>(p / 100.0 * static_cast<double>(v.size()) + 0.999999);
    return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

// A small non-streaming chat request; both sides get the same body except for the model name.
std::string completionBody(std::string_view model) {
    return std::string(R"({"model":")") + std::string(model) +
           R"(","messages":[{"role":"system","content":"You are terse."},{"role":"user","content":"Say hello."}],)"
           R"("max_tokens":16})";
}

// The gateway's client request for an Anthropic stream; the marker reaches the mock inside the
// translated message text.
std::string gatewayStreamBody(std::string_view marker) {
    return std::string(R"({"model":"anthropic/)") + std::string(kAnthropicModel) +
           R"(","stream":true,"max_tokens":16,"messages":[{"role":"user","content":")" + std::string(marker) +
           R"("}]})";
}

// Request for the mock's streaming endpoint used directly; the stream length comes from the query
// string instead of a body marker.
std::string directStreamBody() {
    return std::string(R"({"model":")") + std::string(kAnthropicModel) +
           R"(","stream":true,"max_tokens":16,"messages":[{"role":"user","content":[{"type":"text","text":"hi"}]}]})";
}

// Throws with the status and the first 300 body characters unless the answer is 200; errno is
// cleared so fail adds no system error text.
void expectOK(const Response& r, const char* what) {
    if (r.status != 200) {
        errno = 0;
        fail(std::string(what) + " answered " + std::to_string(r.status) + ": " + r.body.substr(0, 300));
    }
}

void print(const char* key, double value) {
    std::printf("%s %.3f\n", key, value);
}

// The "--key value" pairs from the command line; every value is a number.
struct Options {
    std::map<std::string, long long> values;
    long long get(const std::string& k, long long fallback) const {
        auto it = values.find(k);
        return it == values.end() ? fallback : it->second;
    }
    // Like get, but a missing key ends the run with an error naming the option.
    long long require(const std::string& k) const {
        auto it = values.find(k);
        if (it == values.end()) {
            errno = 0;
            fail("missing --" + k);
        }
        return it->second;
    }
};

// Prints keys such as "direct_p50_us", "direct_p90_us" and "direct_p99_us".
void printPercentiles(const char* side, const std::vector<double>& v) {
    for (double p : {50.0, 90.0, 99.0}) {
        std::string key = std::string(side) + "_p" + std::to_string(static_cast<int>(p)) + "_us";
        print(key.c_str(), percentile(v, p));
    }
}

// Alternates one direct and one gateway exchange in each round, so both sides are measured under
// the same momentary load. Each time covers sending the request and reading the whole response.
// The status checks run after the clock stops, and the first warmup rounds are not recorded.
int runLatency(const Options& o) {
    const int direct = static_cast<int>(o.require("direct"));
    const int gateway = static_cast<int>(o.require("gateway"));
    const long long n = o.get("requests", 5000);
    const long long warmup = o.get("warmup", 500);
    const std::string directRequest = post("/v1/chat/completions", direct, completionBody(kOpenAIModel));
    const std::string gatewayRequest =
        post("/v1/chat/completions", gateway, completionBody("openai/" + std::string(kOpenAIModel)));

    Connection d(direct), g(gateway);
    std::vector<double> dt, gt;
    dt.reserve(static_cast<std::size_t>(n));
    gt.reserve(static_cast<std::size_t>(n));
    for (long long i = 0; i < warmup + n; ++i) {
        auto t0 = Clock::now();
        auto rd = d.exchange(directRequest);
        auto t1 = Clock::now();
        auto rg = g.exchange(gatewayRequest);
        auto t2 = Clock::now();
        expectOK(rd, "the mock");
        expectOK(rg, "the gateway");
        if (i >= warmup) {
            dt.push_back(micros(t1 - t0));
            gt.push_back(micros(t2 - t1));
        }
    }
    print("requests", static_cast<double>(n));
    printPercentiles("direct", dt);
    printPercentiles("gateway", gt);
    return 0;
}

// Two phases on the same pair of keep-alive connections: first-event latency with one-delta
// streams, then the whole-stream time of long streams.
int runStream(const Options& o) {
    const int direct = static_cast<int>(o.require("direct"));
    const int gateway = static_cast<int>(o.require("gateway"));
    const long long chunks = o.get("chunks", 10000);
    const long long runs = o.get("runs", 5);
    const long long ttfbRequests = o.get("ttfb-requests", 500);

    Connection d(direct), g(gateway);
    // Time to the first event: one-delta streams, taken in turn.
    {
        const std::string dr = post("/v1/messages?chunks=1", direct, directStreamBody());
        const std::string gr = post("/v1/chat/completions", gateway, gatewayStreamBody("mock-chunks=1"));
        std::vector<double> dt, gt;
        // The first 50 rounds are a fixed warm-up and are not recorded. Time to first byte runs
        // from before the request is sent until the first body bytes arrive.
        for (long long i = 0; i < ttfbRequests + 50; ++i) {
            auto t0 = Clock::now();
            auto rd = d.exchange(dr);
            auto t1 = Clock::now();
            auto rg = g.exchange(gr);
            expectOK(rd, "the mock");
            expectOK(rg, "the gateway");
            if (i >= 50) {
                dt.push_back(micros(rd.firstBodyByte - t0));
                gt.push_back(micros(rg.firstBodyByte - t1));
            }
        }
        printPercentiles("ttfb_direct", dt);
        printPercentiles("ttfb_gateway", gt);
    }
    // Relay rate of long streams: the best of the runs on each side (the least disturbed by
    // other work on the machine), and the median.
    {
        const std::string dr =
            post("/v1/messages?chunks=" + std::to_string(chunks), direct, directStreamBody());
        const std::string gr =
            post("/v1/chat/completions", gateway, gatewayStreamBody("mock-chunks=" + std::to_string(chunks)));
        std::vector<double> dt, gt;
        std::size_t directEvents = 0, gatewayChunks = 0;
        for (long long i = 0; i < runs + 1; ++i) {
            auto t0 = Clock::now();
            auto rd = d.exchange(dr);
            auto t1 = Clock::now();
            auto rg = g.exchange(gr);
            auto t2 = Clock::now();
            expectOK(rd, "the mock");
            expectOK(rg, "the gateway");
            // Every data frame of the mock's stream counts, including the opening and closing
            // events: for a stream of N deltas from the mock that is N + 5 frames. Only the last
            // round's counts are printed.
            directEvents = countFrames(rd.body, "data: ");
            // Every "data: " frame but the closing [DONE].
            gatewayChunks = countFrames(rg.body, "data: ") - countFrames(rg.body, "data: [DONE]");
            if (countFrames(rg.body, "data: [DONE]") != 1) {
                errno = 0;
                fail("the gateway's stream did not end with [DONE]");
            }
            // There are runs + 1 rounds: round 0 is checked like the others but only warms up.
            if (i == 0) continue;  // warm-up
            dt.push_back(micros(t1 - t0));
            gt.push_back(micros(t2 - t1));
        }
        print("stream_upstream_deltas", static_cast<double>(chunks));
        print("stream_direct_events", static_cast<double>(directEvents));
        print("stream_gateway_chunks", static_cast<double>(gatewayChunks));
        print("stream_direct_best_us", *std::min_element(dt.begin(), dt.end()));
        print("stream_gateway_best_us", *std::min_element(gt.begin(), gt.end()));
        print("stream_direct_median_us", percentile(dt, 50));
        print("stream_gateway_median_us", percentile(gt, 50));
    }
    return 0;
}

// Resident set size in kB from the VmRSS line of /proc/<pid>/status; -1 when the file cannot be
// read or has no such line, e.g. after the process has exited.
long long residentKB(long long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
    return -1;
}

// Opens the streams one by one, sending each request in full with blocking sends. Between connects
// it drains whatever answers have arrived, without waiting. Then it polls in 100 ms steps until
// every stream has shown its first data frame or the timeout passes. Finally it waits half a
// second and reads the gateway's resident size while all the streams are still open.
int runHold(const Options& o) {
    const int gateway = static_cast<int>(o.require("gateway"));
    const long long pid = o.require("pid");
    const long long streams = o.get("streams", 1000);
    const long long timeoutSeconds = o.get("timeout", 120);
    const std::string request = post("/v1/chat/completions", gateway, gatewayStreamBody("mock-hold"));

    // One held stream: its socket, the bytes received until its first data frame, and whether that
    // frame has arrived.
    struct Open {
        int fd;
        std::string received;
        bool ready = false;
    };
    std::vector<Open> open;
    open.reserve(static_cast<std::size_t>(streams));
    auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    std::size_t ready = 0;

    // Polls only the streams that are not yet ready and reads at most 4096 bytes from each
    // readable one; a ready stream is no longer read, so later bytes stay with the kernel.
    auto pump = [&](int waitMs) {
        std::vector<pollfd> fds;
        std::vector<std::size_t> index;
        for (std::size_t i = 0; i < open.size(); ++i) {
            if (open[i].ready) continue;
            fds.push_back({open[i].fd, POLLIN, 0});
            index.push_back(i);
        }
        if (fds.empty()) return;
        int n = ::poll(fds.data(), fds.size(), waitMs);
        if (n <= 0) return;
        for (std::size_t k = 0; k < fds.size(); ++k) {
            if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Open& s = open[index[k]];
            char tmp[4096];
            ssize_t got = ::recv(s.fd, tmp, sizeof tmp, 0);
            if (got <= 0) {
                errno = 0;
                fail("a held stream was closed before its first chunk: " + s.received.substr(0, 300));
            }
            s.received.append(tmp, static_cast<std::size_t>(got));
            // A refusal is judged only once 12 bytes have arrived, enough to compare the status
            // line prefix; shorter answers wait for more.
            if (s.received.compare(0, 12, "HTTP/1.1 200") != 0 && s.received.size() >= 12) {
                errno = 0;
                fail("a held stream was refused: " + s.received.substr(0, 300));
            }
            // A stream counts as started at the first data frame anywhere in what it has received
            // so far.
            if (s.received.find("data: ") != std::string::npos) {
                s.ready = true;
                ++ready;
            }
        }
    };

    for (long long i = 0; i < streams; ++i) {
        int fd = connectTo(gateway);
        std::string_view data = request;
        while (!data.empty()) {
            ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n < 0) fail("send");
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        open.push_back({fd, {}, false});
        // Draining between connects keeps replies from piling up unread while the remaining
        // streams are opened.
        pump(0);
    }
    while (ready < open.size()) {
        if (Clock::now() > deadline) {
            errno = 0;
            fail("only " + std::to_string(ready) + " of " + std::to_string(open.size()) + " streams started");
        }
        pump(100);
    }
    // Let the gateway settle (allocator, deferred work) before reading its size.
    ::usleep(500 * 1000);
    print("held_streams", static_cast<double>(ready));
    print("held_rss_kb", static_cast<double>(residentKB(pid)));
    // The streams stay open until after the size has been read.
    for (auto& s : open) ::close(s.fd);
    return 0;
}

}  // namespace

// Usage errors return 2 and a failed run returns 1. Options come in "--key value" pairs parsed
// with atoll, so a non-numeric value becomes 0 and an unpaired last argument is ignored.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: velmo_bench_client latency|stream|hold --option value ...\n", stderr);
        return 2;
    }
    std::string mode = argv[1];
    Options o;
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string_view k = argv[i];
        if (k.rfind("--", 0) != 0) {
            std::fprintf(stderr, "unexpected argument %s\n", argv[i]);
            return 2;
        }
        o.values[std::string(k.substr(2))] = std::atoll(argv[i + 1]);
    }
    try {
        if (mode == "latency") return runLatency(o);
        if (mode == "stream") return runStream(o);
        if (mode == "hold") return runHold(o);
        std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmo_bench_client: %s\n", e.what());
        return 1;
    }
}
