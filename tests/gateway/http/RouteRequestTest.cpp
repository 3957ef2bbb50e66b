/*
 * Tests three pieces of request handling. RouteRequest::path() cuts the target at its first '?'.
 * header() looks up a name while ignoring ASCII case and returns the first match or nothing.
 * HTTPMethod::fromText maps the standard method names, matching case exactly, and keeps any other
 * text as Kind::other.
 */
#include "gateway/http/RouteRequest.h"

#include <gtest/gtest.h>

namespace velmo::gateway {
namespace {

TEST(RouteRequest, PathIsTheTargetBeforeTheFirstQuestionMark) {
    // path() does no decoding and no cleanup: percent escapes, doubled slashes, a '#' fragment and
    // an absolute-form scheme and authority all stay as they are; only the part from the first '?'
    // is dropped.
    const std::pair<const char*, const char*> cases[] = {
        {"/v1/models?limit=5&x=?", "/v1/models"},
        {"/health", "/health"},
        {"?only=query", ""},
        {"/v1/models/openai%2Fgpt-4o", "/v1/models/openai%2Fgpt-4o"},
        {"//v1//chat#frag", "//v1//chat#frag"},
        {"http://localhost:8787/v1/models?x", "http://localhost:8787/v1/models"},
        {"", ""},
    };
    for (const auto& [uri, path] : cases) {
        RouteRequest r;
        r.uri = uri;
        EXPECT_EQ(r.path(), path) << uri;
    }
}

TEST(RouteRequest, HeaderLookupIgnoresASCIICaseAndReturnsTheFirstValue) {
    RouteRequest r;
    // Two fields differ only in case, so the lookup must return the earlier one.
    r.headers = {{"X-Other", "1"}, {"authorization", "Bearer first"}, {"AUTHORIZATION", "Bearer second"}};
    EXPECT_EQ(r.header("Authorization"), "Bearer first");
    EXPECT_EQ(r.header("x-other"), "1");
    // A name that is only a prefix of a stored one does not match.
    EXPECT_FALSE(r.header("Authorizatio").has_value());
    EXPECT_FALSE(r.header("Content-Type").has_value());
}

TEST(RouteRequest, StandardMethodsAreKindsAndOthersKeepTheirText) {
    EXPECT_EQ(HTTPMethod::fromText("GET"), HTTPMethod::Kind::GET);
    EXPECT_EQ(HTTPMethod::fromText("OPTIONS"), HTTPMethod::Kind::OPTIONS);
    EXPECT_EQ(HTTPMethod::fromText("POST").text, "POST");
    const auto other = HTTPMethod::fromText("PROPFIND");
    EXPECT_EQ(other.kind, HTTPMethod::Kind::other);
    EXPECT_EQ(other.text, "PROPFIND");
    EXPECT_EQ(HTTPMethod::fromText("get").kind, HTTPMethod::Kind::other);  // methods are case-sensitive
}

}  // namespace
}  // namespace velmo::gateway
