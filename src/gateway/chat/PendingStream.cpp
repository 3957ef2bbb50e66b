#include "gateway/chat/PendingStream.h"

#include "gateway/Cancellation.h"
#include "gateway/chat/StreamRelay.h"
#include "providers/ProviderError.h"
#include "providers/http/SSEWriter.h"
#include "providers/openai/OpenAIError.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace velmo::gateway {

namespace asio = boost::asio;
using providers::HTTPStatus;
using providers::RouteResult;
using providers::SSEWriter;

namespace {

// The line that keeps a waiting client's connection busy: an SSE comment, which clients ignore.
constexpr std::string_view kWaitingComment = ": waiting for the first content\n\n";

// The attempts' task as the handler and the answer's body see it. Everything runs on the one
// executor of the connection, so no lock is needed.
struct Attempts {
    explicit Attempts(const asio::any_io_executor& executor)
        : wake(executor, std::chrono::steady_clock::time_point::max()) {}

    // Completed (cancelled) when the attempts end, so that a wait for them ends at once.
    asio::steady_timer wake;
    // Bound to the task: a terminal cancellation ends its try and starts no further one.
    asio::cancellation_signal cancellation;
    std::optional<PendingStream::Ending> ending;
    bool running = true;

    void cancel() {
        if (running) cancellation.emit(asio::cancellation_type::terminal);
    }
    // Waits until the attempts end or `until` has come, or the awaiting coroutine is cancelled.
    asio::awaitable<void> waitUntil(std::chrono::steady_clock::time_point until) {
        if (ending) co_return;
        wake.expires_at(until);
        co_await wake.async_wait(asio::as_tuple(asio::use_awaitable));
    }
};

PendingStream::Ending internalFailure() {
    return {RouteResult::complete(HTTPStatus::fromCode(500), {{"Content-Type", "application/json"}},
                                  std::string(providers::kInternalErrorBody)),
            std::string(providers::kInternalErrorBody)};
}

// Shared by the stream answer and its body routine: once both are gone while the attempts still
// run (an answer dropped before it was written, a body ended by a failed write), the attempts are
// cancelled. The cancellation is posted rather than emitted here, as this may run while the
// executor's pending work is being destroyed, when nothing may be resumed any more.
class Waiter {
public:
    explicit Waiter(std::shared_ptr<Attempts> attempts) : m_attempts(std::move(attempts)) {}
    ~Waiter() {
        if (!m_attempts->running) return;
        try {
            asio::post(m_attempts->wake.get_executor(), [attempts = m_attempts] { attempts->cancel(); });
        } catch (...) {
            // No memory for the handler: the attempts end on their own, by the request's deadline.
        }
    }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    Attempts& attempts() { return *m_attempts; }

private:
    std::shared_ptr<Attempts> m_attempts;
};

// The body of an answer whose head went out before its content: comment lines until the attempts
// end, then their answer.
asio::awaitable<void> keepWaiting(std::shared_ptr<Waiter> waiter, std::chrono::milliseconds interval,
                                  SSEWriter& writer) {
    Attempts& attempts = waiter->attempts();
    try {
        co_await writer.writeRaw(kWaitingComment);  // with the head, in one write
        for (;;) {
            // Named first: the g++ 12 co_await rule (providers/transport/EventLoop.h).
            auto waiting = attempts.waitUntil(std::chrono::steady_clock::now() + interval);
            co_await std::move(waiting);
            if (attempts.ending) break;
            // A client or a server that went away: nothing more is sent (see StreamRelay).
            if (wasCancelled(co_await asio::this_coro::cancellation_state))
                throw boost::system::system_error(asio::error::operation_aborted);
            co_await writer.writeRaw(kWaitingComment);
        }
    } catch (...) {
        attempts.cancel();
        throw;
    }

    PendingStream::Ending ending = std::move(*attempts.ending);
    if (ending.answer.kind == RouteResult::Kind::stream && ending.answer.streamBody) {
        auto relay = ending.answer.streamBody(writer);
        co_await std::move(relay);
        co_return;
    }
    // Every attempt failed, each recorded already: the client learns it as from a relayed stream.
    co_await writer.send(ending.errorFrame.empty() ? std::string_view(providers::kInternalErrorBody)
                                                   : std::string_view(ending.errorFrame));
    co_await writer.writeRaw(StreamRelay::kDoneFrame);
}

}  // namespace

asio::awaitable<RouteResult> PendingStream::answer(asio::awaitable<Ending> routine, RetryPolicy policy,
                                                   std::chrono::steady_clock::time_point arrived) {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    std::shared_ptr<Attempts> attempts;
    try {
        attempts = std::make_shared<Attempts>(executor);
        asio::co_spawn(executor, std::move(routine),
                       asio::bind_cancellation_slot(attempts->cancellation.slot(),
                                                    [attempts](std::exception_ptr failure, Ending ending) {
                                                        attempts->running = false;
                                                        attempts->ending =
                                                            failure ? internalFailure() : std::move(ending);
                                                        attempts->wake.cancel();
                                                    }));
    } catch (...) {
        co_return internalFailure().answer;  // no memory for the task
    }

    // A hold already over (the request waited that long before its attempts could start) sends
    // the head at once.
    bool cancelled = false;
    const auto holdEnds = arrived + policy.openingHold;
    if (std::chrono::steady_clock::now() < holdEnds) {
        try {
            auto holding = attempts->waitUntil(holdEnds);
            co_await std::move(holding);
        } catch (...) {
            cancelled = true;  // the wait refused to start: the request was cancelled already
        }
    }
    if (attempts->ending) co_return std::move(attempts->ending->answer);
    if (cancelled || wasCancelled(co_await asio::this_coro::cancellation_state)) {
        // The client has gone (or the server stops): no try is left running for it.
        attempts->cancel();
        co_return providers::OpenAIError::fromProviderError(providers::ProviderError::cancelled());
    }
    auto waiter = std::make_shared<Waiter>(std::move(attempts));
    co_return RouteResult::stream(HTTPStatus{}, {},
                                  [waiter, interval = policy.keepAliveInterval](SSEWriter& writer) {
                                      return keepWaiting(waiter, interval, writer);
                                  });
}

}  // namespace velmo::gateway
