/*
 * Checks SHA-256 hex digests of two fixed inputs, and an equality test that is false for differing
 * content or differing length.
 */
#include "core/crypto/Sha256.h"

#include <gtest/gtest.h>

using namespace velmo::core;

TEST(Sha256, KnownDigestsAndConstantTimeCompare) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_TRUE(constantTimeEquals("abc", "abc"));
    EXPECT_FALSE(constantTimeEquals("abc", "abd"));
    EXPECT_FALSE(constantTimeEquals("abc", "abcd"));
}
