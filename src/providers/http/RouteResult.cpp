/*
 * Builds the two kinds of route answer; each factory sets `kind` and fills the members of that
 * kind, leaving the other kind's member default-constructed.
 */
#include "providers/http/RouteResult.h"

namespace velmo::providers {

RouteResult RouteResult::complete(HTTPStatus status, HeaderList headers, std::string body) {
    RouteResult r;
    r.kind = Kind::complete;
    r.status = std::move(status);
    r.headers = std::move(headers);
    r.body = std::move(body);
    return r;
}

RouteResult RouteResult::stream(HTTPStatus status, HeaderList headers, StreamBody body) {
    RouteResult r;
    r.kind = Kind::stream;
    r.status = std::move(status);
    r.headers = std::move(headers);
    r.streamBody = std::move(body);
    return r;
}

}  // namespace velmo::providers
