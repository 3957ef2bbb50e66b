// Request handling of the chat-completions route: the fallback chain and the deadline its
// attempts share, refusals before any attempt, bounded bodies, the allow-list, answers beside an
// "error" member that says there is none on every path, and (end to end through the
// HTTP server) a client that hangs up, which ends the upstream transfer at once whether the upstream is
// sending, silent before its first event or silent mid-stream, and a client that only shuts down its sending
// side, which gets its whole answer.
#include "gateway/chat/ChatCompletionsRoute.h"

#include "core/ModelCatalogData.h"
#include "core/RequestLogStore.h"
#include "core/RouterConfig.h"
#include "core/time/Clock.h"
#include "gateway/chat/ChatPipelineFixture.h"
#include "gateway/http/HTTPServer.h"
#include "gateway/http/RouteRequest.h"
#include "providers/transport/EventLoop.h"
#include "providers/transport/StreamingService.h"
#include "support/MockUpstream.h"
#include "support/TranslatorTestHelpers.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmo::gateway {
namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
using providers::RouteResult;
using test::MockResponse;
using namespace chatfixture;

struct ChatCompletionsRouteTest : ChatPipelineFixture {};

TEST_F(ChatCompletionsRouteTest, FailureOnTheFirstTargetFallsBackToTheSecond) {
    upstream.setHandler([](const test::MockRequest& r) {
        if (r.target == "/v1/chat/completions")
            return MockResponse::json(500, R"({"error":{"message":"down"}})");
        return MockResponse::json(
            200,
            R"({"id":"msg_1","type":"message","role":"assistant","content":[{"type":"text","text":"from claude"}],"stop_reason":"end_turn","usage":{"input_tokens":5,"output_tokens":2}})");
    });
    const Answer a =
        run(route({{"openai/gpt-5.5", {"unknown-model", "anthropic/claude-haiku-4-5-20251001"}}}),
            plainRequest("gpt-5.5"));

    ASSERT_EQ(a.status, 200);
    const auto body = a.json();
    EXPECT_EQ(body.at("model"), "anthropic/claude-haiku-4-5-20251001");
    EXPECT_TRUE(std::string(body.at("id").as_string()).starts_with("chatcmpl-"));
    EXPECT_EQ(body.at("choices").at(0).at("message").at("content"), "from claude");
    // Three buffered tries at the first target (the transport's own retry), then the second target.
    EXPECT_EQ(upstream.requestCount(), 4u);

    const auto logged = entries();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].namespacedModelID, "openai/gpt-5.5");
    EXPECT_EQ(logged[0].status, 502);
    EXPECT_EQ(logged[0].responseBody, "");
    EXPECT_EQ(logged[1].namespacedModelID, "anthropic/claude-haiku-4-5-20251001");
    EXPECT_EQ(logged[1].status, 200);
    EXPECT_EQ(logged[1].usage, (core::TokenUsage{5, 2, std::nullopt}));
    EXPECT_FALSE(logged[1].streamed);
    EXPECT_FALSE(logged[1].upstreamTTFB.has_value());
}

// The models a request sends upstream, in order, from the `from`-th upstream request on.
std::vector<std::string> modelsRequested(const test::MockUpstream& upstream, std::size_t from = 0) {
    std::vector<std::string> models;
    const auto requests = upstream.requests();
    for (std::size_t i = from; i < requests.size(); ++i)
        models.emplace_back(bj::parse(requests[i].body).at("model").as_string());
    return models;
}

// OpenAI's models of the catalog, "gpt-5.5" (the requested one) first.
std::vector<std::string> openAIModels() {
    std::vector<std::string> models{"gpt-5.5"};
    for (const core::AIModel& m : core::ModelCatalogData::all())
        if (m.provider == core::ProviderID::openai && m.id != "gpt-5.5") models.push_back(m.id);
    return models;
}

