/*
 * Shared ground for the chat pipeline tests: a fixture that builds a ChatContext from the built-in
 * catalog, fake provider keys and a retry policy whose waits are recorded instead of slept, and
 * runHandler, which drives ChatCompletionsRoute::handle on a private io_context under a
 * cancellation slot. A stream answer's body is written to a RecordingWriter, which splits what it
 * gets at each blank line into parts; runHandler then sorts those parts into the Answer's frames
 * and comment count. pollWhileRunning checks conditions from a 1 ms timer on the handler's own
 * thread, so a test can make the client leave at a chosen point. The builders at the end make the
 * request bodies and upstream answers the tests feed in.
 */
#include "gateway/chat/ChatPipelineFixture.h"

#include "core/ModelCatalogData.h"
#include "core/json/Json.h"
#include "core/text/ASCII.h"
#include "gateway/http/RouteRequest.h"
#include "providers/transport/StreamingService.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/value.hpp>
#include <boost/system/system_error.hpp>

#include <thread>
#include <utility>

namespace velmo::gateway::chatfixture {

namespace asio = boost::asio;
namespace bj = boost::json;
namespace json = core::json;
using namespace std::chrono_literals;
using providers::RouteResult;
using test::MockResponse;

namespace {

// Polls `io` every millisecond until `finished()` (stop polling) or `ready()` (call `act`, stop
// polling), then runs `io` to its end.
void pollWhileRunning(asio::io_context& io, const std::function<bool()>& finished,
                      const std::function<bool()>& ready, const std::function<void()>& act) {
    // The timer runs on `io`, so each check runs on the handler's thread and can read its state
    // without locking.
    asio::steady_timer poll(io);
    // `check` re-arms the timer on each pass. Returning without re-arming ends the polling, but
    // the handler's own work keeps `io` busy.
    std::function<void()> check = [&] {
        if (finished()) return;
        if (ready()) {
            act();
            return;
        }
        poll.expires_after(1ms);
        // The completion's error code is ignored: every firing just checks again.
        poll.async_wait([&](auto) { check(); });
    };
    check();
    // run() returns only once no work is left. By then the handler, its stream body and anything
    // they started have all ended, so the locals captured by reference are still alive throughout.
    io.run();
}

}  // namespace

void runCancellingWhen(asio::io_context& io, asio::cancellation_signal& signal,
                       std::function<bool()> finished, std::function<bool()> ready) {
    // A terminal cancellation is what a closed connection delivers to the handler's slot.
    pollWhileRunning(io, finished, ready, [&] { signal.emit(asio::cancellation_type::terminal); });
}

// A frame and its flush together make exactly one counted write.
asio::awaitable<void> RecordingWriter::send(std::string_view raw) {
    sendBuffered(raw);
    co_await flush();
}

// Raw bytes, such as SSE comment lines, are kept as given, without the "data: " wrapping.
asio::awaitable<void> RecordingWriter::writeRaw(std::string_view bytes) {
    m_pending += bytes;
    co_await flush();
}

// Buffered frames pile up until the next flush. However many there are, they then count as one
// write, which is what the batching test measures.
void RecordingWriter::sendBuffered(std::string_view raw) {
    m_pending += "data: " + std::string(raw) + "\n\n";
}

asio::awaitable<void> RecordingWriter::flush() {
    if (m_pending.empty()) co_return;
    // `writes` counts non-empty flushes, not frames.
    ++writes;
    std::string_view rest = m_pending;
    while (!rest.empty()) {
        // The limit is checked frame by frame. With failAfter = 2 and three frames pending, two
        // reach `parts` and the third throws broken_pipe, like a socket that took part of a write.
        if (failAfter && parts.size() >= *failAfter)
            throw boost::system::system_error(asio::error::broken_pipe);
        const std::size_t end = rest.find("\n\n");
        // A trailing piece without "\n\n" becomes a part of its own. runHandler's checks then
        // report it.
        const std::size_t n = end == std::string_view::npos ? rest.size() : end + 2;
        parts.emplace_back(rest.substr(0, n));
        rest.remove_prefix(n);
    }
    m_pending.clear();
    co_return;
}

bj::object Answer::json() const {
    // value() throws when the body is not JSON, and as_object() throws when it is not an object,
    // so the calling test fails on such a body.
    return json::parse(body).value().as_object();
}

std::string Answer::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (equalsIgnoringASCIICase(n, name)) return v;
    return {};
}

