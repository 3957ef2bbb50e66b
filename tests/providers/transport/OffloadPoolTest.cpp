#include "providers/transport/OffloadPool.h"

#include "support/BusyOffloadPool.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace asio = boost::asio;
using velmo::providers::OffloadPool;

namespace {

struct Outcome {
    bool finished = false;
    std::string value;
    std::string error;
    std::thread::id resumedOn;
};

}  // namespace

// A coroutine awaiting a job can be cancelled at any moment (its client resets): before the job
// has left the queue, while it runs, or after it ended. The job runs to its end on the pool, nothing
// it throws or the cancellation raises escapes on a pool thread (that would end the process), and
// the awaiting coroutine resumes on its own thread with the job's outcome.
TEST(OffloadPool, ACancelledAwaiterTakesTheOutcomeOnItsOwnThread) {
    enum class When { queued, running };
    for (const When when : {When::queued, When::running}) {
        for (const bool throws : {false, true}) {
            SCOPED_TRACE(std::string(when == When::queued ? "queued" : "running") +
                         (throws ? ", throws" : ""));
            std::optional<velmo::test::BusyOffloadPool> busy;
            if (when == When::queued) busy.emplace();

            asio::io_context io;
            asio::cancellation_signal cancel;
            std::promise<void> jobStarted;
            auto started = jobStarted.get_future();
            std::promise<void> jobMayEnd;
            auto jobMayEndFuture = jobMayEnd.get_future().share();
            Outcome outcome;
            auto awaiter = [&]() -> asio::awaitable<void> {
                auto job = OffloadPool::run([&, throws] {
                    jobStarted.set_value();
                    jobMayEndFuture.wait();
                    if (throws) throw std::runtime_error("job failed");
                    return std::string("parsed");
                });
                try {
                    outcome.value = co_await std::move(job);
                } catch (const std::exception& e) {
                    outcome.error = e.what();
                }
                outcome.resumedOn = std::this_thread::get_id();
                outcome.finished = true;
            };
            asio::co_spawn(io, awaiter(), asio::bind_cancellation_slot(cancel.slot(), asio::detached));
            // Until the job is on the pool (queued or running), then cancel as a reset does.
            io.poll();
            if (when == When::running) started.wait();
            cancel.emit(asio::cancellation_type::terminal);
            if (busy) busy->release();
            jobMayEnd.set_value();
            io.run();

            EXPECT_TRUE(outcome.finished);
            EXPECT_EQ(outcome.resumedOn, std::this_thread::get_id());
            if (throws) {
                EXPECT_EQ(outcome.error, "job failed");
            } else {
                EXPECT_EQ(outcome.value, "parsed");
                EXPECT_EQ(outcome.error, "");
            }
        }
    }
}

// A coroutine cancelled before it asks for the job never starts it: the wait itself reports the
// cancellation, as every other wait of a cancelled coroutine does.
TEST(OffloadPool, AnAwaiterCancelledBeforehandStartsNoJob) {
    asio::io_context io;
    asio::cancellation_signal cancel;
    bool ran = false;
    std::string error;
    auto awaiter = [&]() -> asio::awaitable<void> {
        asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::hours(1));
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        auto job = OffloadPool::run([&] {
            ran = true;
            return 1;
        });
        try {
            co_await std::move(job);
        } catch (const boost::system::system_error& e) {
            error = e.code().message();
        }
    };
    asio::co_spawn(io, awaiter(), asio::bind_cancellation_slot(cancel.slot(), asio::detached));
    io.poll();
    cancel.emit(asio::cancellation_type::terminal);
    io.run();
    EXPECT_FALSE(ran);
    EXPECT_EQ(error, "Operation canceled");
}
