/*
 * Builds, sends and decodes buffered calls to the Anthropic Messages API and to its models
 * listing. complete checks for a base URL, forces the stream flag off, encodes the chat with
 * buildBody, wraps the body with request, posts it through the shared StreamingService and decodes
 * the answer with parseResponse. buildBody drops system-role messages, refuses image types the API
 * does not take, and fits max_tokens, temperature and top_p to the thinking setting. listModelIDs
 * takes the same path with a GET request and parseModelList. The static halves keep no state, so
 * they can be called in any order.
 */
#include "providers/clients/AnthropicClient.h"

#include "core/crypto/Base64.h"
#include "core/crypto/Random.h"
#include "core/json/Json.h"
#include "core/time/Clock.h"
#include "providers/anthropic/AnthropicTranslator.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>

namespace velmo::providers {

namespace bj = boost::json;
using core::ChatRequest;
using core::Message;
using core::ProviderID;

namespace {

// buildBody always writes max_tokens, so this value fills it when the request gives none.
constexpr std::int64_t kDefaultMaxTokens = 8192;
// Sent as budget_tokens whenever thinking is turned on; a request cannot choose its own budget.
constexpr std::int64_t kThinkingBudget = 8000;
// Room for the answer above the thinking budget when a request's max_tokens does not exceed it.
constexpr std::int64_t kAnswerRoomAboveBudget = 4096;
// The smallest nucleus the Messages API accepts beside thinking.
constexpr double kLowestTopPWithThinking = 0.95;

// An optional member that must be of the reader's kind when present and not null.
template <typename F>
bool optionalOfKind(const bj::object& o, std::string_view key, F isKind) {
    // An absent key or a JSON null passes; only a present, non-null value is put to isKind. For
    // example {"text": null} passes, while {"text": 3} fails isString.
    const auto* v = o.if_contains(key);
    return !v || v->is_null() || isKind(*v);
}
bool isString(const bj::value& v) {
    return v.is_string();
}
bool isInt(const bj::value& v) {
    // Which JSON numbers count as integers is left to core::json::asInt.
    return core::json::asInt(v).has_value();
}

// Whether the Messages API takes the type of every image attached to `message`.
bool imagesTheAPITakes(const Message& message) {
    // Non-image attachments always pass, and a message with no attachments passes because all_of
    // on an empty range is true; an image passes only when imageMediaType gives a media type for
    // its MIME type.
    return std::all_of(message.attachments.begin(), message.attachments.end(), [](const core::Attachment& a) {
        return a.kind != core::Attachment::Kind::image || AnthropicTranslator::imageMediaType(a.mimeType);
    });
}

}  // namespace

Result<UpstreamRequest, ProviderError> AnthropicClient::request(ProviderID provider, bool modelList,
                                                                const std::string& apiKey, std::string body) {
    // The base URL is always the provider's default; a provider without one fails with
    // invalidResponse before any request is built.
    const auto base = core::defaultBaseURL(provider);
    if (!base) return ProviderError::invalidResponse(provider, "no base URL");
    // The key goes in x-api-key rather than in an Authorization bearer header, and every request,
    // listing included, carries the anthropic-version header.
    HeaderList headers{{"x-api-key", apiKey}, {"anthropic-version", "2023-06-01"}};
    if (modelList)
        return makeRequest("GET", core::appendingPath(*base, "models") + "?limit=100", std::move(headers),
                           {});
    return makeRequest("POST", core::appendingPath(*base, "messages"), std::move(headers), std::move(body));
}

bj::object AnthropicClient::wireMessage(const Message& message, bool vision) {
    bj::array content;
    const std::string text = textWithFiles(message);
    // Images are sent only in user messages and only when vision is on; in any other case the
    // message goes out as text alone and its images are dropped.
    if (vision && message.role == Message::Role::user) {
        for (const auto& a : message.attachments) {
            if (a.kind != core::Attachment::Kind::image) continue;
            // Spelled as the API takes it ("image/jpg" and upper case are refused as given); a type
            // it does not take at all is refused by buildBody before anything is sent.
            const auto mediaType = AnthropicTranslator::imageMediaType(a.mimeType);
            // Each image becomes a base64 source block, in attachment order, ahead of the text
            // block. value_or falls back to the raw MIME type only when imageMediaType gives none,
            // which buildBody has already refused for vision user messages.
            content.push_back(bj::object{{"type", "image"},
                                         {"source", bj::object{{"type", "base64"},
                                                               {"media_type", mediaType.value_or(a.mimeType)},
                                                               {"data", core::base64Encode(a.data)}}}});
        }
    }
    // The text block always comes last; an empty text is sent as a single space because the
    // Messages API refuses empty text blocks.
    content.push_back(bj::object{{"type", "text"}, {"text", text.empty() ? std::string(" ") : text}});
    bj::object o;
    // Any role other than assistant is sent as user; buildBody never passes system messages here.
    o["role"] = message.role == Message::Role::assistant ? "assistant" : "user";
    o["content"] = std::move(content);
    return o;
}

Result<std::string, ProviderError> AnthropicClient::buildBody(const ChatRequest& request,
                                                              ProviderID provider) {
    const auto& model = request.model;
    const auto& p = request.parameters;
    const auto& support = model.parameterSupport;

    bj::array messages;
    for (const auto& m : request.messages) {
        // System-role messages are skipped; only request.systemPrompt reaches the API, as the
        // top-level "system" field.
        if (m.role == Message::Role::system) continue;
        // One image of an unaccepted type fails the whole request with badRequest before anything
        // is sent. Without vision the check is skipped, since wireMessage drops the images anyway.
        if (model.capabilities.vision && m.role == Message::Role::user && !imagesTheAPITakes(m))
            return ProviderError::badRequest(provider, std::string(AnthropicTranslator::kImageTypeRefusal));
        messages.push_back(wireMessage(m, model.capabilities.vision));
    }

    std::int64_t maxTokens = p.maxTokens.value_or(kDefaultMaxTokens);
    std::optional<bj::object> thinking;
    // "thinking" is sent only when the model has a thinking toggle and the request chose a side;
    // with either missing, no thinking field is written at all.
    if (support.thinkingToggle && p.thinkingEnabled) {
        if (*p.thinkingEnabled) {
            // Worked example: max_tokens unset gives 8192, above 8000, so it stays; max_tokens
            // 4000 or 8000 is raised to 8000 + 4096 = 12096.
            thinking = bj::object{{"type", "enabled"}, {"budget_tokens", kThinkingBudget}};
            // The Messages API refuses a max_tokens that does not exceed the thinking budget.
            if (maxTokens <= kThinkingBudget) maxTokens = kThinkingBudget + kAnswerRoomAboveBudget;
        } else {
            // An explicit "disabled" is sent when the request turned thinking off.
            thinking = bj::object{{"type", "disabled"}};
        }
    }
    // Beside thinking the Messages API refuses any temperature and a top_p below 0.95: those are
    // left out rather than sent to be refused.
    const bool thinkingOn = thinking && thinking->at("type") == "enabled";
    // A given temperature is sent only when the model supports it and thinking is not on; a
    // temperature of 0.7 beside enabled thinking is dropped without error.
    const bool sendTemperature = support.temperature && p.temperature && !thinkingOn;
    // With thinking on, a top_p of 0.9 is dropped while 0.95 or 1.0 is sent; with thinking off or
    // disabled, any given top_p is sent when supported.
    const bool sendTopP = support.topP && p.topP && (!thinkingOn || *p.topP >= kLowestTopPWithThinking);
    // Only values that will be sent are checked, so a NaN temperature that thinking already
    // dropped does not fail the request; JSON has no spelling for NaN or infinity.
    if ((sendTemperature && !std::isfinite(*p.temperature)) || (sendTopP && !std::isfinite(*p.topP)))
        return ProviderError::badRequest(provider,
                                         "the request could not be encoded: a number is not finite");

    bj::object body;
    body["model"] = model.id;
    body["messages"] = std::move(messages);
    // An empty system prompt is left out, the same as no prompt.
    if (request.systemPrompt && !request.systemPrompt->empty()) body["system"] = *request.systemPrompt;
    // complete clears the stream flag first, so a body built there never carries "stream".
    if (request.stream) body["stream"] = true;
    if (sendTemperature) body["temperature"] = *p.temperature;
    if (thinking) body["thinking"] = std::move(*thinking);
    // Always written, as explained at kDefaultMaxTokens.
    body["max_tokens"] = maxTokens;
    if (sendTopP) body["top_p"] = *p.topP;
    return core::json::write(body, core::json::Style::compact);
}

Result<Message, ProviderError> AnthropicClient::parseResponse(std::string_view bodyText,
                                                              const core::AIModel& model,
                                                              ProviderID provider) {
    // Every decode failure gives this same invalidResponse message, whatever the cause.
    const auto fail = [&] {
        return ProviderError::invalidResponse(provider, "undecodable messages response");
    };
    const auto parsed = core::json::parse(bodyText);
    if (!parsed || !parsed->is_object()) return fail();
    const auto& o = parsed->get_object();

    // Decode strictly: a listed key of the wrong kind fails the whole answer.
    const bj::array* blocks = nullptr;
    // An absent or null "content" reads as no blocks and yields an assistant message with empty
    // text.
    if (const auto* c = o.if_contains("content"); c && !c->is_null()) {
        if (!c->is_array()) return fail();
        blocks = &c->get_array();
        // Every block must be an object whose type, text and thinking members, when present and
        // not null, are strings; any other member of a block is not checked.
        for (const auto& b : *blocks) {
            if (!b.is_object()) return fail();
            const auto& bo = b.get_object();
            for (const char* key : {"type", "text", "thinking"})
                if (!optionalOfKind(bo, key, isString)) return fail();
        }
    }
    const bj::object* usage = nullptr;
    // usage is optional, but when present it must be an object whose two counts, if given, read as
    // integers.
    if (const auto* u = o.if_contains("usage"); u && !u->is_null()) {
        if (!u->is_object()) return fail();
        usage = &u->get_object();
        if (!optionalOfKind(*usage, "input_tokens", isInt) || !optionalOfKind(*usage, "output_tokens", isInt))
            return fail();
    }
    // stop_reason is only checked for kind; its value is not carried into the message.
    if (!optionalOfKind(o, "stop_reason", isString)) return fail();

    Message m(Message::Role::assistant, "");
    std::string reasoning;
    if (blocks) {
        // Text blocks are joined in order into the message text and thinking blocks into the
        // reasoning; a block of any other type, or one with no type, adds nothing.
        for (const auto& b : *blocks) {
            const auto& bo = b.get_object();
            const auto type = core::json::stringMember(bo, "type");
            if (type == "text") {
                if (auto t = core::json::stringMember(bo, "text")) m.text += *t;
            } else if (type == "thinking") {
                if (auto t = core::json::stringMember(bo, "thinking")) reasoning += *t;
            }
        }
    }
    // reasoning stays unset when the answer had no thinking text.
    if (!reasoning.empty()) m.reasoning = std::move(reasoning);
    m.modelID = model.id;
    m.provider = provider;
    // A count missing from usage reads as 0, and the cost estimate is made only when usage was
    // given.
    if (usage) {
        core::TokenUsage u;
        u.inputTokens = core::json::intMember(*usage, "input_tokens").value_or(0);
        u.outputTokens = core::json::intMember(*usage, "output_tokens").value_or(0);
        m.usage = u;
        m.estimatedCost = model.estimatedCost(u);
    }
    m.createdAt = core::Clock::current().now();
    return m;
}

Result<std::vector<std::string>, ProviderError> AnthropicClient::parseModelList(std::string_view bodyText,
                                                                                ProviderID provider) {
    const auto fail = [&] {
        return ProviderError::invalidResponse(provider, "unrecognized /models response shape");
    };
    const auto parsed = core::json::parse(bodyText);
    if (!parsed || !parsed->is_object()) return fail();
    // Only a top-level object with a "data" array is accepted.
    const auto* data = parsed->get_object().if_contains("data");
    if (!data || !data->is_array()) return fail();
    std::vector<std::string> ids;
    // Each entry must be an object with a string "id"; one bad entry fails the whole list, and ids
    // keep the answer's order.
    for (const auto& e : data->get_array()) {
        const auto* eo = e.if_object();
        const auto id = eo ? core::json::stringMember(*eo, "id") : std::nullopt;
        if (!id) return fail();
        ids.emplace_back(*id);
    }
    return ids;
}

std::unique_ptr<ChatEventStream> AnthropicClient::streamChat(const ChatRequest&, const std::string&) const {
    return std::make_unique<ChatEventStream>(
        ProviderError::invalidResponse(m_provider, "streamed chat is not supported by this client"));
}

boost::asio::awaitable<Result<Message, ProviderError>> AnthropicClient::complete(ChatRequest chat,
                                                                                 std::string apiKey) const {
    using R = Result<Message, ProviderError>;
    // Fail before anything is sent: no base URL, then a body that cannot be encoded.
    if (!core::defaultBaseURL(m_provider))
        co_return R(ProviderError::invalidResponse(m_provider, "no base URL"));
    // The answer is read as one buffered JSON body, so any stream flag the caller set is cleared
    // before encoding.
    chat.stream = false;
    auto body = buildBody(chat, m_provider);
    if (!body) co_return R(body.error());
    // request checks the base URL again and fills the path and headers.
    auto req = request(m_provider, false, apiKey, std::move(*body));
    if (!req) co_return R(req.error());
    auto bytes = co_await StreamingService::shared().postJSON(std::move(*req), m_provider);
    // A failure of the exchange is passed on unchanged; only a returned body is decoded.
    if (!bytes) co_return R(bytes.error());
    // chat.model is passed so the message carries its model id and a cost estimate.
    co_return parseResponse(*bytes, chat.model, m_provider);
}

boost::asio::awaitable<Result<std::vector<std::string>, ProviderError>> AnthropicClient::listModelIDs(
    std::string apiKey) const {
    using R = Result<std::vector<std::string>, ProviderError>;
    // No earlier base URL check is needed here: request fails on its own, with the same message as
    // complete.
    auto req = request(m_provider, true, apiKey, {});
    if (!req) co_return R(req.error());
    auto bytes = co_await StreamingService::shared().postJSON(std::move(*req), m_provider);
    if (!bytes) co_return R(bytes.error());
    co_return parseModelList(*bytes, m_provider);
}

}  // namespace velmo::providers
