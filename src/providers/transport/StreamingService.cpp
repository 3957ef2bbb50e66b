#include "providers/transport/StreamingService.h"

#include "core/json/Json.h"
#include "core/time/Clock.h"
#include "providers/AnswerShape.h"
#include "providers/transport/EventLoop.h"
#include "providers/transport/OffloadPool.h"
#include "providers/transport/TransferLoop.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace velmo::providers {

namespace asio = boost::asio;
using transport::HTTPResponse;

struct StreamingService::Impl {
    Options options;
    // One per event-loop worker, each with its own connection pool; an exchange runs on the
    // worker of the thread that starts it, and on the first worker when started by any other
    // thread (so such callers still share one pool).
    std::vector<std::shared_ptr<transport::TransferLoop>> loops;
    std::mutex sleepMutex;

    asio::awaitable<Result<HTTPResponse, ProviderError>> exchange(
        std::shared_ptr<const UpstreamRequest> request, ProviderID provider);
    const std::shared_ptr<transport::TransferLoop>& loopForCaller() {
        const std::size_t i = EventLoop::currentWorker();
        return loops[i < loops.size() ? i : 0];
    }
    Sleep currentSleep() {
        std::lock_guard lock(sleepMutex);
        return options.retrySleep;
    }
};

StreamingService& StreamingService::shared() {
    EventLoop::shared();  // constructed first, so it is destroyed after the transport
    static StreamingService service;
    return service;
}

StreamingService::StreamingService() : StreamingService(Options{}) {}

StreamingService::StreamingService(Options options) : m_impl(std::make_unique<Impl>()) {
    m_impl->options = std::move(options);
    if (m_impl->options.streamBufferBytes == 0) m_impl->options.streamBufferBytes = 1;
    auto& eventLoop = EventLoop::shared();
    for (std::size_t i = 0; i < eventLoop.threadCount(); ++i)
        m_impl->loops.push_back(std::make_shared<transport::TransferLoop>(eventLoop.contextAt(i),
                                                                          m_impl->options.resourceTimeout));
}

StreamingService::~StreamingService() {
    for (auto& loop : m_impl->loops) loop->shutdown();
}

void StreamingService::setRetrySleep(Sleep sleep) {
    std::lock_guard lock(m_impl->sleepMutex);
    m_impl->options.retrySleep = std::move(sleep);
}

std::optional<double> StreamingService::retryAfterSeconds(std::string_view v) {
    // [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?, the whole text.
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
        return i - from;
    };
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
    std::size_t mantissa = digits();
    if (i < v.size() && v[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0) return std::nullopt;
    if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
        ++i;
        if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
        if (digits() == 0) return std::nullopt;
    }
    if (i != v.size()) return std::nullopt;
    // from_chars reads "." as the decimal point whatever the process's locale says; it takes no
    // leading "+". A value below the smallest double is no wait.
    if (v.front() == '+') v.remove_prefix(1);
    double seconds = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), seconds);
    if (ec == std::errc::result_out_of_range) {
        const auto exponent = v.find_first_of("eE");
        if (exponent == std::string_view::npos || v.substr(exponent + 1).front() != '-') return std::nullopt;
        seconds = 0;
    } else if (ec != std::errc{} || end != v.data() + v.size()) {
        return std::nullopt;
    }
    // Only waits a 64-bit count of nanoseconds can hold; anything else takes the default wait.
    constexpr double kMaxSeconds = static_cast<double>(std::numeric_limits<std::int64_t>::max()) / 1e9;
    if (!std::isfinite(seconds) || seconds < 0 || seconds >= kMaxSeconds) return std::nullopt;
    return seconds == 0 ? 0.0 : seconds;  // -0 waits no time
}

asio::awaitable<Result<HTTPResponse, ProviderError>> StreamingService::Impl::exchange(
    std::shared_ptr<const UpstreamRequest> request, ProviderID provider) {
    using Out = Result<HTTPResponse, ProviderError>;
    if (auto refused = refuseUnsafe(*request, provider)) co_return Out(std::move(*refused));
    auto transfer = std::make_shared<transport::Transfer>();
    transfer->request = std::move(request);
    transfer->provider = provider;
    transfer->limits = options.answerLimits;
    transfer->buffered = std::make_shared<transport::BufferedSink>();
    auto sink = transfer->buffered;
    // Not owned across the wait: the service may end meanwhile (it cancels its exchanges).
    std::weak_ptr<transport::TransferLoop> weakLoop;
    {
        const auto& loop = loopForCaller();
        weakLoop = loop;
        loop->start(transfer);
    }
    bool done = false;
    try {
        done = co_await sink->signal->wait();
    } catch (const boost::system::system_error&) {
        done = false;  // the coroutine was already cancelled
    }
    if (!done) {
        if (auto loop = weakLoop.lock()) loop->cancel(transfer);
        co_return Out(ProviderError::cancelled());
    }
    std::lock_guard lock(sink->mutex);
    co_return std::move(*sink->outcome);
}

