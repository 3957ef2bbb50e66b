#pragma once

#include "providers/clients/ProviderClient.h"

namespace velmo::providers {

// The direct client of the Anthropic Messages API: one buffered "messages" call per chat and the
// first page (100 ids) of "models". Its base URL is always the provider's default base URL.
class AnthropicClient final : public ProviderClient {
public:
    explicit AnthropicClient(core::ProviderID provider = core::ProviderID::anthropic)
        : m_provider(provider) {}

    core::ProviderID providerID() const override { return m_provider; }
    // This client has no streamed chat: the stream fails at once with invalidResponse.
    std::unique_ptr<ChatEventStream> streamChat(const core::ChatRequest& request,
                                                const std::string& apiKey) const override;
    boost::asio::awaitable<Result<core::Message, ProviderError>> complete(core::ChatRequest request,
                                                                          std::string apiKey) const override;
    boost::asio::awaitable<Result<std::vector<std::string>, ProviderError>> listModelIDs(
        std::string apiKey) const override;

    // The pure halves of the calls, public for tests.

    // The Messages request body. Fails (badRequest) when a number to send is not finite, or when an
    // image to send is of a type the API does not take (AnthropicTranslator::imageMediaType).
    static Result<std::string, ProviderError> buildBody(const core::ChatRequest& request,
                                                        core::ProviderID provider);
    // One Messages "message" object for `message` (images only for a user message and vision, their
    // media types spelled as the API takes them).
    static boost::json::object wireMessage(const core::Message& message, bool vision);
    // The assistant message of a Messages answer body.
    static Result<core::Message, ProviderError> parseResponse(std::string_view body,
                                                              const core::AIModel& model,
                                                              core::ProviderID provider);
    // The ids of a "models" answer body.
    static Result<std::vector<std::string>, ProviderError> parseModelList(std::string_view body,
                                                                          core::ProviderID provider);
    // The request for "messages" ("POST", with body) or "models?limit=100" ("GET").
    static Result<UpstreamRequest, ProviderError> request(core::ProviderID provider, bool modelList,
                                                          const std::string& apiKey, std::string body);

private:
    core::ProviderID m_provider;
};

}  // namespace velmo::providers