std::string canonical(std::string_view text) {
    auto v = json::parse(text);
    // Text that is not JSON gives a marked string instead of throwing, so a failing comparison
    // shows what arrived.
    if (!v) return "not JSON: " + std::string(text);
    if (auto* o = v->if_object()) {
        // Only the top-level id and created are dropped; nested ones stay.
        o->erase("id");
        o->erase("created");
    }
    return json::write(*v, json::Style::sorted);
}

std::vector<std::string> canonicalFrames(const std::vector<std::string>& frames) {
    std::vector<std::string> out;
    // "[DONE]" is not JSON, so it passes through untouched.
    for (const auto& f : frames) out.push_back(f == "[DONE]" ? f : canonical(f));
    return out;
}

void ChatPipelineFixture::SetUpTestSuite() {
    // The transport's own waits between buffered tries (4 s, 8 s) are skipped.
    providers::StreamingService::shared().setRetrySleep(
        [](std::chrono::nanoseconds) -> asio::awaitable<void> { co_return; });
}

ChatContext ChatPipelineFixture::context(RequestRouter::ChainMap chains) {
    ChatContext c{RequestRouter(core::ModelCatalogData::all(), {}, {}, std::move(chains)),
                  [this](core::ProviderID p) -> std::optional<std::string> {
                      // A provider in `keyless` has no key, and the router moves on from it. Any
                      // other provider gets "sk-test-" plus its raw id, e.g. "sk-test-anthropic"
                      // as the relay test checks.
                      if (keyless.contains(p)) return std::nullopt;
                      return "sk-test-" + std::string(core::rawValue(p));
                  },
                  RequestAccounting(meter, log), RetryPolicy{3, 0.5, 8.0}};
    c.retryTiming.random = [] { return 1.0; };  // every wait at its cap
    // `waits` is captured as a shared_ptr by value, so the sleep keeps recording into the
    // fixture's list wherever the context is moved. It completes at once.
    c.retryTiming.sleep = [w = waits](std::chrono::nanoseconds d) -> asio::awaitable<void> {
        w->push_back(d);
        co_return;
    };
    return c;
}

ChatCompletionsRoute ChatPipelineFixture::route(RequestRouter::ChainMap chains) {
    // Every call builds a fresh context, so nothing carries over from one route to the next.
    return ChatCompletionsRoute(context(std::move(chains)));
}

void ChatPipelineFixture::expectNextTargetAnswered(const Answer& a, std::string_view content,
                                                   int firstStatus) const {
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json().at("choices").at(0).at("message").at("content"), boost::json::string_view(content));
    const auto logged = entries();
    // Two log entries: the first target's recorded failure and the next target's success.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].status, firstStatus);
    EXPECT_EQ(logged[1].status, 200);
}

