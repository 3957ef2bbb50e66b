/*
 * Checks the JSON helpers built over Boost.JSON: the four writer styles, number and text output,
 * the parser's nesting limit, the typed member readers, the cut-off pretty preview and the value
 * counter. Many checks compare whole output strings, so any change in spacing, key order or number
 * form shows up here.
 */
#include "core/json/Json.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace bj = boost::json;
using velmo::core::json::Style;
using velmo::core::json::write;

TEST(Json, WriterProfiles) {
    // One value combines unsorted keys, a slash, an integral double, a small exponent and control
    // characters, so every difference between the styles appears.
    const bj::value v =
        bj::parse(R"({"b":"a/b","a":[1,0.7,16.0,-2.5e-7,true,null],"c":{"z":1,"y":"\n\u0001"}})");
    struct Case {
        Style style;
        const char* expected;
    } cases[] = {
        {Style::compactEscapedSlash,
         R"({"b":"a\/b","a":[1,0.7,16,-2.5e-07,true,null],"c":{"z":1,"y":"\n\u0001"}})"},
        {Style::compact, R"({"b":"a/b","a":[1,0.7,16,-2.5e-07,true,null],"c":{"z":1,"y":"\n\u0001"}})"},
        {Style::sorted, R"({"a":[1,0.7,16,-2.5e-07,true,null],"b":"a/b","c":{"y":"\n\u0001","z":1}})"},
        {Style::prettySorted,
         "{\n  \"a\" : [\n    1,\n    0.7,\n    16,\n    -2.5e-07,\n    true,\n    null\n  ],\n"
         "  \"b\" : \"a/b\",\n  \"c\" : {\n    \"y\" : \"\\n\\u0001\",\n    \"z\" : 1\n  }\n}"},
    };
    // Only compactEscapedSlash writes the slash escaped. Both compact styles keep the parsed key
    // order, while the sorted styles sort keys at every level. prettySorted indents by two spaces
    // and puts " : " between key and value. 16.0 is written as 16, and the exponent gets two
    // digits.
    for (const auto& c : cases) {
        EXPECT_EQ(write(v, c.style), c.expected) << static_cast<int>(c.style);
        // The object overload must give the same text as the value overload.
        EXPECT_EQ(write(v.get_object(), c.style), c.expected) << static_cast<int>(c.style);  // no copy
    }
}

TEST(Json, DoublesRoundTripShortest) {
    // Each double written in compact style must read back through strtod to the same value.
    for (double d : {0.7, 0.1 + 0.2, 1e300, 5e-324, 123456.789, 2.5, 1.75, 0.037}) {
        const std::string s = write(bj::value(d), Style::compact);
        EXPECT_EQ(std::strtod(s.c_str(), nullptr), d) << s;
    }
    EXPECT_EQ(write(bj::value(0.7), Style::compact), "0.7");
    EXPECT_EQ(write(bj::value(16.0), Style::compact), "16");
    // Integers beyond the exact range of a double keep all their digits, signed and unsigned.
    EXPECT_EQ(write(bj::value(std::int64_t{-9007199254740993}), Style::compact), "-9007199254740993");
    EXPECT_EQ(write(bj::value(std::uint64_t{18446744073709551615u}), Style::compact), "18446744073709551615");
}

TEST(Json, EmptyContainersAndUnicodePassThrough) {
    // Empty containers stay on one line even in the pretty style, and non-ASCII text is written as
    // raw UTF-8, not as escapes.
    EXPECT_EQ(write(bj::parse(R"({"a":{},"b":[],"c":"é✓"})"), Style::prettySorted),
              "{\n  \"a\" : {},\n  \"b\" : [],\n  \"c\" : \"é✓\"\n}");
}

TEST(Json, TextThatIsNotUTF8IsNeverWrittenAsIs) {
    // Each ill-formed subpart becomes one U+FFFD, in keys and values, so every output parses.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"sk-\xE9"
         "abc",
         "sk-\xEF\xBF\xBD"
         "abc"},
        {"\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"cut \xE2\x82", "cut \xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"ok \xE2\x82\xAC/", "ok \xE2\x82\xAC/"},
    };
    for (const auto& c : cases) {
        bj::object o;
        // The same text is used as both key and value, so the repair is checked in both places.
        o[c.in] = c.in;
        // isValidText is true only for the case that needs no repair, which is the last one.
        EXPECT_EQ(velmo::core::json::isValidText(o), c.in == c.out) << c.in;
        for (Style style : {Style::compactEscapedSlash, Style::compact, Style::sorted, Style::prettySorted}) {
            const std::string written = write(o, style);
            auto back = velmo::core::json::parse(written);
            ASSERT_TRUE(back) << written;
            // In every style, the written output parses back and holds the repaired key with the
            // repaired value.
            EXPECT_EQ(back->at(c.out), bj::value(c.out));
        }
    }
    EXPECT_TRUE(velmo::core::json::isValidText(bj::parse(R"({"a":["é",{"✓":"x"}],"b":1})")));
    // isValidText looks inside nested arrays and objects: the bad string sits three levels down.
    EXPECT_FALSE(velmo::core::json::isValidText(bj::array{1, bj::object{{"k", bj::array{"\xC0\xAF"}}}}));
}

TEST(Json, ParseNestingLimitAndErrors) {
    // 500 levels parse and 600 do not, so the limit lies between them; a failure also fills err.
    std::string deep(500, '[');
    deep += std::string(500, ']');
    EXPECT_TRUE(velmo::core::json::parse(deep).has_value());
    std::string tooDeep(600, '[');
    tooDeep += std::string(600, ']');
    std::string err;
    EXPECT_FALSE(velmo::core::json::parse(tooDeep, &err).has_value());
    EXPECT_FALSE(err.empty());
    // Empty input, an unclosed object, trailing text, a trailing comma and a cut-off literal all
    // fail.
    for (const char* bad : {"", "{", "{\"a\":1} x", "[1,]", "nul"})
        EXPECT_FALSE(velmo::core::json::parse(bad).has_value()) << bad;
}

