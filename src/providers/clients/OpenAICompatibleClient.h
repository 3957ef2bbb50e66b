#pragma once

#include "providers/clients/ProviderClient.h"

#include <optional>
#include <string>
#include <string_view>

namespace velmo::providers {

// The direct client of an OpenAI-compatible chat-completions service (every provider but
// anthropic): streamed and buffered chat on "chat/completions" and the model list of "models".
// A model that must be streamed upstream is answered by collecting its stream.
class OpenAICompatibleClient final : public ProviderClient {
public:
    explicit OpenAICompatibleClient(core::ProviderID provider,
                                    std::optional<std::string> baseURLOverride = std::nullopt)
        : m_provider(provider), m_baseURLOverride(std::move(baseURLOverride)) {}

    core::ProviderID providerID() const override { return m_provider; }
    const std::optional<std::string>& baseURLOverride() const { return m_baseURLOverride; }

    // Always sends a streamed request, whatever the request's stream flag says.
    std::unique_ptr<ChatEventStream> streamChat(const core::ChatRequest& request,
                                                const std::string& apiKey) const override;
    // Always sends a buffered request, unless the model requires streaming.
    boost::asio::awaitable<Result<core::Message, ProviderError>> complete(core::ChatRequest request,
                                                                          std::string apiKey) const override;
    boost::asio::awaitable<Result<std::vector<std::string>, ProviderError>> listModelIDs(
        std::string apiKey) const override;

    // The pure halves of the calls, public for tests.

    // The chat-completions body; its "stream" key follows request.stream. Fails (badRequest) when a
    // number to send is not finite.
    static Result<std::string, ProviderError> buildBody(const core::ChatRequest& request,
                                                        core::ProviderID provider);
    // One chat "message" object for `message` (image parts only for a user message and vision).
    static boost::json::object wireMessage(const core::Message& message, bool vision);
    // The "reasoning_effort" sent to `provider`. Mistral accepts only "none" and "high": "none"
    // stays, every other effort becomes "high" (as the gateway maps it). Others get it unchanged.
    static std::string mappedReasoningEffort(core::ProviderID provider, std::string_view effort);
    // Whether a streamed request to `provider` asks for usage with "stream_options".
    static bool sendsStreamOptions(core::ProviderID provider);

    // The assistant message of a buffered answer body.
    static Result<core::Message, ProviderError> parseCompletion(std::string_view body,
                                                                const core::AIModel& model,
                                                                core::ProviderID provider);
    // The ids of a "models" answer: {"data": [{"id": ..}, ..]} or a bare array of such entries;
    // a leading "models/" is removed from each id.
    static Result<std::vector<std::string>, ProviderError> parseModelList(std::string_view body,
                                                                          core::ProviderID provider);

    // Turns the chunks of a streamed answer into events: per chunk reasoning delta, text delta,
    // citations (the first non-empty list only) and usage; "[DONE]" ends it. Undecodable events
    // are skipped.
    class StreamParser final : public ChatStreamParser {
    public:
        bool feed(const SSEEvent& event, std::vector<core::ChatEvent>& out) override;
        core::ChatEvent finish() override;

    private:
        std::optional<std::string> m_finishReason;
        bool m_citationsSent = false;
    };

    // The request for "chat/completions" ("POST") or "models" ("GET").
    Result<UpstreamRequest, ProviderError> request(bool modelList, const std::string& apiKey,
                                                   std::string body) const;

private:
    boost::asio::awaitable<Result<core::Message, ProviderError>> completeViaStream(core::ChatRequest request,
                                                                                   std::string apiKey) const;
    std::optional<std::string> baseURL() const;

    core::ProviderID m_provider;
    std::optional<std::string> m_baseURLOverride;
};

}  // namespace velmo::providers
