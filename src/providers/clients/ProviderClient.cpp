/*
 * Shared ProviderClient helpers: the key test, the folding of text-file attachments into message
 * text, the building of upstream requests and the choice of client per provider. testKey starts
 * its clock before any network call and sends one of two requests, chosen by provider: the model
 * list through listModelIDs, or a buffered chat through complete. Its result is the elapsed
 * seconds or the first error, passed on unchanged.
 */
#include "providers/clients/ProviderClient.h"

#include "core/text/UTF8.h"
#include "core/time/Clock.h"
#include "providers/clients/AnthropicClient.h"
#include "providers/clients/OpenAICompatibleClient.h"
#include "providers/transport/StreamingService.h"

#include <chrono>

namespace velmo::providers {

namespace {
// The time-out carried by every request that makeRequest builds.
constexpr std::chrono::milliseconds kRequestTimeout{60'000};
}

core::ChatRequest ProviderClient::keyTestRequest(const core::AIModel& model) {
    core::ChatRequest request;
    request.model = model;
    request.messages.emplace_back(core::Message::Role::user, "Reply with exactly: OK");
    request.parameters.maxTokens = 16;
    request.stream = false;
    return request;
}

boost::asio::awaitable<Result<double, ProviderError>> ProviderClient::testKey(
    std::string apiKey, std::optional<core::AIModel> fallbackModel) const {
    using R = Result<double, ProviderError>;
    const auto started = core::Clock::current().monotonicNow();
    // The lambda reads `started` by reference, so it reports the time from before the call,
    // including any transport retries, up to the moment it is invoked.
    auto elapsed = [&] { return core::secondsSince(started); };

    // Perplexity is the only provider that gets a chat instead of the model list.
    if (providerID() != core::ProviderID::perplexity) {
        auto ids = co_await listModelIDs(std::move(apiKey));
        if (!ids) co_return R(ids.error());
        co_return R(elapsed());
    }
    // Without a fallback model this returns before any network exchange.
    if (!fallbackModel) co_return R(ProviderError::noModelAvailable(providerID()));
    auto answer = co_await complete(keyTestRequest(*fallbackModel), std::move(apiKey));
    if (!answer) co_return R(answer.error());
    co_return R(elapsed());
}

std::string ProviderClient::textWithFiles(const core::Message& message) {
    std::string text = message.text;
    for (const auto& a : message.attachments) {
        if (a.kind != core::Attachment::Kind::textFile) continue;
        text += "\n\n```";
        text += a.fileName;
        text += '\n';
        // Contents that are not valid UTF-8 are left out, but the fence and file name are still
        // written: a file "a.txt" with invalid bytes adds "\n\n```a.txt\n\n```".
        if (core::text::isValidUTF8(a.data)) text += a.data;
        text += "\n```";
    }
    return text;
}

UpstreamRequest ProviderClient::makeRequest(std::string method, std::string url, HeaderList headers,
                                            std::string body) {
    UpstreamRequest r;
    r.url = std::move(url);
    r.timeout = kRequestTimeout;
    r.headers = std::move(headers);
    // Only "POST" gets the JSON content type and the body; for any other method the body argument
    // is dropped.
    if (method == "POST") {
        r.headers.emplace_back("Content-Type", "application/json");
        r.body = std::move(body);
    }
    // `method` is moved only after the comparison above has read it.
    r.method = std::move(method);
    return r;
}

std::unique_ptr<ProviderClient> clientFor(core::ProviderID provider) {
    switch (provider) {
        case core::ProviderID::anthropic:
            return std::make_unique<AnthropicClient>(provider);
        case core::ProviderID::openai:
        case core::ProviderID::xai:
        case core::ProviderID::mistral:
        case core::ProviderID::gemini:
        case core::ProviderID::qwen:
        case core::ProviderID::deepseek:
        case core::ProviderID::kimi:
        case core::ProviderID::perplexity:
        case core::ProviderID::together:
        case core::ProviderID::deepinfra:
        case core::ProviderID::cerebras:
        case core::ProviderID::custom:
            return std::make_unique<OpenAICompatibleClient>(provider);
    }
    // Reached only for a value outside the enumerators, which then gets the OpenAI-compatible
    // client.
    return std::make_unique<OpenAICompatibleClient>(provider);
}

}  // namespace velmo::providers
