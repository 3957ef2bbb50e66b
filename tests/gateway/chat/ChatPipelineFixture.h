#pragma once

// The chat pipeline's tests run it against the real transport and a scripted loopback upstream;
// this is what they share: the fixture with its route, a recording stream writer, the answer as
// the client saw it, and the request bodies and upstream answers they are built from.
#include "core/RequestLogStore.h"
#include "core/UsageMeter.h"
#include "gateway/chat/ChatCompletionsRoute.h"
#include "gateway/chat/ChatContext.h"
#include "providers/http/HTTPTypes.h"
#include "providers/http/SSEWriter.h"
#include "support/MockUpstream.h"
#include "support/TempDir.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/object.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::gateway::chatfixture {

// Polls `io` every millisecond until `finished()` (stop polling) or `ready()` (emit a terminal
// cancellation on `signal`, as a client leaving would), then runs `io` to its end.
void runCancellingWhen(boost::asio::io_context& io, boost::asio::cancellation_signal& signal,
                       std::function<bool()> finished, std::function<bool()> ready);

// Collects the frames of a stream answer and counts the writes that carried them; can be told to
// fail like a closed connection.
class RecordingWriter final : public providers::SSEWriter {
public:
    std::vector<std::string> parts;        // every frame written, in order
    std::size_t writes = 0;                // writes that carried them
    std::optional<std::size_t> failAfter;  // frames accepted before every write fails

    boost::asio::awaitable<void> send(std::string_view raw) override;
    boost::asio::awaitable<void> writeRaw(std::string_view bytes) override;
    void sendBuffered(std::string_view raw) override;
    std::size_t pendingBytes() const override { return m_pending.size(); }
    // Like a socket, a write can be taken in part before the connection fails.
    boost::asio::awaitable<void> flush() override;

private:
    std::string m_pending;
};

// How a client leaves before its answer is done.
enum class Leave {
    cancel,      // its connection goes: a terminal cancellation of the handler's slot
    failWrites,  // every write from then on fails, as on a closed connection
    dropAnswer,  // a stream answer is dropped unread, before its body runs
};

struct Answer {
    int status = 0;
    providers::HeaderList headers;
    bool streamed = false;
    std::string body;                 // complete answers
    std::vector<std::string> frames;  // stream answers: each frame without "data: " and "\n\n"
    std::size_t comments = 0;         // stream answers: the SSE comment lines before the frames
    std::size_t writes = 0;           // stream answers: the writes that carried the frames
    bool routineFailed = false;

    boost::json::object json() const;
    std::string header(std::string_view name) const;
};

// A chunk frame without its per-answer "id" and "created", keys sorted, for exact comparison.
std::string canonical(std::string_view text);
std::vector<std::string> canonicalFrames(const std::vector<std::string>& frames);

struct ChatPipelineFixture : ::testing::Test {
    test::MockUpstream upstream;
    test::ScopedEnv openai{"VELMO_UPSTREAM_OPENAI", upstream.origin().c_str()};
    test::ScopedEnv anthropic{"VELMO_UPSTREAM_ANTHROPIC", upstream.origin().c_str()};
    test::ScopedEnv gemini{"VELMO_UPSTREAM_GEMINI_NATIVE", upstream.origin().c_str()};
    test::ScopedEnv together{"VELMO_UPSTREAM_TOGETHER", upstream.origin().c_str()};
    test::ScopedEnv perplexity{"VELMO_UPSTREAM_PERPLEXITY", upstream.origin().c_str()};
    test::ScopedEnv qwen{"VELMO_UPSTREAM_QWEN", upstream.origin().c_str()};

    std::shared_ptr<core::UsageMeter> meter = std::make_shared<core::UsageMeter>();
    std::shared_ptr<core::RequestLogStore> log = std::make_shared<core::RequestLogStore>();
    std::shared_ptr<std::vector<std::chrono::nanoseconds>> waits =
        std::make_shared<std::vector<std::chrono::nanoseconds>>();
    std::set<core::ProviderID> keyless;

    static void SetUpTestSuite();

    // The built-in catalog, a key for every provider not in `keyless`, the standard retry policy
    // with every wait at its cap and recorded in `waits` instead of slept.
    ChatContext context(RequestRouter::ChainMap chains = {});
    ChatCompletionsRoute route(RequestRouter::ChainMap chains = {});

    // Runs handle() to its end, as a connection does: its answer, and a stream answer's body
    // written to a RecordingWriter that fails after `failAfter` frames.
    static Answer run(const ChatCompletionsRoute& chat, std::string body,
                      std::optional<core::APIKeyRecord> key = std::nullopt,
                      std::optional<std::size_t> failAfter = std::nullopt);
    // Runs handle() as run() does, and has the client leave as `how` says once `when` holds;
    // `when` is checked every millisecond with what the stream body has written so far (nothing
    // before the head). Returns once nothing is left running: the handler, the body and the
    // attempts that may outlive them.
    static Answer runLeaving(const ChatCompletionsRoute& chat, std::string body,
                             std::function<bool(const RecordingWriter&)> when, Leave how = Leave::cancel);

    std::vector<core::RequestLogEntry> entries() const { return log->entries(); }
    // The chain's next target answered `a` with `content`, after the first target's failure was
    // recorded with `firstStatus`: two log entries.
    void expectNextTargetAnswered(const Answer& a, std::string_view content, int firstStatus = 502) const;
};

std::string sse(std::initializer_list<std::string_view> dataLines);
// One event with a name ("event: " line) and its data.
std::string namedEvent(std::string_view name, std::string_view data);
std::string streamRequest(std::string_view model, bool includeUsage = false);
std::string plainRequest(std::string_view model);
// An endless upstream stream, one event at a time.
test::MockResponse endlessStream();

}  // namespace velmo::gateway::chatfixture
