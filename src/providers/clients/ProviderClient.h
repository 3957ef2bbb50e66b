#pragma once

#include "core/AIModel.h"
#include "core/ChatRequest.h"
#include "core/Message.h"
#include "core/Result.h"
#include "providers/ProviderError.h"
#include "providers/clients/ChatEventStream.h"
#include "providers/transport/StreamingService.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmo::providers {

// A direct client of one provider's own API, used to test a stored provider key (it does not go
// through the gateway's translation path). Failures are ProviderError values; the transport does
// the HTTP work, its retries and the classification of failure statuses.
//
// Clients are small values. A coroutine of a client refers to the client, so the client must
// outlive the awaiting of every call made on it.
class ProviderClient {
public:
    virtual ~ProviderClient() = default;

    virtual core::ProviderID providerID() const = 0;
    // Starts a streamed chat; the returned stream gives its events (see ChatEventStream).
    virtual std::unique_ptr<ChatEventStream> streamChat(const core::ChatRequest& request,
                                                        const std::string& apiKey) const = 0;
    // A buffered chat: the finished answer as one assistant message.
    virtual boost::asio::awaitable<Result<core::Message, ProviderError>> complete(
        core::ChatRequest request, std::string apiKey) const = 0;
    // The provider's model ids, in the order given.
    virtual boost::asio::awaitable<Result<std::vector<std::string>, ProviderError>> listModelIDs(
        std::string apiKey) const = 0;

    // Proves that a key works with the cheapest call: the model list for every provider but
    // perplexity, which has none and gets a 16-token chat with `fallbackModel` instead (failing with
    // noModelAvailable, without a network exchange, when there is none). Returns the seconds the
    // whole exchange took, retries inside the transport included. Errors pass through unchanged.
    boost::asio::awaitable<Result<double, ProviderError>> testKey(
        std::string apiKey, std::optional<core::AIModel> fallbackModel) const;

    // The chat sent by the perplexity key test.
    static core::ChatRequest keyTestRequest(const core::AIModel& model);

    // The message text with every text-file attachment appended as a fenced block: two line
    // feeds, "```", the file name, a line feed, the contents (empty when not valid UTF-8), a line
    // feed and "```".
    static std::string textWithFiles(const core::Message& message);

    // A request with a 60-second time-out, the given method, URL and headers, and for "POST" the
    // body with "Content-Type: application/json".
    static UpstreamRequest makeRequest(std::string method, std::string url, HeaderList headers,
                                       std::string body);
};

// The direct client of `provider`: Anthropic's own Messages API, else the OpenAI-compatible one.
std::unique_ptr<ProviderClient> clientFor(core::ProviderID provider);

}  // namespace velmo::providers