namespace {

// The longest Retry-After wait a buffered call sits through between its tries.
constexpr double kLongestRetryAfterSeconds = 60;

// Whether a buffered call tries again after `failure`: a rate limit or a server error (a status of
// 500 and above), as its HTTP status or the error's own code said.
bool isRetried(const ProviderError& failure) {
    return failure.kind() == ProviderError::Kind::rateLimited ||
           (failure.kind() == ProviderError::Kind::serverError && failure.status() >= 500);
}
}  // namespace

asio::awaitable<Result<std::string, ProviderError>> StreamingService::postJSON(UpstreamRequest request,
                                                                               ProviderID provider) {
    using Out = Result<std::string, ProviderError>;
    constexpr int kMaxTries = 3;
    const auto shared = std::make_shared<const UpstreamRequest>(std::move(request));
    for (int attempt = 1;; ++attempt) {
        auto answer = co_await m_impl->exchange(shared, provider);
        if (!answer) co_return Out(answer.error());
        HTTPResponse& response = *answer;
        std::optional<ProviderError> inAnswer;
        if (response.status >= 200 && response.status <= 299) {
            // Read here, where it is cheap, so that it is tried again as the same error answered
            // with its status would be; a larger one is still read as the error where the answer
            // is parsed (UpstreamCall::parseAnswer), not retried.
            inAnswer = AnswerShape::errorInBody(provider, response.body, OffloadPool::kInlineParseBytes);
            if (!inAnswer) co_return Out(std::move(response.body));
        }
        ProviderError failure =
            inAnswer ? std::move(*inAnswer) : ProviderError::from(response.status, response.body, provider);
        const bool retryable =
            inAnswer ? isRetried(failure) : response.status == 429 || response.status >= 500;
        if (!retryable || attempt >= kMaxTries) co_return Out(std::move(failure));

        std::optional<double> seconds;
        if (auto value = headerValue(response.headers, "Retry-After")) seconds = retryAfterSeconds(*value);
        // A longer wait than the cap is not waited out, nor one that would end past the caller's
        // limit: the call fails now (a rate limit carrying the upstream's wait), so the caller's
        // fallbacks move on instead of one request hanging.
        const auto failNow = [&] {
            if (seconds && failure.kind() == ProviderError::Kind::rateLimited)
                failure = ProviderError::rateLimited(provider, *seconds);
            return Out(std::move(failure));
        };
        if (seconds && *seconds > kLongestRetryAfterSeconds) co_return failNow();
        const double wait = seconds.value_or(2.0 * std::pow(2.0, attempt));
        const auto delay = std::chrono::nanoseconds(static_cast<std::int64_t>(wait * 1e9));
        if (shared->retriesBefore && !core::endsBefore(delay, *shared->retriesBefore)) co_return failNow();

        bool cancelled = false;
        try {
            if (Sleep sleep = m_impl->currentSleep()) {
                co_await sleep(delay);
            } else {
                asio::steady_timer timer(co_await asio::this_coro::executor, delay);
                auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
                cancelled = static_cast<bool>(ec);
            }
        } catch (const boost::system::system_error&) {
            cancelled = true;
        }
        if (cancelled) co_return Out(ProviderError::cancelled());
    }
}

std::unique_ptr<SSEStream> StreamingService::sseEvents(UpstreamRequest request, ProviderID provider) {
    auto state = std::make_shared<SSEStream::State>();
    state->limit = m_impl->options.streamBufferBytes;
    const auto& loop = m_impl->loopForCaller();
    state->loop = loop;
    if (auto refused = refuseUnsafe(request, provider)) {
        state->error = std::move(*refused);
        return std::make_unique<SSEStream>(std::move(state));
    }
    auto transfer = std::make_shared<transport::Transfer>();
    transfer->request = std::make_shared<const UpstreamRequest>(std::move(request));
    transfer->provider = provider;
    transfer->limits = m_impl->options.answerLimits;
    transfer->reader.setLimits(transfer->limits.lineBytes, transfer->limits.eventBytes);
    transfer->stream = state;
    state->transfer = transfer;
    loop->start(std::move(transfer));
    return std::make_unique<SSEStream>(std::move(state));
}

}  // namespace velmo::providers
