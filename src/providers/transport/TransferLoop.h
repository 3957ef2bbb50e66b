#pragma once

#include "providers/ProviderError.h"
#include "providers/SSELineReader.h"
#include "providers/SSEStream.h"
#include "providers/StreamingService.h"
#include "providers/transport/AsyncSignal.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
struct Transfer;

}  // namespace velmo::providers::transport

namespace velmo::providers {

// Shared by a stream's consumer and the transfer thread; every member below `mutex` is guarded by it.
struct SSEStream::State {
    std::shared_ptr<transport::AsyncSignal> signal = transport::AsyncSignal::create();
    std::weak_ptr<transport::TransferLoop> loop;
    std::weak_ptr<transport::Transfer> transfer;
    std::size_t limit = 0;  // event bytes held before the transfer is paused

    std::mutex mutex;
    std::deque<SSEEvent> events;
    std::size_t bytes = 0;
    std::size_t highWater = 0;
    bool paused = false;     // the transfer is paused because the buffer was full
    bool ended = false;      // the body ended normally; no more events will come
    bool cancelled = false;  // the consumer ended the exchange
    std::optional<ProviderError> error;

    static std::size_t cost(const SSEEvent& e) {
        return e.data.size() + (e.event ? e.event->size() : 0) + 32;
    }
};

}  // namespace velmo::providers

namespace velmo::providers::transport {

// One exchange. Built by the caller's thread, then touched only by the transfer thread.
struct Transfer {
    UpstreamRequest request;
    ProviderID provider = ProviderID::custom;
    std::shared_ptr<BufferedSink> buffered;  // exactly one of these two is set
    std::shared_ptr<SSEStream::State> stream;

    // Transfer-thread state.
    void* easy = nullptr;        // CURL*
    void* headerList = nullptr;  // curl_slist*
    char errorBuffer[256] = {};
    HTTPResponse response;
    SSELineReader reader;
    std::chrono::steady_clock::time_point lastActivity;
    long long lastUp = 0, lastDown = 0;
    bool paused = false;
    bool idleTimedOut = false;
};

// The one thread that owns the libcurl multi handle. Other threads hand it work through a
// command queue and wake it; it posts results back through each exchange's AsyncSignal.
class TransferLoop : public std::enable_shared_from_this<TransferLoop> {
public:
    explicit TransferLoop(std::chrono::milliseconds resourceTimeout);
    ~TransferLoop();

    void start(std::shared_ptr<Transfer> t);
    void cancel(const std::shared_ptr<Transfer>& t);
    void resume(const std::shared_ptr<Transfer>& t);
    // Ends every exchange (waiters get `cancelled`) and joins the thread. Called by the owner.
    void shutdown();

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// The refusal of a request that must not be sent (bad header, method or URL text), if any.
std::optional<ProviderError> refuseUnsafe(const UpstreamRequest& request, ProviderID provider);

}  // namespace velmo::providers::transport
