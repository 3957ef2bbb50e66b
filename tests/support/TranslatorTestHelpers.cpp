/*
 * Fixtures for translator tests that turn bad input into a test failure instead of an exception.
 * Parsing JSON or a chat request falls back to an empty value. requestWithMembers builds a minimal
 * body, and compactJSON writes a value without spacing.
 */
#include "support/TranslatorTestHelpers.h"

#include "core/json/Json.h"

#include <gtest/gtest.h>

namespace velmo::test {

boost::json::value parseJSON(std::string_view text) {
    auto v = core::json::parse(text);
    EXPECT_TRUE(v) << "not JSON: " << text;
    return v ? *v : boost::json::value{};
}

providers::ChatCompletionRequest chatRequest(std::string_view body) {
    auto r = providers::ChatCompletionRequest::parse(body);
    EXPECT_TRUE(r.ok()) << body;
    return r.ok() ? std::move(r).value() : providers::ChatCompletionRequest{};
}

std::string requestWithMembers(std::string_view members) {
    std::string body = R"({"model":"m","messages":[{"role":"user","content":"Hi"}])";
    // For example, "\"stream\":true" yields {"model":"m","messages":[...],"stream":true}, and
    // empty input yields the base body closed as it is.
    if (!members.empty()) body.append(",").append(members);
    return body.append("}");
}

std::string compactJSON(const boost::json::value& v) {
    return core::json::write(v, core::json::Style::compact);
}

}  // namespace velmo::test
