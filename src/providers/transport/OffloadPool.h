#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace velmo::providers {

// A few threads, apart from the event loop's workers, for CPU-heavy work on outside input (parsing
// a request body of many megabytes, say). Done on a worker, such work would hold up every other
// connection of that worker until it ends; here it only takes one of these threads, and at most
// threadCount() such jobs run at once, which also bounds the memory they build at the same time.
class OffloadPool {
public:
    // JSON texts from outside (request bodies, upstream answers) up to this size are parsed where
    // they arrive, in well under a millisecond; a larger one is parsed here.
    static constexpr std::size_t kInlineParseBytes = 256 * 1024;
    // Most JSON values such a text may parse into. A parsed value takes 16 to 50 bytes whatever its
    // text took, so a text of tiny values ("[1,1,1,...]") would grow eight times or more once
    // parsed; real requests and answers (conversations, tool schemas, images as base64 text) hold
    // a few thousand. Checked with core::json::countValues before anything is built.
    static constexpr std::size_t kMaxJSONValues = 1'000'000;

    // Created on first use, after the event loop, and joined before it at process exit.
    static OffloadPool& shared();

    std::size_t threadCount() const;
    // Jobs asked for that no thread has taken yet (a test acts while its job waits there).
    std::size_t queuedJobs() const;

    // Runs `work` on the pool and resumes the awaiting coroutine on its own executor with the
    // result (or the exception `work` threw). `work` is not interrupted by a cancellation, and the
    // awaiting coroutine waits for it even when cancelled meanwhile: `work` may refer to what that
    // coroutine holds. A coroutine already cancelled when it asks gets operation_aborted, and
    // `work` never starts. Nothing `work` throws, and no cancellation, ever reaches a pool thread.
    template <class F>
    static boost::asio::awaitable<std::invoke_result_t<F&>> run(F work) {
        std::optional<std::invoke_result_t<F&>> result;
        std::exception_ptr failure;
        auto job = [&work, &result, &failure]() noexcept {
            try {
                result.emplace(work());
            } catch (...) {
                failure = std::current_exception();
            }
        };
        // Named first: the g++ 12 co_await rule (EventLoop.h).
        auto done = boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
            [](auto handler, decltype(job)* j) { shared().submit(std::move(handler), *j); },
            boost::asio::use_awaitable, &job);
        co_await std::move(done);
        if (failure) std::rethrow_exception(failure);
        co_return std::move(*result);
    }

    ~OffloadPool();
    OffloadPool(const OffloadPool&) = delete;
    OffloadPool& operator=(const OffloadPool&) = delete;

private:
    OffloadPool();

    boost::asio::any_io_executor executor();
    // Counts a job into the queue (+1) or out of it (-1).
    void queued(int change);

    // Runs `job` (which throws nothing) on a pool thread, then hands `handler` back to its own
    // executor, which is kept from running out of work meanwhile. The handler is never invoked on
    // a pool thread.
    template <class Handler, class Job>
    void submit(Handler handler, Job job) {
        auto home = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                        boost::asio::execution::outstanding_work.tracked);
        queued(1);
        boost::asio::post(executor(), [handler = std::move(handler), home = std::move(home), job]() mutable {
            shared().queued(-1);
            job();
            try {
                boost::asio::post(home, std::move(handler));
            } catch (...) {
                // Only a failed allocation can end up here; the awaiting coroutine is then
                // destroyed with its handler, and nothing is thrown on the pool's thread.
            }
        });
    }

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace velmo::providers
