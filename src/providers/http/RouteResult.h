#pragma once

#include "providers/http/HTTPTypes.h"
#include "providers/http/SSEWriter.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>

namespace velmo::providers {

// The answer of one route handler: a complete response, or a stream of server-sent events
// written by `streamBody` through an SSEWriter. Handlers never throw; only a stream body may.
// Here, not beside the gateway's server: OpenAIError (providers/openai) builds these answers, and
// the providers layer never depends on the gateway.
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
