#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// HTTP value types shared by the upstream transport (providers) and the local server (gateway).
namespace velmo::providers {

// An HTTP response status: code and reason phrase.
struct HTTPStatus {
    int code = 200;
    std::string reason = "OK";

    // The standard reason phrase of `code`, or an empty phrase when it has none.
    static HTTPStatus fromCode(int code);
    bool operator==(const HTTPStatus&) const = default;
};

// The standard reason phrase of a status code ("" when none).
std::string_view reasonPhrase(int code);

// Ordered header pairs (name, value); duplicates allowed, sent in this order.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Header names compare without regard to ASCII case.
// The value of the first header called `name`; nothing when there is none.
std::optional<std::string_view> headerValue(const HeaderList& headers, std::string_view name);
bool hasHeader(const HeaderList& headers, std::string_view name);

}  // namespace velmo::providers
