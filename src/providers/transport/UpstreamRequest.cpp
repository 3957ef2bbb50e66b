#include "providers/transport/UpstreamRequest.h"

#include <algorithm>
#include <string_view>

namespace velmo::providers {

namespace {

bool isTokenChar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isToken(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return isTokenChar(static_cast<unsigned char>(c)); });
}

bool hasControlByte(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c < 0x20 || c == 0x7F;
    });
}

}  // namespace

std::optional<ProviderError> refuseUnsafe(const UpstreamRequest& request, ProviderID provider) {
    const auto badURL = [] { return ProviderError::networkError({false, "the upstream URL is not valid"}); };
    if (request.url.empty() || std::any_of(request.url.begin(), request.url.end(), [](char ch) {
            const auto c = static_cast<unsigned char>(ch);
            return c <= 0x20 || c == 0x7F;
        }))
        return badURL();
    if (!isToken(request.method))
        return ProviderError::networkError({false, "the request method is not valid"});
    for (const auto& [name, value] : request.headers) {
        // Header values other than fixed texts are provider keys: a key that would split or end the
        // header line is refused before anything is sent, so the remedy is a new key.
        if (!isToken(name) || hasControlByte(value)) return ProviderError::invalidAPIKey(provider);
    }
    return std::nullopt;
}

}  // namespace velmo::providers