namespace {

// The one way the tests run the handler: under a cancellation slot, as a connection does, with a
// stream answer's body written to a RecordingWriter, the client leaving as `how` says once `when`
// (if given) holds.
Answer runHandler(const ChatCompletionsRoute& chat, std::string body, std::optional<core::APIKeyRecord> key,
                  std::optional<std::size_t> failAfter,
                  const std::function<bool(const RecordingWriter&)>& when, Leave how) {
    // A private io_context means nothing from an earlier run is still running.
    asio::io_context io;
    asio::cancellation_signal signal;
    // Ends the wait of an answer to be dropped unread.
    asio::steady_timer dropping(io, std::chrono::steady_clock::time_point::max());
    // `left` lets a client that left before the head arrived skip the wait altogether.
    bool left = false;
    bool done = false;
    Answer a;
    RecordingWriter writer;
    writer.failAfter = failAfter;
    RouteRequest request;
    request.method = HTTPMethod::fromText("POST");
    request.uri = "/v1/chat/completions";
    request.body = std::move(body);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            RouteResult r = co_await chat.handle(request, key);
            a.status = r.status.code;
            a.headers = r.headers;
            a.streamed = r.kind == RouteResult::Kind::stream;
            if (!a.streamed) {
                a.body = r.body;
            } else if (when && how == Leave::dropAnswer) {
                // as_tuple turns the cancel's operation_aborted into a value instead of an
                // exception.
                if (!left) co_await dropping.async_wait(asio::as_tuple(asio::use_awaitable));
            } else {
                try {
                    co_await r.streamBody(writer);
                } catch (...) {
                    a.routineFailed = true;
                }
            }
            // `done` is the poller's finished() condition.
            done = true;
        },
        asio::bind_cancellation_slot(signal.slot(), asio::detached));
    if (!when) {
        io.run();
    } else {
        pollWhileRunning(
            io, [&] { return done; }, [&] { return when(writer); },
            [&] {
                left = true;
                switch (how) {
                    case Leave::cancel:
                        signal.emit(asio::cancellation_type::terminal);
                        break;
                    case Leave::failWrites:
                        // The next frame written throws, whatever was written before.
                        writer.failAfter = writer.parts.size();
                        break;
                    case Leave::dropAnswer:
                        dropping.cancel();
                        break;
                }
            });
    }

    a.writes = writer.writes;
    for (const auto& part : writer.parts) {
        // An SSE comment part, such as ": ...\n\n", is only allowed before the first frame.
        if (part.starts_with(": ") && part.ends_with("\n\n")) {
            // Comment lines only keep a client waiting for the first frame.
            EXPECT_TRUE(a.frames.empty()) << part;
            ++a.comments;
            continue;
        }
        EXPECT_TRUE(part.starts_with("data: ") && part.ends_with("\n\n")) << part;
        // Strips "data: " (6 characters) and "\n\n" (2): "data: [DONE]\n\n" (14 characters) gives
        // "[DONE]".
        a.frames.push_back(part.substr(6, part.size() - 8));
    }
    return a;
}

}  // namespace

Answer ChatPipelineFixture::run(const ChatCompletionsRoute& chat, std::string body,
                                std::optional<core::APIKeyRecord> key, std::optional<std::size_t> failAfter) {
    // With no `when` there is no polling, so the Leave value is never used.
    return runHandler(chat, std::move(body), std::move(key), failAfter, nullptr, Leave::cancel);
}

Answer ChatPipelineFixture::runLeaving(const ChatCompletionsRoute& chat, std::string body,
                                       std::function<bool(const RecordingWriter&)> when, Leave how) {
    return runHandler(chat, std::move(body), std::nullopt, std::nullopt, when, how);
}

std::string sse(std::initializer_list<std::string_view> dataLines) {
    std::string s;
    for (auto d : dataLines) s += "data: " + std::string(d) + "\n\n";
    return s;
}

std::string namedEvent(std::string_view name, std::string_view data) {
    return "event: " + std::string(name) + "\ndata: " + std::string(data) + "\n\n";
}

std::string streamRequest(std::string_view model, bool includeUsage) {
    std::string body = R"({"model":")" + std::string(model) +
                       R"(","stream":true,"messages":[{"role":"user","content":"Say hi please"}])";
    // For example, with includeUsage the body ends in ..."stream_options":{"include_usage":true}}.
    if (includeUsage) body += R"(,"stream_options":{"include_usage":true})";
    return body + "}";
}

std::string plainRequest(std::string_view model) {
    return R"({"model":")" + std::string(model) +
           R"(","messages":[{"role":"user","content":"Say hi please"}]})";
}

MockResponse endlessStream() {
    // An empty SSE answer with its pieces cleared, so the generator alone supplies the data.
    MockResponse r = MockResponse::sse("");
    r.pieces.clear();
    // The generator never returns nullopt, so the stream ends only when a side closes the
    // connection. The 2 ms sleep paces the events.
    r.generator = [](std::size_t) -> std::optional<std::string> {
        std::this_thread::sleep_for(2ms);
        return std::string(R"(data: {"choices":[{"index":0,"delta":{"content":"more"}}]})"
                           "\n\n");
    };
    return r;
}

}  // namespace velmo::gateway::chatfixture
