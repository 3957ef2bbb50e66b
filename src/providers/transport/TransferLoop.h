#pragma once

#include "providers/ProviderError.h"
#include "providers/transport/AsyncSignal.h"
#include "providers/transport/SSELineReader.h"
#include "providers/transport/SSEStream.h"
#include "providers/transport/StreamingService.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace velmo::providers::transport {

// One whole HTTP answer of any status.
struct HTTPResponse {
    int status = 0;
    HeaderList headers;  // of the final response, names as received
    std::string body;
};

// Where a buffered exchange leaves its outcome for the awaiting coroutine.
struct BufferedSink {
    std::shared_ptr<AsyncSignal> signal = AsyncSignal::create();
    std::mutex mutex;
    std::optional<Result<HTTPResponse, ProviderError>> outcome;
};

class TransferLoop;

// One exchange. Built by the caller's thread, then touched only by its loop's thread.
struct Transfer {
    // Shared with the buffered call that sends it again on a retry: a body of many megabytes is
    // never copied for a try.
    std::shared_ptr<const UpstreamRequest> request;
    ProviderID provider = ProviderID::custom;
    std::shared_ptr<BufferedSink> buffered;  // exactly one of these two is set
    std::shared_ptr<SSEStream::State> stream;

    // Loop-thread state.
    void* easy = nullptr;        // CURL*, while the exchange runs
    void* headerList = nullptr;  // curl_slist*
    char errorBuffer[256] = {};
    HTTPResponse response;
    SSELineReader reader;
    std::chrono::steady_clock::time_point lastActivity;
    long long lastUp = 0, lastDown = 0;
    bool paused = false;
    bool idleTimedOut = false;
    // A 2xx answer to a streamed request that is not an event stream: why, once refused.
    std::optional<std::string> notEventStream;
    StreamingService::Options::AnswerLimits limits;
    // The answer passed one of `limits`: why, once the transfer was ended for it.
    std::optional<std::string> tooLarge;
    // The answer could not be held in memory (set without allocating, as memory ran out).
    bool outOfMemory = false;
};

// One libcurl multi handle driven by one event-loop worker: libcurl's sockets are watched by the
// worker's own reactor and its timers are the worker's timers, so an exchange started on that
// worker's thread is sent at once and its answer is read by the same thread, with no hand-off.
// Calls from any other thread are posted to the worker. Results reach the awaiting coroutine
// through each exchange's AsyncSignal (posted to the waiter's executor, never run inline).
class TransferLoop {
public:
    TransferLoop(boost::asio::io_context& context, std::chrono::milliseconds resourceTimeout);
    ~TransferLoop();
    TransferLoop(const TransferLoop&) = delete;
    TransferLoop& operator=(const TransferLoop&) = delete;

    void start(std::shared_ptr<Transfer> t);
    void cancel(const std::shared_ptr<Transfer>& t);
    void resume(const std::shared_ptr<Transfer>& t);
    // Ends every exchange (waiters get `cancelled`) and releases libcurl; waits for the worker
    // when called from another thread. Later calls refuse new work. Called by the owner.
    void shutdown();

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};

}  // namespace velmo::providers::transport
