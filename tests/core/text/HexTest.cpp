/*
 * Checks lowercase and uppercase hex encoding, empty input, and appendHex adding two digits to
 * existing text.
 */
#include "core/text/Hex.h"

#include <gtest/gtest.h>

#include <array>

using namespace velmo::core::text;

TEST(Hex, TwoDigitsPerByteHighHalfFirst) {
    const std::array<std::uint8_t, 5> bytes{0x00, 0x0F, 0xF0, 0xA5, 0xFF};
    EXPECT_EQ(hexEncoded(bytes), "000ff0a5ff");
    EXPECT_EQ(hexEncoded(bytes, HexDigits::upperCase), "000FF0A5FF");
    EXPECT_EQ(hexEncoded({}), "");

    std::string out = "\\u00";
    appendHex(out, 0x1F);
    EXPECT_EQ(out, "\\u001f");
}
