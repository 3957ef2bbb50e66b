#include "providers/transport/UpstreamCall.h"

#include "core/ProviderFamily.h"
#include "core/json/Json.h"
#include "providers/AnswerShape.h"
#include "providers/transport/OffloadPool.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

namespace velmo::providers {

namespace json = core::json;

namespace {

// A Gemini model id goes into the URL path unencoded, so it may hold only characters that stay
// inside one path segment: no "/", "?", "#", "%" (which would re-address the request), no spaces,
// controls or non-ASCII bytes.
bool fitsInPathSegment(std::string_view id) {
    static constexpr std::string_view kAllowed = "-._~!$&'()*+,;=:@";
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               kAllowed.find(c) != std::string_view::npos;
    });
}

}  // namespace

ProviderError UpstreamCall::CallError::asProviderError() const {
    return ProviderError::networkError(
        {false, "no usable endpoint for " + std::string(core::displayName(provider))});
}

UpstreamCall::UpstreamCall(core::AIModel model, std::string apiKey)
    : m_model(std::move(model)), m_apiKey(std::move(apiKey)) {}

Result<UpstreamRequest, UpstreamCall::CallError> UpstreamCall::urlRequest(
    bool streaming, const boost::json::object& body) const {
    return urlRequestWithBody(streaming, json::write(body, json::Style::compact));
}

Result<UpstreamRequest, UpstreamCall::CallError> UpstreamCall::urlRequestWithBody(bool streaming,
                                                                                  std::string body) const {
    const ProviderID provider = m_model.provider;
    UpstreamRequest request;
    const core::ProviderFamily family = core::familyOf(provider);
    // `endpoint` under the model's base URL; false when the model has none.
    const auto underBaseURL = [&](std::string_view endpoint) {
        std::optional<std::string> base =
            m_model.customBaseURL ? m_model.customBaseURL : core::defaultBaseURL(provider);
        if (!base || base->empty()) return false;
        request.url = core::appendingPath(*base, endpoint);
        return true;
    };
    switch (family) {
        case core::ProviderFamily::gemini:  // the native API names the model in its path
            if (!fitsInPathSegment(m_model.id)) return CallError{CallError::Kind::noEndpoint, provider};
            request.url = core::geminiNativeOrigin() + "/v1beta/models/" + m_model.id + ":" +
                          (streaming ? "streamGenerateContent?alt=sse" : "generateContent");
            break;
        case core::ProviderFamily::anthropic:
            if (!underBaseURL("messages")) return CallError{CallError::Kind::noEndpoint, provider};
            break;
        case core::ProviderFamily::openAICompatible:
            if (!underBaseURL("chat/completions")) return CallError{CallError::Kind::noEndpoint, provider};
            break;
    }
    request.method = "POST";
    request.timeout = streaming ? kTimeout : kBufferedTimeout;
    request.headers.emplace_back("Content-Type", "application/json");
    switch (family) {
        case core::ProviderFamily::gemini:
            request.headers.emplace_back("x-goog-api-key", m_apiKey);
            break;
        case core::ProviderFamily::anthropic:
            request.headers.emplace_back("x-api-key", m_apiKey);
            request.headers.emplace_back("anthropic-version", "2023-06-01");
            break;
        case core::ProviderFamily::openAICompatible:
            request.headers.emplace_back("Authorization", "Bearer " + m_apiKey);
            break;
    }
    if (streaming) request.headers.emplace_back("Accept", "text/event-stream");
    request.body = std::move(body);
    return request;
}

Result<boost::json::object, ProviderError> UpstreamCall::parseAnswer(std::string_view text,
                                                                     ProviderID provider) {
    if (core::json::holdsMoreValuesThan(text, OffloadPool::kMaxJSONValues))
        return ProviderError::invalidResponse(
            provider,
            "response holds more than " + std::to_string(OffloadPool::kMaxJSONValues) + " JSON values");
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_object())
        return ProviderError::invalidResponse(provider, "response is not a JSON object");
    // Some upstreams answer a failure with a 2xx status and an error body: it is their error, with
    // its status and words, as the same error inside a stream is.
    if (auto error = AnswerShape::streamError(provider, parsed->get_object())) return std::move(*error);
    if (auto fault = AnswerShape::wholeAnswerFault(core::familyOf(provider), parsed->get_object()))
        return ProviderError::invalidResponse(provider, std::move(*fault));
    return std::move(parsed->get_object());
}

boost::asio::awaitable<Result<boost::json::object, ProviderError>> UpstreamCall::complete(
    boost::json::object body) const {
    using Out = Result<boost::json::object, ProviderError>;
    auto request = urlRequest(false, body);
    if (!request) co_return Out(request.error().asProviderError());
    // Named first: the g++ 12 co_await rule (EventLoop.h).
    auto call = exchange(std::move(*request));
    auto bytes = co_await std::move(call);
    if (!bytes) co_return Out(bytes.error());
    if (bytes->size() <= OffloadPool::kInlineParseBytes) co_return parseAnswer(*bytes, m_model.provider);
    // A large answer is parsed off the worker, whose other streams go on meanwhile; its text is
    // dropped as soon as it is parsed.
    auto work = OffloadPool::run([text = std::move(*bytes), provider = m_model.provider]() mutable {
        Out answer = parseAnswer(text, provider);
        std::string().swap(text);
        return answer;
    });
    co_return co_await std::move(work);
}

boost::asio::awaitable<Result<std::string, ProviderError>> UpstreamCall::exchange(
    UpstreamRequest request) const {
    // The exchange is made outside the co_await operand: the g++ 12 co_await rule (EventLoop.h).
    auto exchange = StreamingService::shared().postJSON(std::move(request), m_model.provider);
    co_return co_await std::move(exchange);
}

}  // namespace velmo::providers
