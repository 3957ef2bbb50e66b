#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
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

    boost::asio::any_io_executor executor();
    std::size_t threadCount() const;

    // Runs `work` on the pool and resumes the awaiting coroutine on its own executor with the
    // result (or the exception `work` threw). `work` is not interrupted by a cancellation.
    template <class F>
    static boost::asio::awaitable<std::invoke_result_t<F&>> run(F work) {
        // Through an optional: the completion of co_spawn needs a default-constructible result.
        auto done = co_await boost::asio::co_spawn(shared().executor(), invoke(std::move(work)),
                                                   boost::asio::use_awaitable);
        co_return std::move(*done);
    }

    ~OffloadPool();
    OffloadPool(const OffloadPool&) = delete;
    OffloadPool& operator=(const OffloadPool&) = delete;

private:
    OffloadPool();

    template <class F>
    static boost::asio::awaitable<std::optional<std::invoke_result_t<F&>>> invoke(F work) {
        co_return work();
    }

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace velmo::providers