// A chain entry that resolves to nothing (unknown, ambiguous, disabled, the requested model or an
// earlier entry again) takes no place among the tried fallbacks, however many come first; only the
// first entries of a chain are read, so a chain of any length costs a request a bounded number of
// look-ups and attempts.
TEST_F(ChatCompletionsRouteTest, ChainEntriesThatResolveToNothingTakeNoPlace) {
    upstream.setEnforcesProviderRules(false);
    upstream.setHandler([](const test::MockRequest&) {
        return MockResponse::json(401, R"({"error":{"message":"bad key"}})");
    });
    const std::vector<std::string> m = openAIModels();
    ASSERT_GE(m.size(), 4 + core::kMaxTriedFallbacks);
    const auto oa = [&](std::size_t i) { return "openai/" + m[i]; };
    // A plain id that several providers carry.
    std::string ambiguous;
    std::map<std::string, int> carriers;
    for (const core::AIModel& model : core::ModelCatalogData::all())
        if (++carriers[model.id] == 2 && ambiguous.empty()) ambiguous = model.id;
    ASSERT_FALSE(ambiguous.empty());
    const auto unknown = [](std::size_t n) {
        std::vector<std::string> ids;
        for (std::size_t i = 0; i < n; ++i) ids.push_back("no-such-model-" + std::to_string(i));
        return ids;
    };
    const auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Sixteen entries that each resolve to nothing, in every way there is.
    const std::vector<std::string> nothing = join({"openai/gpt-5.5", "gpt-5.5", "fast-self", ambiguous, oa(3),
                                                   "openai/no-such", "no-such-provider/gpt-5.5", ""},
                                                  unknown(8));
    ASSERT_EQ(nothing.size(), 16u);
    std::vector<std::string> sixteenModels;  // m[4] .. m[19]
    for (std::size_t i = 4; sixteenModels.size() < core::kMaxTriedFallbacks; ++i)
        sixteenModels.push_back(oa(i));
    std::vector<std::string> triedSixteen{m[0]};
    for (std::size_t i = 4; triedSixteen.size() <= core::kMaxTriedFallbacks; ++i)
        triedSixteen.push_back(m[i]);

    struct Case {
        const char* name;
        std::vector<std::string> chain;
        std::vector<std::string> tried;
    };
    const Case cases[] = {
        {"16 unknown ids, then a model", join(unknown(16), {oa(1)}), {m[0], m[1]}},
        {"the requested model and duplicates, by id, plain id and alias",
         {"openai/gpt-5.5", "gpt-5.5", oa(1), oa(1), "fast-1", m[1], oa(2)},
         {m[0], m[1], m[2]}},
        {"disabled and ambiguous", {oa(3), ambiguous, oa(2)}, {m[0], m[2]}},
        {"16 that resolve to nothing, then 16 models and one more",
         join(join(nothing, sixteenModels), {oa(1)}), triedSixteen},
        {"a model at the last entry read",
         join(unknown(core::kMaxReadFallbackEntries - 1), {oa(1)}),
         {m[0], m[1]}},
        {"a model past the last entry read", join(unknown(core::kMaxReadFallbackEntries), {oa(1)}), {m[0]}},
        {"100,000 entries", join(unknown(100'000), {oa(1), oa(2)}), {m[0]}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChatContext context = this->context();
        context.router =
            RequestRouter(core::ModelCatalogData::all(), {{"fast-self", "gpt-5.5"}, {"fast-1", oa(1)}},
                          {oa(3)}, {{"openai/gpt-5.5", c.chain}});
        const std::size_t before = upstream.requestCount();
        const std::size_t logged = entries().size();
        const Answer a = run(ChatCompletionsRoute(std::move(context)), plainRequest("openai/gpt-5.5"));
        EXPECT_EQ(a.status, 401);
        EXPECT_EQ(modelsRequested(upstream, before), c.tried);
        EXPECT_EQ(entries().size() - logged, c.tried.size());
    }
}

// A clock that stands still until a test moves it on; read from any thread.
class ManualClock : public core::Clock {
public:
    core::SystemTime now() const override { return core::fromUnixSeconds(1'700'000'000) + offset(); }
    std::chrono::steady_clock::time_point monotonicNow() const override {
        return std::chrono::steady_clock::time_point(std::chrono::hours(1)) + offset();
    }
    void advance(std::chrono::nanoseconds by) { m_offset += by.count(); }

private:
    std::chrono::nanoseconds offset() const { return std::chrono::nanoseconds(m_offset.load()); }
    std::atomic<std::int64_t> m_offset{0};
};

// The request's attempts share one deadline: past it no attempt or retry starts (a retry wait that
// would end past it is not slept), and the answer says what was tried, with fallbacks or without;
// an answer in progress when it passes still arrives. Time moves only when the upstream answers and when a
// retry waits.
TEST_F(ChatCompletionsRouteTest, AttemptsShareOneDeadline) {
    using std::chrono::minutes;
    using std::chrono::seconds;
    ManualClock clock;
    core::Clock::install(&clock);
    const auto moveOn = [&clock](std::chrono::nanoseconds d) -> asio::awaitable<void> {
        clock.advance(d);
        co_return;
    };
    providers::StreamingService::shared().setRetrySleep(moveOn);
    struct Restore {
        ~Restore() {
            core::Clock::install(nullptr);
            providers::StreamingService::shared().setRetrySleep(
                [](std::chrono::nanoseconds) -> asio::awaitable<void> { co_return; });
        }
    } restore;
    upstream.setEnforcesProviderRules(false);
    ASSERT_EQ(ChatCompletionsRoute::kAttemptsDeadline, minutes(10));

    const std::vector<std::string> m = openAIModels();
    const std::vector<std::string> chain{"openai/" + m[1], "openai/" + m[2], "openai/" + m[3]};
    const std::string whole =
        R"({"id":"c","object":"chat.completion","created":5,"model":"m","choices":[{"index":0,"message":{"role":"assistant","content":"late but whole"},"finish_reason":"stop"}]})";
    struct Case {
        const char* name;
        bool stream;
        std::chrono::nanoseconds perAnswer;  // how long each upstream answer takes
        MockResponse answer;
        int status;
        std::vector<std::string> requested;  // upstream requests, by model
        std::string note;                    // what the error message ends with
        std::size_t logged;                  // request-log entries
        bool chained = true;                 // whether gpt-5.5 has its chain of three
    };
    const std::string alone =
        "Attempts stopped after 10 minutes, the router's limit for one request. Tried: openai/gpt-5.5 (502).";
    const Case cases[] = {
        {"whole answers refused after 4 minutes each",
         false,
         minutes(4),
         MockResponse::json(401, R"({"error":{"message":"bad key"}})"),
         401,
         {m[0], m[1], m[2]},
         "Attempts stopped after 10 minutes, the router's limit for one request. Tried: openai/" + m[0] +
             " (401), openai/" + m[1] + " (401), openai/" + m[2] + " (401); not tried: 1 more fallback.",
         3},
        // 3:00, waits 4 s, 6:04, waits 8 s, 9:12, then the next target at 12:12, whose 4 s wait would
        // end past the deadline.
        {"whole answers failing after 3 minutes, retried by the transport",
         false,
         minutes(3),
         MockResponse::json(503, R"({"error":{"message":"busy"}})"),
         502,
         {m[0], m[0], m[0], m[1]},
         "Tried: openai/" + m[0] + " (502), openai/" + m[1] + " (502); not tried: 2 more fallbacks.",
         2},
        // 5:00, waits 0.5 s, 10:00.5: the next wait would end past the deadline.
        {"streams failing after 5 minutes, retried before their first event",
         true,
         minutes(5),
         MockResponse::json(503, R"({"error":{"message":"busy"}})"),
         502,
         {m[0], m[0]},
         "Tried: openai/" + m[0] + " (502); not tried: 3 more fallbacks.",
         1},
        // Without fallbacks: 5:00, waits 0.5 s, 10:00.5.
        {"a stream without fallbacks failing after 5 minutes",
         true,
         minutes(5),
         MockResponse::json(503, R"({"error":{"message":"busy"}})"),
         502,
         {m[0], m[0]},
         alone,
         1,
         false},
        // 6:00, waits 4 s, 12:04: the next wait would end past the deadline.
        {"whole answers without fallbacks failing after 6 minutes",
         false,
         minutes(6),
         MockResponse::json(503, R"({"error":{"message":"busy"}})"),
         502,
         {m[0], m[0]},
         alone,
         1,
         false},
        {"a whole answer that arrives past the deadline",
         false,
         minutes(11),
         MockResponse::json(200, whole),
         200,
         {m[0]},
         "",
         1},
        {"a stream whose first event arrives past the deadline",
         true,
         minutes(11),
         MockResponse::sse(sse({R"({"choices":[{"index":0,"delta":{"content":"late"}}]})", "[DONE]"})),
         200,
         {m[0]},
         "",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        upstream.setHandler([&clock, &c](const test::MockRequest&) {
            clock.advance(c.perAnswer);
            return c.answer;
        });
        ChatContext context = c.chained ? this->context({{"openai/gpt-5.5", chain}}) : this->context();
        context.retryTiming.sleep = moveOn;
        const std::size_t before = upstream.requestCount();
        const std::size_t loggedBefore = entries().size();
        const Answer a = run(ChatCompletionsRoute(std::move(context)),
                             c.stream ? streamRequest("openai/gpt-5.5") : plainRequest("openai/gpt-5.5"));
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(modelsRequested(upstream, before), c.requested);
        const std::vector<core::RequestLogEntry> logged = entries();
        ASSERT_EQ(logged.size() - loggedBefore, c.logged);
        if (c.status == 200) {
            EXPECT_EQ(logged.back().status, 200);
            continue;
        }
        const std::string message(a.json().at("error").at("message").as_string());
        EXPECT_TRUE(message.ends_with(c.note)) << message;
        // The request log holds each attempt's failure, a stream that never began included.
        EXPECT_EQ(logged.back().status, c.status);
        EXPECT_EQ(logged.back().streamed, c.stream);
    }
}

TEST_F(ChatCompletionsRouteTest, BadRequestEndsTheRequestAtOnceDespiteAChain) {
    upstream.enqueue(MockResponse::json(400, R"({"error":{"message":"bad temperature"}})"));
    const Answer a = run(route({{"openai/gpt-5.5", {"anthropic/claude-haiku-4-5-20251001"}}}),
                         streamRequest("openai/gpt-5.5"));

    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.json().at("error").at("type"), "invalid_request_error");
    EXPECT_EQ(upstream.requestCount(), 1u);
    EXPECT_TRUE(waits->empty());
}

TEST_F(ChatCompletionsRouteTest, RequestsRefusedBeforeAnyAttempt) {
    core::APIKeyRecord onlyHaiku;
    onlyHaiku.name = "limited";
    onlyHaiku.allowedModels = std::set<std::string>{"anthropic/claude-haiku-4-5-20251001"};
    core::APIKeyRecord none;
    none.allowedModels = std::set<std::string>{};

    struct Case {
        const char* name;
        std::string body;
        std::optional<core::APIKeyRecord> key;
        int status;
        std::optional<std::string> param;
        std::string code;
    };
    const std::vector<Case> cases = {
        {"not JSON", "model=gpt", std::nullopt, 400, std::nullopt, ""},
        {"array", "[]", std::nullopt, 400, std::nullopt, ""},
        {"no model", R"({"messages":[{"role":"user","content":"x"}]})", std::nullopt, 400, "model", ""},
        {"unknown model", plainRequest("no-such-model"), std::nullopt, 404, "model", "model_not_found"},
        {"not on the allow-list", plainRequest("gpt-5.5"), onlyHaiku, 403, std::nullopt, "model_not_allowed"},
        {"plain id never matches", plainRequest("claude-haiku-4-5-20251001"), none, 403, std::nullopt,
         "model_not_allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer a = run(route(), c.body, c.key);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.header("Content-Type"), "application/json");
        const auto error = a.json().at("error").as_object();
        if (c.param) {
            EXPECT_EQ(error.at("param"), bj::value(*c.param));
        } else {
            EXPECT_FALSE(error.contains("param"));
        }
        if (!c.code.empty()) {
            EXPECT_EQ(error.at("code"), bj::value(c.code));
        }
    }
    EXPECT_EQ(upstream.requestCount(), 0u);
    EXPECT_TRUE(entries().empty());
}

TEST_F(ChatCompletionsRouteTest, LargeBodiesAreBoundedInValuesAndInTheirPreview) {
    // A body past the inline-parse size is parsed off the worker; its preview keeps 20,000 bytes
    // of the pretty text, however deep the body.
    std::string deep =
        std::string(200, '[') + "\"" + std::string(400'000, 'x') + "\"" + std::string(200, ']');
    upstream.enqueue(MockResponse::json(
        200,
        R"({"id":"c","object":"chat.completion","created":5,"model":"m","choices":[{"index":0,"message":{"role":"assistant","content":"ok"},"finish_reason":"stop"}]})"));
    std::string body = plainRequest("openai/gpt-5.5");
    body.insert(body.size() - 1, R"(,"junk":)" + deep);
    Answer a = run(route(), body);
    EXPECT_EQ(a.status, 200);
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0].requestBody.text().size(), core::RequestLogEntry::kBodyLimit);
    EXPECT_TRUE(entries()[0].requestBody.text().starts_with("{\n  \"junk\" : [\n    [\n"));

    // A body of a million tiny values would take several times its size once parsed: refused.
    std::string tiny = plainRequest("openai/gpt-5.5");
    std::string values = R"(,"junk":[0)";
    for (int i = 0; i < 1'000'000; ++i) values += ",0";
    tiny.insert(tiny.size() - 1, values + "]");
    a = run(route(), tiny);
    EXPECT_EQ(a.status, 413);
    EXPECT_EQ(a.json().at("error").at("message"), "The request body holds more than 1000000 JSON values.");
    EXPECT_EQ(upstream.requestCount(), 1u);
}

TEST_F(ChatCompletionsRouteTest, ALargeRequestReachesTheUpstreamWholeOnEveryPath) {
    // Past the inline-parse size the upstream request is built off the worker; the whole and the
    // streamed paths both send it whole.
    const std::string content(300'000, 'q');
    const std::string whole =
        R"({"id":"c","object":"chat.completion","created":5,"model":"m","choices":[{"index":0,"message":{"role":"assistant","content":"ok"},"finish_reason":"stop"}]})";
    const std::string events = R"(data: {"choices":[{"index":0,"delta":{"content":"ok"}}]})"
                               "\n\ndata: [DONE]\n\n";
    const std::string messages = R"("messages":[{"role":"user","content":")" + content + "\"}]";
    struct Case {
        const char* name;
        std::string body;
        MockResponse upstreamAnswer;
    };
    const Case cases[] = {
        {"whole", R"({"model":"openai/gpt-5.5",)" + messages + "}", MockResponse::json(200, whole)},
        {"streamed", R"({"model":"openai/gpt-5.5","stream":true,)" + messages + "}",
         MockResponse::sse(events)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        upstream.enqueue(c.upstreamAnswer);
        const Answer a = run(route(), c.body);
        EXPECT_EQ(a.status, 200);
        const auto sent = upstream.requests();
        ASSERT_FALSE(sent.empty());
        EXPECT_NE(sent.back().body.find(content), std::string::npos);
    }
}

TEST_F(ChatCompletionsRouteTest, AllowListCoversOnlyTheRequestedModel) {
    core::APIKeyRecord key;
    key.name = "app";
    key.allowedModels = std::set<std::string>{"openai/gpt-5.5"};
    keyless = {core::ProviderID::openai};
    upstream.enqueue(
        MockResponse::json(200, R"({"content":[{"type":"text","text":"ok"}],"usage":{"input_tokens":1}})"));
    const Answer a = run(route({{"openai/gpt-5.5", {"anthropic/claude-haiku-4-5-20251001"}}}),
                         plainRequest("gpt-5.5"), key);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(entries().at(0).localKeyName, "app");
}

// The route behind an HTTP server on a port the system picks, until `stop` (or the end of scope).
struct ServedRoute {
    explicit ServedRoute(ChatCompletionsRoute chat)
        : server(HTTPServer::onEphemeralPortForTesting(
              "127.0.0.1", [chat = std::move(chat)](RouteRequest r) -> asio::awaitable<RouteResult> {
                  co_return co_await chat.handle(r, std::nullopt);
              })) {
        std::promise<int> bound;
        asio::co_spawn(providers::EventLoop::shared().executor(),
                       server->run([&](int p) { bound.set_value(p); }),
                       [ended = ended](std::exception_ptr) { ended->set_value(); });
        port = bound.get_future().get();
    }
    ~ServedRoute() { stop(); }
    ServedRoute(const ServedRoute&) = delete;
    ServedRoute& operator=(const ServedRoute&) = delete;

    // Stops the server and waits until its run has ended.
    void stop() {
        if (!server) return;
        server->stop();
        ended->get_future().wait();
        server.reset();
    }

    std::shared_ptr<std::promise<void>> ended = std::make_shared<std::promise<void>>();
    std::unique_ptr<HTTPServer> server;
    int port = 0;
};

TEST_F(ChatCompletionsRouteTest, ClientHangingUpEndsTheUpstreamTransferAtOnce) {
    const std::string event = R"(data: {"choices":[{"index":0,"delta":{"content":"more"}}]})"
                              "\n\n";
    MockResponse silentFromTheStart = MockResponse::sse("");
    silentFromTheStart.pieces.clear();
    silentFromTheStart.end = MockResponse::End::hold;
    MockResponse silentAfterOneEvent = MockResponse::sse(event);
    silentAfterOneEvent.end = MockResponse::End::hold;
    struct Case {
        const char* name;
        MockResponse upstreamAnswer;
        bool firstEventArrives;
    };
    const Case cases[] = {
        {"sending", endlessStream(), true},
        {"silent before the first event", silentFromTheStart, false},
        {"silent mid-stream", silentAfterOneEvent, true},
    };
    std::size_t disconnects = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        upstream.enqueue(c.upstreamAnswer);
        ServedRoute served(route());
        const int boundPort = served.port;

        {
            asio::io_context io;
            asio::ip::tcp::socket socket(io);
            socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(boundPort)});
            const std::string body = streamRequest("openai/gpt-5.5");
            // Before any byte of the answer, a plain close looks like a half-close after which the
            // client still reads; only a client that takes an interim answer ("Expect:
            // 100-continue") can be probed for it then.
            const std::string head =
                "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                "application/json\r\n" +
                std::string(c.firstEventArrives ? "" : "Expect: 100-continue\r\n") +
                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
            const std::size_t requestsBefore = upstream.requestCount();
            asio::write(socket, asio::buffer(head + body));
            if (c.firstEventArrives) {
                std::string received;
                char buffer[4096];
                while (received.find("more") == std::string::npos) {
                    const std::size_t n = socket.read_some(asio::buffer(buffer));
                    received.append(buffer, n);
                }
                EXPECT_TRUE(received.starts_with("HTTP/1.1 200"));
            } else {
                ASSERT_TRUE(upstream.waitForRequests(requestsBefore + 1));
                // The interim answer to the head is read, so that the close is a plain one.
                constexpr std::string_view interim = "HTTP/1.1 100 Continue\r\n\r\n";
                std::string received;
                char buffer[64];
                while (received.size() < interim.size())
                    received.append(buffer,
                                    socket.read_some(asio::buffer(buffer, interim.size() - received.size())));
                EXPECT_EQ(received, interim);
            }
            socket.close();
        }
        // Checked before the server stops, which would end the transfer too.
        EXPECT_TRUE(upstream.waitForDisconnects(++disconnects));
        served.stop();
        EXPECT_TRUE(meter->records().empty());
        EXPECT_TRUE(entries().empty());
        EXPECT_EQ(meter->activeStreams(), 0);
    }
}

TEST_F(ChatCompletionsRouteTest, ClientShuttingDownItsSendingSideGetsTheWholeAnswer) {
    // The half-close arrives while the upstream has not answered yet (its first bytes come late).
    MockResponse whole = MockResponse::json(
        200,
        R"({"id":"c","object":"chat.completion","created":5,"model":"m","choices":[{"index":0,"message":{"role":"assistant","content":"all of it"},"finish_reason":"stop"}]})");
    whole.pieces.front().delay = std::chrono::milliseconds(200);
    MockResponse streamed =
        MockResponse::sse(R"(data: {"choices":[{"index":0,"delta":{"content":"all of it"}}]})"
                          "\n\ndata: [DONE]\n\n");
    streamed.pieces.front().delay = std::chrono::milliseconds(200);
    struct Case {
        const char* name;
        MockResponse upstreamAnswer;
        std::string body;
        const char* ending;  // how the answer's body ends
    };
    const Case cases[] = {
        {"whole", whole, plainRequest("openai/gpt-5.5"), "}"},
        {"streamed", streamed, streamRequest("openai/gpt-5.5"), "data: [DONE]\n\n\r\n0\r\n\r\n"},
    };
    std::size_t logged = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        upstream.enqueue(c.upstreamAnswer);
        ServedRoute served(route());
        const int boundPort = served.port;

        std::string received;
        {
            asio::io_context io;
            asio::ip::tcp::socket socket(io);
            socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(boundPort)});
            const std::string head =
                "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                "Content-Length: " +
                std::to_string(c.body.size()) + "\r\n\r\n";
            asio::write(socket, asio::buffer(head + c.body));
            socket.shutdown(asio::ip::tcp::socket::shutdown_send);
            char buffer[4096];
            boost::system::error_code ec;
            while (!ec) {
                const std::size_t n = socket.read_some(asio::buffer(buffer), ec);
                received.append(buffer, n);
            }
            EXPECT_EQ(ec, asio::error::eof);
        }
        // An interim answer may come first: the probe that told the half-close from a hang-up.
        constexpr std::string_view interim = "HTTP/1.1 100 Continue\r\n\r\n";
        std::string_view answer = received;
        if (answer.starts_with(interim)) answer.remove_prefix(interim.size());
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << received;
        EXPECT_NE(answer.find("all of it"), std::string_view::npos) << received;
        EXPECT_TRUE(answer.ends_with(c.ending)) << received;
        served.stop();
        ASSERT_EQ(entries().size(), ++logged);
        EXPECT_EQ(entries().back().status, 200);
    }
}

