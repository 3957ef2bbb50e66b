/*
 * Checks Base64 against fixed encodings, a binary round trip, and rejection of text that is not in
 * canonical form.
 */
#include "core/crypto/Base64.h"

#include <gtest/gtest.h>

#include <string>

using namespace velmo::core;

TEST(Base64, StandardFormRoundTripsAndRejectsNonCanonicalText) {
    EXPECT_EQ(base64Encode(""), "");
    EXPECT_EQ(base64Encode("f"), "Zg==");
    EXPECT_EQ(base64Encode("fo"), "Zm8=");
    EXPECT_EQ(base64Encode("foo"), "Zm9v");
    EXPECT_EQ(base64Encode("\xfb\xff"), "+/8=");
    const std::string binary("\x00\x01\xfe\xff\x80", 5);
    EXPECT_EQ(base64Decode(base64Encode(binary)), binary);
    // Rejected: short or missing padding, padding mid-group, a line end, inner space, a group
    // after padding, and URL-safe letters.
    for (const char* bad : {"Zg=", "Zg", "Z===", "Zm=v", "Zm9v\n", "Zm 9", "Zg==Zg==", "-_8="})
        EXPECT_FALSE(base64Decode(bad)) << bad;
}
