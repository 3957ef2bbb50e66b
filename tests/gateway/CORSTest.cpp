#include "gateway/CORS.h"

#include <gtest/gtest.h>

namespace velmo::gateway {
namespace {

TEST(CORS, YieldsTheFourFieldsInOrder) {
    const providers::HeaderList expected = {
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
        {"Access-Control-Allow-Headers", "Authorization, Content-Type, OpenAI-Beta, X-Requested-With"},
        {"Access-Control-Max-Age", "600"},
    };
    EXPECT_EQ(CORS{}.headers(), expected);
    EXPECT_EQ(CORS{"*"}.headers(), expected);
}

}  // namespace
}  // namespace velmo::gateway
