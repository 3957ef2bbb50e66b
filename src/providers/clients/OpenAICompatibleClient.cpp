/*
 * Builds, sends and decodes OpenAI-format chat-completions calls, buffered or streamed, and model
 * listings, for many providers. One decoder, decodeChunk, serves both a whole answer
 * (parseCompletion) and each streamed event (StreamParser::feed), so the same rules decide which
 * keys are checked and how content arrays, reasoning members, usage and citations are read.
 * streamChat builds a streamed body and request and hands the SSE events, with a fresh
 * StreamParser, to a ChatEventStream. complete either posts once and parses, or, for models that
 * require streaming, drains that stream into one message. The base URL is the override when set,
 * else the provider default.
 */
#include "providers/clients/OpenAICompatibleClient.h"

#include "core/crypto/Base64.h"
#include "core/crypto/Random.h"
#include "core/json/Json.h"
#include "core/time/Clock.h"

#include <boost/json.hpp>

#include <cmath>

namespace velmo::providers {

namespace bj = boost::json;
using core::ChatEvent;
using core::ChatRequest;
using core::Message;
using core::ProviderID;

namespace {

// ---- Decoding of the chat-completions answer -------------------------------------------------
//
// Every listed key is optional (absent and null read as none). A listed key of the wrong kind
// fails its object and every object holding it, up to the whole chunk, except inside a delta,
// whose keys never fail it.

struct WireDelta {
    // Set from a string "content" as is, or from the text parts of an array "content".
    std::optional<std::string> content;
    // From "reasoning_content", or else from thinking parts of an array "content".
    std::optional<std::string> reasoningContent;
    // Used only when reasoningContent is absent.
    std::optional<std::string> reasoning;
};

struct WireChoice {
    // Streamed chunks carry delta; a whole answer carries message, and parseCompletion falls back
    // to delta when message is missing.
    std::optional<WireDelta> delta;
    std::optional<WireDelta> message;
    std::optional<std::string> text;
    // The stream parser keeps the last one seen for its closing event.
    std::optional<std::string> finishReason;
};

struct WireUsage {
    std::optional<std::int64_t> promptTokens;
    std::optional<std::int64_t> completionTokens;
    std::optional<std::int64_t> reasoningTokens;  // of "completion_tokens_details"
    bool hasDetails = false;
};

struct WireChunk {
    std::optional<std::vector<WireChoice>> choices;
    std::optional<WireUsage> usage;
    std::optional<std::vector<std::string>> citations;
    // One entry per search result, in order, with no title where the result had none; position i
    // lines up with citation i.
    std::optional<std::vector<std::optional<std::string>>> searchResultTitles;
};

// Succeeds and leaves out untouched when the key is absent or null; fails only when the value is
// present and not a string.
bool optString(const bj::object& o, std::string_view key, std::optional<std::string>& out) {
    const auto* v = core::json::presentMember(o, key);
    if (!v) return true;
    if (!v->is_string()) return false;
    out = std::string(v->get_string());
    return true;
}

// out takes whatever asInt reads, so this returns false exactly when a present value cannot be
// read as an integer.
bool optInt(const bj::object& o, std::string_view key, std::optional<std::int64_t>& out) {
    const auto* v = core::json::presentMember(o, key);
    if (!v) return true;
    out = core::json::asInt(*v);
    return out.has_value();
}

// The array form of "content": nothing when any element does not decode.
struct ContentPieces {
    std::string text;
    std::string thinking;
};
// Example:
// [{"type":"text","text":"Hi"},{"type":"thinking","thinking":[{"text":"a"},{"text":"b"}]}] gives
// text "Hi" and thinking "ab". An element whose type is not "thinking", or who has no type, goes
// to text.
std::optional<ContentPieces> contentChunks(const bj::array& arr) {
    ContentPieces pieces;
    for (const auto& e : arr) {
        const auto* o = e.if_object();
        if (!o) return std::nullopt;
        std::optional<std::string> type, text;
        // A present type or text that is not a string fails the whole array, not just the element.
        if (!optString(*o, "type", type) || !optString(*o, "text", text)) return std::nullopt;
        std::string piece;
        if (text) {
            piece = *text;
        }
        // A present "thinking" must be an array of objects, each with an optional string "text";
        // parts without text add nothing.
        if (const auto* th = core::json::presentMember(*o, "thinking")) {
            if (!th->is_array()) return std::nullopt;
            std::string joined;
            for (const auto& part : th->get_array()) {
                const auto* po = part.if_object();
                std::optional<std::string> partText;
                if (!po || !optString(*po, "text", partText)) return std::nullopt;
                if (partText) joined += *partText;
            }
            // When the element has its own text, that text wins and the joined thinking parts are
            // dropped.
            if (!text) piece = std::move(joined);
        }
        (type == "thinking" ? pieces.thinking : pieces.text) += piece;
    }
    return pieces;
}

// A delta or message: fails only when the value is not an object.
std::optional<WireDelta> decodeDelta(const bj::value& v) {
    // Only a non-object fails decodeDelta; a bad member inside never fails it.
    const auto* o = v.if_object();
    if (!o) return std::nullopt;
    WireDelta d;
    // A reasoning member of another kind reads as absent.
    d.reasoning = core::json::stringMember(*o, "reasoning");
    d.reasoningContent = core::json::stringMember(*o, "reasoning_content");
    // A "content" of any other kind, or an array that contentChunks cannot decode, leaves content
    // unset without failing the delta.
    if (const auto* c = o->if_contains("content")) {
        if (c->is_string()) {
            d.content = std::string(c->get_string());
        } else if (c->is_array()) {
            if (auto pieces = contentChunks(c->get_array())) {
                d.content = std::move(pieces->text);
                // Thinking taken from the content array fills reasoningContent only when
                // "reasoning_content" gave no string.
                if (!pieces->thinking.empty() && !d.reasoningContent)
                    d.reasoningContent = std::move(pieces->thinking);
            }
        }
    }
    return d;
}

std::optional<WireChoice> decodeChoice(const bj::value& v, std::string& why) {
    const auto* o = v.if_object();
    // The comma expression records the reason in why and then returns nullopt.
    if (!o) return why = "a choice is not an object", std::nullopt;
    WireChoice c;
    // delta and message are decoded the same way when present; either one that is not an object
    // fails the choice, with why naming the key.
    for (auto [key, slot] : {std::pair{"delta", &c.delta}, std::pair{"message", &c.message}}) {
        if (const auto* d = core::json::presentMember(*o, key)) {
            *slot = decodeDelta(*d);
            if (!*slot) return why = std::string("\"") + key + "\" is not an object", std::nullopt;
        }
    }
    // Unlike the delta members, a present text or finish_reason that is not a string fails the
    // choice and thus the chunk.
    if (!optString(*o, "text", c.text)) return why = "\"text\" is not a string", std::nullopt;
    if (!optString(*o, "finish_reason", c.finishReason))
        return why = "\"finish_reason\" is not a string", std::nullopt;
    return c;
}

Result<WireChunk, core::DecodeError> decodeChunk(std::string_view text) {
    std::string parseError;
    // The parser's own error text is gathered but not reported; the failure message is fixed.
    const auto parsed = core::json::parse(text, &parseError);
    if (!parsed) return core::DecodeError{"the data is not valid JSON"};
    const auto* o = parsed->if_object();
    if (!o) return core::DecodeError{"the data is not a JSON object"};
    WireChunk chunk;
    std::string why;

    // One choice that fails to decode fails the whole chunk, its reason prefixed with "in
    // \"choices\"".
    if (const auto* ch = core::json::presentMember(*o, "choices")) {
        if (!ch->is_array()) return core::DecodeError{"\"choices\" is not an array"};
        std::vector<WireChoice> choices;
        for (const auto& e : ch->get_array()) {
            auto c = decodeChoice(e, why);
            if (!c) return core::DecodeError{"in \"choices\": " + why};
            choices.push_back(std::move(*c));
        }
        chunk.choices = std::move(choices);
    }
    // A present usage must be an object whose two counts, when present, read as integers.
    if (const auto* u = core::json::presentMember(*o, "usage")) {
        const auto* uo = u->if_object();
        if (!uo) return core::DecodeError{"\"usage\" is not an object"};
        WireUsage usage;
        if (!optInt(*uo, "prompt_tokens", usage.promptTokens) ||
            !optInt(*uo, "completion_tokens", usage.completionTokens))
            return core::DecodeError{"a token count in \"usage\" is not an integer"};
        // completion_tokens_details is optional, but when present it must be an object with an
        // integer or absent reasoning_tokens.
        if (const auto* d = core::json::presentMember(*uo, "completion_tokens_details")) {
            const auto* dobj = d->if_object();
            if (!dobj) return core::DecodeError{"\"completion_tokens_details\" is not an object"};
            if (!optInt(*dobj, "reasoning_tokens", usage.reasoningTokens))
                return core::DecodeError{"\"reasoning_tokens\" is not an integer"};
            usage.hasDetails = true;
        }
        chunk.usage = usage;
    }
    // Every citation must be a string; one of another kind fails the chunk.
    if (const auto* c = core::json::presentMember(*o, "citations")) {
        if (!c->is_array()) return core::DecodeError{"\"citations\" is not an array"};
        std::vector<std::string> list;
        for (const auto& e : c->get_array()) {
            if (!e.is_string()) return core::DecodeError{"a citation is not a string"};
            list.emplace_back(e.get_string());
        }
        chunk.citations = std::move(list);
    }
    // Each search result must be an object whose title and url, when present, are strings; the url
    // is checked but only the title is kept.
    if (const auto* s = core::json::presentMember(*o, "search_results")) {
        if (!s->is_array()) return core::DecodeError{"\"search_results\" is not an array"};
        std::vector<std::optional<std::string>> titles;
        for (const auto& e : s->get_array()) {
            const auto* so = e.if_object();
            std::optional<std::string> title, url;
            if (!so || !optString(*so, "title", title) || !optString(*so, "url", url))
                return core::DecodeError{"a search result does not decode"};
            titles.push_back(std::move(title));
        }
        chunk.searchResultTitles = std::move(titles);
    }
    return chunk;
}

// The cited sources of a chunk: nothing without a non-empty "citations"; otherwise the entries
// that read as URLs, numbered by their position (from 1), titled by the search result at the same
// position.
std::optional<std::vector<core::Citation>> citationsFrom(const WireChunk& chunk) {
    // No citations, or an empty list, gives nothing; otherwise a list is returned, which is empty
    // when no entry is an absolute URL.
    if (!chunk.citations || chunk.citations->empty()) return std::nullopt;
    std::vector<core::Citation> out;
    for (std::size_t i = 0; i < chunk.citations->size(); ++i) {
        const auto& url = (*chunk.citations)[i];
        if (!core::isAbsoluteURL(url)) continue;
        core::Citation c;
        // A fresh UUID each call, so decoding the same chunk twice gives different citation ids.
        c.id = core::makeUUID();
        c.index = static_cast<std::int64_t>(i) + 1;
        c.url = url;
        if (chunk.searchResultTitles && i < chunk.searchResultTitles->size())
            c.title = (*chunk.searchResultTitles)[i];
        out.push_back(std::move(c));
    }
    return out;
}

// A missing prompt or completion count reads as 0; the reasoning count stays optional.
core::TokenUsage tokenUsage(const WireUsage& u) {
    core::TokenUsage t;
    t.inputTokens = u.promptTokens.value_or(0);
    t.outputTokens = u.completionTokens.value_or(0);
    t.reasoningTokens = u.reasoningTokens;
    return t;
}

Message replyMessage(const core::AIModel& model, ProviderID provider, std::string text,
                     std::optional<std::string> reasoning, std::vector<core::Citation> citations,
                     std::optional<core::TokenUsage> usage) {
    Message m(Message::Role::assistant, std::move(text));
    m.reasoning = std::move(reasoning);
    m.citations = std::move(citations);
    m.modelID = model.id;
    m.provider = provider;
    m.usage = usage;
    // The cost is estimated only when usage is known.
    if (usage) m.estimatedCost = model.estimatedCost(*usage);
    return m;
}

}  // namespace

// ---- Requests ---------------------------------------------------------------------------------

bool OpenAICompatibleClient::sendsStreamOptions(ProviderID provider) {
    // Providers listed as true get stream_options with include_usage on streamed requests. The
    // final return covers any value the switch does not list.
    switch (provider) {
        case ProviderID::openai:
        case ProviderID::xai:
        case ProviderID::gemini:
        case ProviderID::deepseek:
        case ProviderID::kimi:
        case ProviderID::together:
        case ProviderID::cerebras:
        case ProviderID::custom:
            return true;
        case ProviderID::anthropic:
        case ProviderID::mistral:
        case ProviderID::qwen:
        case ProviderID::perplexity:
        case ProviderID::deepinfra:
            return false;
    }
    return false;
}

std::string OpenAICompatibleClient::mappedReasoningEffort(ProviderID provider, std::string_view effort) {
    // For Mistral, "none" is kept and every other effort becomes "high", so "low" is sent as
    // "high"; other providers get the effort as given.
    if (provider == ProviderID::mistral) return effort == "none" ? "none" : "high";
    return std::string(effort);
}

bj::object OpenAICompatibleClient::wireMessage(const Message& message, bool vision) {
    const std::string text = textWithFiles(message);
    bj::object o;
    o["role"] = message.role == Message::Role::assistant ? "assistant" : "user";
    bj::array parts;
    // Images are sent only in user messages with vision on, as data URLs built from the
    // attachment's MIME type as given and its base64 data.
    if (vision && message.role == Message::Role::user) {
        for (const auto& a : message.attachments) {
            if (a.kind != core::Attachment::Kind::image) continue;
            parts.push_back(bj::object{{"type", "image_url"},
                                       {"image_url", bj::object{{"url", "data:" + a.mimeType + ";base64," +
                                                                            core::base64Encode(a.data)}}}});
        }
    }
    // Without images, content is a plain string; with images it becomes an array whose text part
    // comes first, followed by the images in attachment order.
    if (parts.empty()) {
        o["content"] = text;
    } else {
        parts.insert(parts.begin(), bj::object{{"type", "text"}, {"text", text}});
        o["content"] = std::move(parts);
    }
    return o;
}

Result<std::string, ProviderError> OpenAICompatibleClient::buildBody(const ChatRequest& request,
                                                                     ProviderID provider) {
    const auto& model = request.model;
    const auto& p = request.parameters;
    const auto& s = model.parameterSupport;

    // An unsupported parameter is dropped before the finiteness check, so a NaN in a parameter the
    // model does not take never fails the request.
    const std::optional<double> temperature = s.temperature ? p.temperature : std::nullopt;
    const std::optional<double> topP = s.topP ? p.topP : std::nullopt;
    const std::optional<double> frequency = s.frequencyPenalty ? p.frequencyPenalty : std::nullopt;
    const std::optional<double> presence = s.presencePenalty ? p.presencePenalty : std::nullopt;
    for (const auto& n : {temperature, topP, frequency, presence})
        if (n && !std::isfinite(*n))
            return ProviderError::badRequest(provider,
                                             "the request could not be encoded: a number is not finite");

    bj::array messages;
    // The system prompt, when non-empty, is the first message; system-role messages in the list
    // are skipped.
    if (request.systemPrompt && !request.systemPrompt->empty())
        messages.push_back(bj::object{{"role", "system"}, {"content", *request.systemPrompt}});
    for (const auto& m : request.messages) {
        if (m.role == Message::Role::system) continue;
        messages.push_back(wireMessage(m, model.capabilities.vision));
    }

    bj::object body;
    body["model"] = model.id;
    body["messages"] = std::move(messages);
    if (request.stream) body["stream"] = true;
    if (temperature) body["temperature"] = *temperature;
    // stream_options goes only into streamed bodies and only for the providers sendsStreamOptions
    // lists.
    if (request.stream && sendsStreamOptions(provider))
        body["stream_options"] = bj::object{{"include_usage", true}};
    if (topP) body["top_p"] = *topP;
    // The model's parameter support picks which of the two keys carries the token limit; only one
    // is ever written.
    if (p.maxTokens) body[s.usesMaxCompletionTokens ? "max_completion_tokens" : "max_tokens"] = *p.maxTokens;
    if (frequency) body["frequency_penalty"] = *frequency;
    if (presence) body["presence_penalty"] = *presence;
    // reasoning_effort is sent only when the model supports it and the request set it, after
    // mapping for the provider.
    if (s.reasoningEffort && p.reasoningEffort)
        body["reasoning_effort"] = mappedReasoningEffort(provider, *p.reasoningEffort);
    // enable_thinking is sent only to qwen, only when streaming, and only when the request chose a
    // side, so a buffered qwen request never carries it.
    if (s.thinkingToggle && provider == ProviderID::qwen && request.stream && p.thinkingEnabled)
        body["enable_thinking"] = *p.thinkingEnabled;
    return core::json::write(body, core::json::Style::compact);
}

std::optional<std::string> OpenAICompatibleClient::baseURL() const {
    // A set override wins even when the provider has a default base URL.
    if (m_baseURLOverride) return m_baseURLOverride;
    return core::defaultBaseURL(m_provider);
}

Result<UpstreamRequest, ProviderError> OpenAICompatibleClient::request(bool modelList,
                                                                       const std::string& apiKey,
                                                                       std::string body) const {
    const auto base = baseURL();
    if (!base) return ProviderError::invalidResponse(m_provider, "no base URL configured");
    // Every request, listing included, is authorised with a bearer key.
    HeaderList headers{{"Authorization", "Bearer " + apiKey}};
    if (modelList) return makeRequest("GET", core::appendingPath(*base, "models"), std::move(headers), {});
    return makeRequest("POST", core::appendingPath(*base, "chat/completions"), std::move(headers),
                       std::move(body));
}

// ---- Answers ----------------------------------------------------------------------------------

bool OpenAICompatibleClient::StreamParser::feed(const SSEEvent& event, std::vector<ChatEvent>& out) {
    // The end marker returns true, so ChatEventStream stops reading and queues finish().
    if (event.data == "[DONE]") return true;
    auto chunk = decodeChunk(event.data);
    // An undecodable chunk adds no events and the stream goes on.
    if (!chunk) return false;  // skipped without notice

    if (chunk->choices && !chunk->choices->empty()) {
        // Only the first choice is read; any other choices in the chunk are ignored.
        const auto& choice = chunk->choices->front();
        if (choice.delta) {
            // reasoning_content is preferred over reasoning; an empty string yields no event.
            const auto& reasoning =
                choice.delta->reasoningContent ? choice.delta->reasoningContent : choice.delta->reasoning;
            if (reasoning && !reasoning->empty()) out.push_back(ChatEvent::reasoningDelta(*reasoning));
        }
        // delta.content is preferred, else the choice's own text, so a completion-style chunk
        // {"choices":[{"text":"Hi"}]} yields a textDelta of "Hi".
        const auto& text = (choice.delta && choice.delta->content) ? choice.delta->content : choice.text;
        if (text && !text->empty()) out.push_back(ChatEvent::textDelta(*text));
        // Later chunks without a finish reason do not clear the one already kept.
        if (choice.finishReason) m_finishReason = choice.finishReason;
    }
    // Citations are sent at most once, from the first chunk with at least one absolute URL; later
    // lists are ignored even when they differ.
    if (!m_citationsSent) {
        auto citations = citationsFrom(*chunk);
        if (citations && !citations->empty()) {
            out.push_back(ChatEvent::citationList(std::move(*citations)));
            m_citationsSent = true;
        }
    }
    // Each chunk with usage yields its own usage event; completeViaStream keeps the last one.
    if (chunk->usage) out.push_back(ChatEvent::usageEvent(tokenUsage(*chunk->usage)));
    return false;
}

ChatEvent OpenAICompatibleClient::StreamParser::finish() {
    // Carries the last finish reason seen, or none when no chunk gave one.
    return ChatEvent::finished(m_finishReason);
}

Result<Message, ProviderError> OpenAICompatibleClient::parseCompletion(std::string_view body,
                                                                       const core::AIModel& model,
                                                                       ProviderID provider) {
    auto chunk = decodeChunk(body);
    // The decoder's reason is kept in the error message.
    if (!chunk) return ProviderError::invalidResponse(provider, "decode failed: " + chunk.error().message);
    if (!chunk->choices || chunk->choices->empty())
        return ProviderError::invalidResponse(provider, "response contained no message");
    const auto& choice = chunk->choices->front();
    // message is preferred; delta serves answers that carry only a delta.
    const auto& msg = choice.message ? choice.message : choice.delta;
    if (!msg) return ProviderError::invalidResponse(provider, "response contained no message");

    // The text is content when present, else the choice's text, else empty.
    std::string text = msg->content ? *msg->content : choice.text.value_or("");
    auto reasoning = msg->reasoningContent ? msg->reasoningContent : msg->reasoning;
    // An answer without usable citations gets an empty list.
    auto citations = citationsFrom(*chunk).value_or(std::vector<core::Citation>{});
    std::optional<core::TokenUsage> usage;
    if (chunk->usage) usage = tokenUsage(*chunk->usage);
    return replyMessage(model, provider, std::move(text), std::move(reasoning), std::move(citations), usage);
}

Result<std::vector<std::string>, ProviderError> OpenAICompatibleClient::parseModelList(std::string_view body,
                                                                                       ProviderID provider) {
    const auto parsed = core::json::parse(body);
    // Each entry must be an object with a string "id"; a leading "models/" (7 characters) is cut,
    // so "models/abc" becomes "abc". One bad entry fails the whole list.
    auto entries = [](const bj::value* v) -> std::optional<std::vector<std::string>> {
        if (!v || !v->is_array()) return std::nullopt;
        std::vector<std::string> ids;
        for (const auto& e : v->get_array()) {
            const auto* o = e.if_object();
            const auto* id = o ? o->if_contains("id") : nullptr;
            if (!id || !id->is_string()) return std::nullopt;
            std::string s(id->get_string());
            if (s.starts_with("models/")) s.erase(0, 7);
            ids.push_back(std::move(s));
        }
        return ids;
    };
    std::optional<std::vector<std::string>> ids;
    // Two shapes are accepted: an object with a "data" array, or a bare array. An object without a
    // usable "data" is then tried as an array, which fails.
    if (parsed && parsed->is_object()) ids = entries(parsed->get_object().if_contains("data"));
    if (!ids && parsed) ids = entries(&*parsed);
    if (!ids) return ProviderError::invalidResponse(provider, "unrecognized /models response shape");
    return std::move(*ids);
}

// ---- Calls ------------------------------------------------------------------------------------

std::unique_ptr<ChatEventStream> OpenAICompatibleClient::streamChat(const ChatRequest& chat,
                                                                    const std::string& apiKey) const {
    // Every failure before the exchange starts comes back as a stream that gives the error on its
    // first next().
    if (!baseURL())
        return std::make_unique<ChatEventStream>(
            ProviderError::invalidResponse(m_provider, "no base URL configured"));
    // The caller's request is copied so its stream flag stays as it was.
    ChatRequest streamed = chat;
    streamed.stream = true;
    auto body = buildBody(streamed, m_provider);
    if (!body) return std::make_unique<ChatEventStream>(body.error());
    auto req = request(false, apiKey, std::move(*body));
    if (!req) return std::make_unique<ChatEventStream>(req.error());
    // The exchange starts here; the returned ChatEventStream owns it and ends it when destroyed.
    return std::make_unique<ChatEventStream>(
        StreamingService::shared().sseEvents(std::move(*req), m_provider), std::make_unique<StreamParser>());
}

boost::asio::awaitable<Result<Message, ProviderError>> OpenAICompatibleClient::complete(
    ChatRequest chat, std::string apiKey) const {
    using R = Result<Message, ProviderError>;
    // Models that require streaming are answered through the stream even for a buffered call.
    if (chat.model.parameterSupport.requiresStreaming)
        co_return co_await completeViaStream(std::move(chat), std::move(apiKey));
    if (!baseURL()) co_return R(ProviderError::invalidResponse(m_provider, "no base URL configured"));
    // Cleared so the buffered body carries no stream or stream_options.
    chat.stream = false;
    auto body = buildBody(chat, m_provider);
    if (!body) co_return R(body.error());
    auto req = request(false, apiKey, std::move(*body));
    if (!req) co_return R(req.error());
    auto bytes = co_await StreamingService::shared().postJSON(std::move(*req), m_provider);
    if (!bytes) co_return R(bytes.error());
    co_return parseCompletion(*bytes, chat.model, m_provider);
}

boost::asio::awaitable<Result<Message, ProviderError>> OpenAICompatibleClient::completeViaStream(
    ChatRequest chat, std::string apiKey) const {
    using R = Result<Message, ProviderError>;
    // Errors from building the body or request arrive through the first next() below.
    auto stream = streamChat(chat, apiKey);
    std::string text, reasoning;
    std::vector<core::Citation> citations;
    std::optional<core::TokenUsage> usage;
    for (;;) {
        auto event = co_await stream->next();
        // A stream error ends the call; text already gathered is discarded.
        if (!event) co_return R(event.error());
        // An empty optional marks the end of the stream.
        if (!*event) break;
        auto& e = **event;
        switch (e.kind) {
            case ChatEvent::Kind::reasoningDelta:
                reasoning += e.text;
                break;
            case ChatEvent::Kind::textDelta:
                text += e.text;
                break;
            case ChatEvent::Kind::citations:
                // A later citations event would replace the earlier list, though StreamParser
                // sends at most one.
                citations = std::move(e.citations);
                break;
            case ChatEvent::Kind::usage:
                usage = e.usage;
                break;
            // The finish reason is not carried into the message.
            case ChatEvent::Kind::finished:
                break;
        }
    }
    std::optional<std::string> collectedReasoning;
    // reasoning stays unset when no reasoning text arrived.
    if (!reasoning.empty()) collectedReasoning = std::move(reasoning);
    co_return R(replyMessage(chat.model, m_provider, std::move(text), std::move(collectedReasoning),
                             std::move(citations), usage));
}

boost::asio::awaitable<Result<std::vector<std::string>, ProviderError>> OpenAICompatibleClient::listModelIDs(
    std::string apiKey) const {
    using R = Result<std::vector<std::string>, ProviderError>;
    // No base URL check is needed first; request fails with invalidResponse when there is none.
    auto req = request(true, apiKey, {});
    if (!req) co_return R(req.error());
    auto bytes = co_await StreamingService::shared().postJSON(std::move(*req), m_provider);
    if (!bytes) co_return R(bytes.error());
    co_return parseModelList(*bytes, m_provider);
}

}  // namespace velmo::providers
