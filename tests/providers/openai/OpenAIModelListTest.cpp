/*
 * Checks the model-list payload in both directions. An OpenAIModelList holds entries, each of
 * which may carry an optional x_velmo object. Encoding leaves out every absent optional and writes
 * one compact line with no backslashes, and decoding the result yields an equal list. The refusal
 * test feeds single entries to OpenAIModelEntry::fromJson and whole documents to the list and
 * error decoders, matching the exact DecodeError where one is expected.
 */
#include "core/json/Json.h"
#include "core/time/Clock.h"
#include "providers/ProviderError.h"
#include "providers/openai/OpenAIError.h"
#include "providers/openai/OpenAIModelList.h"

#include "support/TranslatorTestHelpers.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <regex>
#include <string>

namespace bj = boost::json;
using velmo::core::DecodeError;
using velmo::providers::OpenAIError;
using velmo::providers::OpenAIModelEntry;
using velmo::providers::OpenAIModelList;
using velmo::providers::XVelmoModelInfo;
using velmo::test::parseJSON;

TEST(OpenAIModelList, EncodeAndDecode) {
    // Three entries cover full extension data, extension data with every optional empty, and no
    // extension at all.
    OpenAIModelList list{"list",
                         {{"openai/gpt-4o", "model", 1700000000, "openai",
                           XVelmoModelInfo{"GPT-4o", 128000, 16384, true, true, false, 2.5, 10.0, "fast"}},
                          {"custom/m", "model", 1700000000, "custom",
                           XVelmoModelInfo{"M", 8192, std::nullopt, false, false, false, std::nullopt,
                                           std::nullopt, std::nullopt}},
                          {"x/y", "model", 0, "x", std::nullopt}}};
    const std::string text = list.encode();
    const bj::value expected = parseJSON(R"({"object":"list","data":[
        {"id":"openai/gpt-4o","object":"model","created":1700000000,"owned_by":"openai",
         "x_velmo":{"display_name":"GPT-4o","context_window":128000,"max_output_tokens":16384,"vision":true,
                    "tools":true,"reasoning":false,"input_per_mtok":2.5,"output_per_mtok":10,"alias":"fast"}},
        {"id":"custom/m","object":"model","created":1700000000,"owned_by":"custom",
         "x_velmo":{"display_name":"M","context_window":8192,"vision":false,"tools":false,"reasoning":false}},
        {"id":"x/y","object":"model","created":0,"owned_by":"x"}]})");
    // Compared as parsed JSON, so key order is free here, unlike the byte checks that follow.
    EXPECT_EQ(parseJSON(text), expected);
    EXPECT_EQ(text.find('\\'), std::string::npos) << "\"/\" must not be escaped: " << text;
    // No line feed or space anywhere, so the output has no padding between tokens.
    EXPECT_EQ(text.find_first_of("\n "), std::string::npos);
    // An entry encoded on its own matches its form inside the list.
    EXPECT_EQ(parseJSON(list.data[2].encode()), expected.at("data").at(2));

    auto back = OpenAIModelList::fromJson(parseJSON(text));
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(*back, list);
}

TEST(OpenAIModelList, DecodeRefusals) {
    const std::string info =
        R"("display_name":"D","context_window":1,"vision":true,"tools":false,"reasoning":false)";
    // Builds an entry with x_velmo set to the given raw JSON, or without the key when the argument
    // is empty.
    auto entry = [](std::string_view xVelmo) {
        return std::string(R"({"id":"a/b","object":"model","created":1,"owned_by":"a")") +
               (xVelmo.empty() ? "" : R"(,"x_velmo":)" + std::string(xVelmo)) + "}";
    };
    struct Case {
        std::string entry;
        std::optional<DecodeError> error;
    } cases[] = {
        {entry(""), std::nullopt},
        {entry("null"), std::nullopt},
        {entry("{" + info + R"(,"alias":null,"max_output_tokens":null})"), std::nullopt},
        {R"({"id":"a/b","object":"model","owned_by":"a"})", DecodeError::missingKey("created")},
        {R"({"id":"a/b","object":"model","created":1.5,"owned_by":"a"})", DecodeError::wrongType("created")},
        {R"({"id":7,"object":"model","created":1,"owned_by":"a"})", DecodeError::wrongType("id")},
        {R"([1])", DecodeError::notAnObject("model entry")},
        {entry("[]"), DecodeError::notAnObject("x_velmo")},
        {entry(R"({"display_name":"D","context_window":1,"vision":true,"tools":false})"),
         DecodeError::missingKey("reasoning")},
        {entry("{" + info + R"(,"input_per_mtok":"1"})"), DecodeError::wrongType("input_per_mtok")},
        {entry("{" + info + R"(,"vision":1})"), DecodeError::wrongType("vision")},
    };
    // An absent or null x_velmo, and a null alias or max_output_tokens, are accepted. created must
    // be an integer, so 1.5 is a wrongType. "vision":1 repeats a key already in info, and the
    // expected wrongType shows the later value is the one checked.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        auto r = OpenAIModelEntry::fromJson(parseJSON(c.entry));
        if (c.error) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), *c.error);
        } else {
            EXPECT_TRUE(r.ok()) << r.error().message;
        }
    }
    // A list needs both object and a data array, and each entry inside must itself decode.
    for (const char* bad : {R"({"data":[]})", R"({"object":"list"})", R"({"object":"list","data":{}})",
                            R"({"object":"list","data":[{"id":"x"}]})"})
        EXPECT_FALSE(OpenAIModelList::fromJson(parseJSON(bad)).ok()) << bad;

    // An error needs an object under error with a message, and code must be a string or null.
    for (const char* bad : {R"({})", R"({"error":{"type":"t"}})",
                            R"({"error":{"message":"m","type":"t","code":5}})", R"({"error":"m"})"})
        EXPECT_FALSE(OpenAIError::fromJson(parseJSON(bad)).ok()) << bad;
    auto nulls =
        OpenAIError::fromJson(parseJSON(R"({"error":{"message":"m","type":"t","param":null,"code":null}})"));
    ASSERT_TRUE(nulls.ok());
    EXPECT_EQ(*nulls, (OpenAIError{{"m", "t", std::nullopt, std::nullopt}}));
}