TEST(Json, TypedReaders) {
    namespace j = velmo::core::json;
    const auto o =
        bj::parse(R"({"i":3,"f":3.0,"g":3.5,"s":"x","b":true,"o":{},"a":[{},{}],"m":[{},1],"n":null})")
            .as_object();
    EXPECT_EQ(j::intMember(o, "i"), 3);
    // An integral double counts as an int; 3.5 and strings do not.
    EXPECT_EQ(j::intMember(o, "f"), 3);
    EXPECT_FALSE(j::intMember(o, "g"));
    EXPECT_FALSE(j::intMember(o, "s"));
    EXPECT_EQ(j::numberMember(o, "g"), 3.5);
    EXPECT_FALSE(j::stringMember(o, "i"));
    EXPECT_EQ(j::boolMember(o, "b"), true);
    EXPECT_FALSE(j::boolMember(o, "i"));
    EXPECT_NE(j::objectMember(o, "o"), nullptr);
    EXPECT_NE(j::objectArrayMember(o, "a"), nullptr);
    // A single element that is not an object rejects the whole array.
    EXPECT_EQ(j::objectArrayMember(o, "m"), nullptr);
    EXPECT_EQ(j::objectMember(o, "missing"), nullptr);
    EXPECT_EQ(j::presentMember(o, "n"), nullptr);  // null reads as absent
    EXPECT_EQ(j::presentMember(o, "missing"), nullptr);
    // Returns a pointer into the object itself, not to a copy.
    EXPECT_EQ(j::presentMember(o, "s"), &o.at("s"));  // any kind but null is present
}

// Concatenates n copies of s; the result is empty when n is zero or less.
std::string repeated(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(Json, PrettyPrefixIsTheFullTextCutAtTheLimit) {
    using velmo::core::json::writePrettyPrefix;
    std::string manyKeys = "{";
    // A thousand keys are written from k999 down, so the sorted writer has to reorder them.
    for (int i = 999; i >= 0; --i) manyKeys += (i == 999 ? "\"k" : ",\"k") + std::to_string(i) + "\":[1,{}]";
    manyKeys += "}";
    const std::string values[] = {
        R"({"b":"a/b","a":[1,0.7,16.0,true,null],"c":{"z":1,"y":"\n\u0001\u00e9"}})",
        R"([[],{},"",[[["deep"]]],{"long":")" + std::string(300, 'x') + R"("}])",
        R"({"accents":")" + repeated("\u00e9\u20ac", 100) + R"("})",
        manyKeys,
    };
    for (const auto& text : values) {
        const bj::value v = bj::parse(text);
        const std::string full = write(v, Style::prettySorted);
        // The limits include zero, one, points in between, and the three sizes around the full
        // length, where the cut flag must turn from true to false.
        for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{50},
                                  std::size_t{333}, full.size() - 1, full.size(), full.size() + 5}) {
            bool cut = false;
            // The prefix must equal the full text cut at the limit, and cut must be set exactly
            // when something was left off.
            EXPECT_EQ(writePrettyPrefix(v, limit, &cut), full.substr(0, limit)) << text << " at " << limit;
            EXPECT_EQ(cut, full.size() > limit) << text << " at " << limit;
        }
        if (v.is_object()) {
            // The object overload, called without a cut flag.
            EXPECT_EQ(writePrettyPrefix(v.get_object(), 100), full.substr(0, 100));
        }
    }
}

TEST(Json, PrettyPrefixOfAHugeDeepValueStaysSmallAndShallow) {
    // 100 levels of arrays around 200,000 numbers: the full text would be about 40 MB of spaces.
    std::string text = std::string(100, '[');
    for (int i = 0; i < 200000; ++i) text += i ? ",1" : "1";
    text += std::string(100, ']');
    const auto v = velmo::core::json::parse(text);
    ASSERT_TRUE(v);
    bool cut = false;
    // Stops after 20000 bytes, so only a small part of the 200,000 numbers is written.
    const std::string prefix = velmo::core::json::writePrettyPrefix(*v, 20000, &cut);
    EXPECT_TRUE(cut);
    EXPECT_EQ(prefix.size(), 20000u);
    // Indentation stops growing at kPreviewIndentDepth levels of two spaces: numbers appear at
    // that depth, and no line is indented further.
    const std::string deepest = std::string(1, '\n').append(2 * velmo::core::json::kPreviewIndentDepth, ' ');
    EXPECT_NE(prefix.find(deepest + "1,"), std::string::npos);
    EXPECT_EQ(prefix.find(deepest + " "), std::string::npos);
}

TEST(Json, CountValuesIsAnUpperBoundFoundWithoutParsing) {
    using velmo::core::json::countValues;
    // The expected counts equal one plus each [, { and comma outside strings. For [1,2,3] that is
    // 1 + 1 + 2 = 4; the object case gives 1 + 3 brackets + 2 commas = 6.
    EXPECT_EQ(countValues("1"), 1u);
    EXPECT_EQ(countValues("[1,2,3]"), 4u);
    EXPECT_EQ(countValues(R"({"a":[1,{}],"b":"x,[{\"y"})"), 6u);  // nothing inside strings counts
    EXPECT_EQ(countValues(R"(["\\",1])"), 3u);                    // an escaped backslash ends no string
}