// Upstreams that always send an "error" member write null or false when there is none: beside an
// answer of any family, whole, streamed or folded from a stream (every Anthropic event carrying
// it), the answer is delivered after one try and recorded as a success.
TEST_F(ChatCompletionsRouteTest, AnErrorMemberSayingNoneLeavesTheAnswerWhole) {
    const auto events = [](std::initializer_list<std::pair<std::string_view, std::string_view>> named) {
        std::string body;
        for (const auto& [name, data] : named) body += namedEvent(name, data);
        return body;
    };
    struct Case {
        const char* model;
        bool stream;
        std::string answer;  // with ERR where the member's value goes
    };
    const Case cases[] = {
        {"openai/gpt-5.5", false,
         R"({"id":"c","object":"chat.completion","created":1,"model":"gpt-5.5","choices":[{"index":0,"message":{"role":"assistant","content":"Hello"},"finish_reason":"stop"}],"usage":{"prompt_tokens":3,"completion_tokens":1,"total_tokens":4},"error":ERR})"},
        {"openai/gpt-5.5", true,
         sse({R"({"choices":[{"index":0,"delta":{"role":"assistant","content":"Hello"}}],"error":ERR})",
              R"({"choices":[{"index":0,"delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":3,"completion_tokens":1,"total_tokens":4},"error":ERR})",
              "[DONE]"})},
        {"together/Qwen/Qwen3.5-9B", false,  // folded from an upstream stream
         sse({R"({"choices":[{"index":0,"delta":{"role":"assistant","content":"Hello"}}],"error":ERR})",
              R"({"choices":[{"index":0,"delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":3,"completion_tokens":1,"total_tokens":4},"error":ERR})",
              "[DONE]"})},
        {"anthropic/claude-haiku-4-5-20251001", false,
         R"({"id":"msg_1","type":"message","role":"assistant","content":[{"type":"text","text":"Hello"}],"stop_reason":"end_turn","usage":{"input_tokens":3,"output_tokens":1},"error":ERR})"},
        {"anthropic/claude-haiku-4-5-20251001", true,
         events(
             {{"message_start",
               R"({"type":"message_start","message":{"usage":{"input_tokens":3}},"error":ERR})"},
              {"ping", R"({"type":"ping","error":ERR})"},
              {"content_block_start",
               R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""},"error":ERR})"},
              {"content_block_delta",
               R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hello"},"error":ERR})"},
              {"content_block_stop", R"({"type":"content_block_stop","index":0,"error":ERR})"},
              {"message_delta",
               R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":1},"error":ERR})"},
              {"message_stop", R"({"type":"message_stop","error":ERR})"}})},
        {"gemini/gemini-2.5-flash", false,
         R"({"candidates":[{"content":{"role":"model","parts":[{"text":"Hello"}]},"finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":3,"candidatesTokenCount":1},"error":ERR})"},
        {"gemini/gemini-2.5-flash", true,
         sse({R"({"candidates":[{"content":{"role":"model","parts":[{"text":"Hello"}]},"finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":3,"candidatesTokenCount":1},"error":ERR})"})},
    };
    for (const char* none : {"false", "null"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.model) + (c.stream ? " streamed, " : " whole, ") + none);
            std::string answer = c.answer;
            for (auto at = answer.find("ERR"); at != std::string::npos; at = answer.find("ERR"))
                answer.replace(at, 3, none);
            log->clear();
            const std::size_t before = upstream.requestCount();
            const bool upstreamStreams = c.stream || std::string_view(c.model).starts_with("together/");
            upstream.enqueue(upstreamStreams ? MockResponse::sse(answer) : MockResponse::json(200, answer));
            const Answer a = run(route(), c.stream ? streamRequest(c.model) : plainRequest(c.model));

            ASSERT_EQ(a.status, 200) << a.body.substr(0, 300);
            EXPECT_EQ(upstream.requestCount(), before + 1);
            if (c.stream) {
                ASSERT_TRUE(a.streamed);
                std::string text;
                for (const std::string& frame : a.frames) {
                    if (frame == "[DONE]") continue;
                    const bj::value chunk = test::parseJSON(frame);
                    ASSERT_TRUE(chunk.as_object().contains("choices")) << frame;  // no error frame
                    for (const auto& choice : chunk.at("choices").as_array())
                        if (const auto* content = choice.at("delta").as_object().if_contains("content"))
                            text += content->as_string();
                }
                EXPECT_EQ(text, "Hello");
                EXPECT_EQ(a.frames.back(), "[DONE]");
            } else {
                EXPECT_EQ(a.json().at("choices").at(0).at("message").at("content"), "Hello");
            }
            const auto logged = entries();
            ASSERT_EQ(logged.size(), 1u);
            EXPECT_EQ(logged[0].status, 200);
            EXPECT_EQ(logged[0].usage.outputTokens, 1);
        }
    }
}

}  // namespace
}  // namespace velmo::gateway
