/*
 * Checks that AttemptOutcome::success keeps the route result's body, that failure keeps the
 * provider error's kind, and that a default RetryPolicy compares equal to one built from 3, 0.5
 * and 8.0.
 */
#include "gateway/chat/AttemptOutcome.h"

#include "gateway/chat/RetryPolicy.h"
#include "providers/ProviderError.h"
#include "providers/http/RouteResult.h"

#include <gtest/gtest.h>

namespace velmo::gateway {
namespace {

using providers::ProviderError;

TEST(AttemptOutcome, HoldsAnAnswerOrAnError) {
    auto ok = AttemptOutcome::success(
        providers::RouteResult::complete(providers::HTTPStatus::fromCode(200), {}, "{}"));
    // ASSERT stops the test before result() is read when the outcome is not a success.
    ASSERT_TRUE(ok.isSuccess());
    EXPECT_EQ(ok.result().body, "{}");

    const auto failed = AttemptOutcome::failure(ProviderError::missingAPIKey(core::ProviderID::xai));
    ASSERT_FALSE(failed.isSuccess());
    EXPECT_EQ(failed.error().kind(), ProviderError::Kind::missingAPIKey);

    EXPECT_EQ(RetryPolicy{}, (RetryPolicy{3, 0.5, 8.0}));
}

}  // namespace
}  // namespace velmo::gateway
