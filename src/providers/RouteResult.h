#pragma once

#include "providers/SSEWriter.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The answer of one route handler: a complete response, or a stream of server-sent events
// written by `streamBody` through an SSEWriter. Handlers never throw; only a stream body may.
struct RouteResult {
    enum class Kind { complete, stream };
    using StreamBody = std::function<boost::asio::awaitable<void>(SSEWriter&)>;

    Kind kind = Kind::complete;
    HTTPStatus status;
    HeaderList headers;
    std::string body;       // complete only
    StreamBody streamBody;  // stream only

    static RouteResult complete(HTTPStatus status, HeaderList headers, std::string body);
    static RouteResult stream(HTTPStatus status, HeaderList headers, StreamBody body);
};

}  // namespace velmo::providers
