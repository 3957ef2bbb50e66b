#pragma once

#include "core/AIModel.h"
#include "core/Result.h"
#include "providers/ProviderError.h"
#include "providers/transport/StreamingService.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <string>
#include <string_view>

namespace velmo::providers {

// One upstream attempt of the gateway: the target catalog row and the provider key read from the
// vault for this attempt. Builds the provider's HTTP request around a body made by a translator;
// streamed answers are then read with StreamingService::sseEvents(request, model.provider).
class UpstreamCall {
public:
    // The model has no usable endpoint: a `custom` row without a base URL, or a Gemini model id
    // that cannot stand in a URL path. Not a ProviderError; the gateway reports it as one with
    // asProviderError().
    struct CallError {
        enum class Kind { noEndpoint };
        Kind kind = Kind::noEndpoint;
        ProviderID provider = ProviderID::custom;

        // A networkError (not a time-out) that names the provider.
        ProviderError asProviderError() const;
        bool operator==(const CallError&) const = default;
    };

    // The longest wait for more data. A streamed answer sends its first event early and keeps
    // coming; a whole answer of a reasoning model may stay silent while it thinks, so buffered
    // requests get the transport's longer limit.
    static constexpr std::chrono::milliseconds kTimeout{60'000};
    static constexpr std::chrono::milliseconds kBufferedTimeout{120'000};

    UpstreamCall(core::AIModel model, std::string apiKey);

    const core::AIModel& model() const { return m_model; }
    const std::string& apiKey() const { return m_apiKey; }

    // The provider's POST request: endpoint by provider family (Gemini: native API, streaming
    // chooses the endpoint; Anthropic: "messages"; every other: "chat/completions" under the row's
    // custom base URL or the provider's default base URL), "Content-Type", the key header(s),
    // "Accept: text/event-stream" only when streaming, an idle time-out of 60 seconds when
    // streaming and 120 seconds otherwise, and the body written compactly. Sends nothing.
    Result<UpstreamRequest, CallError> urlRequest(bool streaming, const boost::json::object& body) const;
    // The same around a body already written.
    Result<UpstreamRequest, CallError> urlRequestWithBody(bool streaming, std::string body) const;

    // The buffered exchange: urlRequest(false, body) sent through the transport's postJSON (with
    // its retries); the answer must be a JSON object, else invalidResponse "response is not a JSON
    // object"; one holding an error (AnswerShape::streamError) is that error; else it must be in
    // its family's form, else invalidResponse saying what is not (AnswerShape::wholeAnswerFault).
    // A CallError arrives as asProviderError(). The call must outlive the awaiting.
    boost::asio::awaitable<Result<boost::json::object, ProviderError>> complete(
        boost::json::object body) const;
    // The same exchange for a request `urlRequest(false, ...)` has built already (for example off
    // the caller's thread, when the body is large): the text of the 2xx answer, not yet parsed, so
    // that the caller can parse and use a large one in one job off its thread.
    boost::asio::awaitable<Result<std::string, ProviderError>> exchange(UpstreamRequest request) const;

    // A whole answer's text as a JSON object in its family's form (AnswerShape), with the
    // refusals `complete` gives. An answer of more values than any answer needs
    // (OffloadPool::kMaxJSONValues) is refused before anything is built, so that what it costs in
    // memory stays a small multiple of its size; a text shorter than the cap is not counted.
    static Result<boost::json::object, ProviderError> parseAnswer(std::string_view text, ProviderID provider);

private:
    core::AIModel m_model;
    std::string m_apiKey;
};

}  // namespace velmo::providers
