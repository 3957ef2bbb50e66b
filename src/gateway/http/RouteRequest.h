#pragma once

#include "core/text/ASCII.h"
#include "providers/http/RouteResult.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::gateway {

using providers::HeaderList;
using providers::HTTPStatus;
using providers::RouteResult;
using providers::SSEWriter;

// The method of a request line. The standard methods are distinct kinds; any other method the
// parser accepts is `other` and carried by its text. `text` is always the name as written.
struct HTTPMethod {
    enum class Kind : std::uint8_t { GET, HEAD, POST, PUT, DELETE, CONNECT, OPTIONS, TRACE, PATCH, other };

    Kind kind = Kind::GET;
    std::string text = "GET";

    static HTTPMethod fromText(std::string_view text);

    bool operator==(Kind k) const { return kind == k; }
    bool operator==(const HTTPMethod& o) const { return kind == o.kind && text == o.text; }
};

// One received request, built by the HTTP server and read by the route handlers.
struct RouteRequest {
    HTTPMethod method;
    std::string uri;     // the request target exactly as received: not decoded, not normalised
    HeaderList headers;  // in the order received, names as sent
    std::string body;    // the whole body after transfer decoding (at most 32 MiB); empty when none

    // The text of `uri` before the first "?" (the whole uri when it has none). No decoding, no
    // fragment removal, no slash collapsing.
    std::string_view path() const;

    // The first value of the field `name`, compared without regard to ASCII case; nothing when the
    // request has no such field.
    std::optional<std::string_view> header(std::string_view name) const;
};

// Header names compare ignoring ASCII case.
using core::text::equalsIgnoringASCIICase;

}  // namespace velmo::gateway
