/*
 * Turns a request-line method name into a kind plus its verbatim text, and reads a request's path
 * and header fields without decoding either.
 */
#include "gateway/http/RouteRequest.h"

#include <array>
#include <utility>

namespace velmo::gateway {

HTTPMethod HTTPMethod::fromText(std::string_view text) {
    using K = Kind;
    static constexpr std::array<std::pair<std::string_view, K>, 9> kStandard{{
        {"GET", K::GET},
        {"HEAD", K::HEAD},
        {"POST", K::POST},
        {"PUT", K::PUT},
        {"DELETE", K::DELETE},
        {"CONNECT", K::CONNECT},
        {"OPTIONS", K::OPTIONS},
        {"TRACE", K::TRACE},
        {"PATCH", K::PATCH},
    }};
    HTTPMethod m;
    m.kind = K::other;
    m.text = std::string(text);
    // Matching is exact and case-sensitive, so "get" stays other with text "get"; the text is kept
    // as written even for a standard kind.
    for (const auto& [name, kind] : kStandard)
        if (name == text) {
            m.kind = kind;
            break;
        }
    return m;
}

std::string_view RouteRequest::path() const {
    const std::string_view u = uri;
    // Only the first "?" splits, so "/a?b?c" gives "/a".
    const auto q = u.find('?');
    return q == std::string_view::npos ? u : u.substr(0, q);
}

std::optional<std::string_view> RouteRequest::header(std::string_view name) const {
    return providers::headerValue(headers, name);
}

}  // namespace velmo::gateway
