/*
 * Translates one upstream SSE stream into OpenAI chat.completion.chunk frames. At construction it
 * picks by provider family an Anthropic or Gemini state machine, or else the compat path, which
 * normalizes OpenAI-style chunks itself. consume() is fed the events in order and returns an
 * upstream error as soon as one appears; ended() turns true on "[DONE]", a message stop or a sent
 * finish. finish() runs after the events run out and caches its verdict: a stream with no answer,
 * or one cut off mid-answer, is a failure; otherwise it appends the closing frames and settles the
 * usage and the output preview. The overload taking Chunks collects compat chunks as objects
 * instead of serialized frames.
 */
#include "gateway/chat/StreamTranslation.h"

#include "core/ProviderFamily.h"
#include "core/json/Json.h"
#include "gateway/chat/RequestAccounting.h"
#include "providers/AnswerShape.h"
#include "providers/TranslationHelpers.h"
#include "providers/compat/CompatAdjuster.h"
#include "providers/openai/ChatCompletionRequest.h"
#include "providers/transport/SSEEvent.h"

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <iterator>
#include <utility>

namespace velmo::gateway {

namespace bj = boost::json;
namespace json = core::json;
using providers::ChunkEmitter;
using providers::CompatAdjuster;
using providers::ProviderError;
using providers::SSEEvent;

namespace {

// Moves each payload string onto the end of the frames, in order.
void append(StreamTranslation::Frames& frames, std::vector<std::string>&& payloads) {
    frames.insert(frames.end(), std::make_move_iterator(payloads.begin()),
                  std::make_move_iterator(payloads.end()));
}

// Whether a delta says more than the role: some other member with a value that is not empty.
bool deltaCarriesContent(const bj::object& delta) {
    // For example, {"role":"assistant","content":""} carries nothing, while {"content":"Hi"}, a
    // tool_calls array with one element, or any number or boolean member counts as content.
    return std::any_of(delta.begin(), delta.end(), [](const bj::key_value_pair& member) {
        if (member.key() == "role") return false;
        const bj::value& v = member.value();
        if (v.is_null()) return false;
        if (const bj::string* s = v.if_string()) return !s->empty();
        if (const bj::array* a = v.if_array()) return !a->empty();
        if (const bj::object* o = v.if_object()) return !o->empty();
        return true;
    });
}

}  // namespace

StreamTranslation::StreamTranslation(std::shared_ptr<const providers::ChatCompletionRequest> chat,
                                     const RequestRouter::Resolution& resolution, Reader reader)
    : m_chat(std::move(chat)),
      m_namespacedID(resolution.namespacedID),
      m_provider(resolution.model.provider),
      m_reader(reader),
      m_includeUsage(reader == Reader::fold || m_chat->includeUsage),
      m_emitter(resolution.namespacedID) {
    // At most one of the two machines is set. With neither, consume takes the compat path.
    switch (core::familyOf(m_provider)) {
        case core::ProviderFamily::anthropic:
            m_anthropic.emplace(m_emitter, m_includeUsage);
            // Thinking for a tool loop is kept only when the request offers tools.
            m_anthropic->keepsToolLoopThinking = m_chat->hasTools();
            break;
        case core::ProviderFamily::gemini:
            m_gemini.emplace(m_emitter, m_includeUsage);
            break;
        case core::ProviderFamily::openAICompatible:
            break;
    }
}

std::optional<ProviderError> StreamTranslation::consume(const SSEEvent& event, Frames& frames) {
    // "[DONE]" marks the stream both seen-done and ended for every family before dispatch. The
    // compat path then drops the event without relaying it.
    if (event.data == "[DONE]") m_doneSeen = m_ended = true;
    if (m_anthropic) {
        // The tally counts what arrived, so decideEnd can judge whether any of it was an answer.
        m_tally.saw(event);
        append(frames, std::move(m_anthropic->consume(event).payloads));
        // The content flag mirrors the machine's own, which decideEnd reads.
        m_content = m_anthropic->sentContent;
        if (m_anthropic->messageStopped) m_ended = true;
        return m_anthropic->upstreamError;
    }
    if (m_gemini) {
        m_tally.saw(event);
        append(frames, m_gemini->consume(event));
        m_content = m_gemini->sentContent;
        if (m_gemini->finishSent) m_ended = true;
        return m_gemini->upstreamError;
    }
    return consumeCompat(event, frames);
}

std::optional<ProviderError> StreamTranslation::consume(const SSEEvent& event, Frames& frames,
                                                        Chunks& chunks) {
    // m_chunks points at the caller's list only for this one call. The Sink destructor clears it
    // even when consume throws, so a later plain consume never writes into a list that is gone.
    struct Sink {
        Chunks*& to;
        ~Sink() { to = nullptr; }  // also when the event could not be held
    } sink{m_chunks = &chunks};
    return consume(event, frames);
}

std::optional<ProviderError> StreamTranslation::consumeCompat(const SSEEvent& event, Frames& frames) {
    const std::string& data = event.data;
    if (data == "[DONE]") return std::nullopt;  // the gateway sends its own closing frame
    m_tally.saw(event);
    auto parsed = json::parse(data);
    // Data that is not a JSON object is skipped without failing; at the end, the tally decides
    // whether anything was an answer.
    if (!parsed || !parsed->is_object()) return std::nullopt;  // a keep-alive, say
    m_tally.sawObject();
    bj::object& upstream = parsed->as_object();
    if (auto error = providers::AnswerShape::streamError(m_provider, upstream)) return error;
    // A chunk of another form ("choices" missing, not an array of choices, or members of other
    // types) is not relayed.
    if (!providers::AnswerShape::isCompatChunk(upstream)) return std::nullopt;
    m_tally.sawAnswer();

    // What a dropped chunk still contributes: its usage and its finish reason.
    std::optional<bj::object> upstreamUsage;
    std::optional<std::string> upstreamFinish;
    if (const auto* usage = json::objectMember(upstream, "usage")) upstreamUsage = *usage;
    if (const auto* choices = json::objectArrayMember(upstream, "choices"); choices && !choices->empty()) {
        if (auto reason = json::stringMember(choices->front().as_object(), "finish_reason"))
            upstreamFinish = std::string(*reason);
    }

    auto normalized =
        CompatAdjuster::normalizeChunk(std::move(upstream), m_namespacedID, m_provider, m_includeUsage);
    if (!normalized) {
        if (upstreamUsage) m_usage = std::move(upstreamUsage);
        if (upstreamFinish)
            m_droppedFinish = std::string(CompatAdjuster::normalizeFinishReason(*upstreamFinish));
        return std::nullopt;
    }
    bj::object& chunk = *normalized;
    if (const auto* usage = json::objectMember(chunk, "usage")) {
        m_usage = *usage;
        // Usage counts as forwarded only in a usage-only chunk, one with an empty choices array.
        // After that, finishCompat sends no usage chunk of its own.
        if (const auto* choices = json::arrayMember(chunk, "choices"); choices && choices->empty())
            m_usageForwarded = true;
    }
    if (const auto* choices = json::objectArrayMember(chunk, "choices")) {
        for (const bj::value& element : *choices) {
            const bj::object& choice = element.as_object();
            if (auto reason = json::stringMember(choice, "finish_reason")) {
                m_finishSeen = std::string(*reason);
                // A finish reason alone also counts as content, so a stream that sends only a
                // finish is treated as an answer.
                m_content = true;
            }
            const auto* delta = json::objectMember(choice, "delta");
            if (!delta) continue;
            // The first delta that lacks a role gets a synthetic assistant role frame before it.
            // The flag is set either way, so this happens at most once.
            if (!m_roleSent && !delta->contains("role")) frames.push_back(roleFrame());
            m_roleSent = true;
            if (!m_content && deltaCarriesContent(*delta)) m_content = true;
            if (auto content = json::stringMember(*delta, "content"))
                providers::translation::appendToPreview(m_outputText, m_outputLength, *content);
        }
    }
    // With a chunk sink, the normalized object goes to the sink instead of becoming a frame.
    if (m_chunks)
        m_chunks->push_back(std::move(chunk));
    else
        frames.push_back(ChunkEmitter::serialize(chunk));
    return std::nullopt;
}

std::string StreamTranslation::roleFrame() const {
    return ChunkEmitter::serialize(
        m_emitter.envelope(bj::object{{"role", "assistant"}, {"content", ""}}, std::nullopt));
}

std::optional<ProviderError> StreamTranslation::finish(Frames& frames) {
    // The first call decides. Later calls return the same verdict without appending frames a
    // second time.
    if (!m_end) m_end = decideEnd(frames);
    return *m_end;
}

std::optional<ProviderError> StreamTranslation::decideEnd(Frames& frames) {
    if (m_anthropic) {
        // The Anthropic and Gemini machines report what they saw only here, so the tally is
        // brought up to date before it gives its verdict.
        if (m_anthropic->sawJSONObject) m_tally.sawObject();
        if (m_anthropic->sawAnswerEvent) m_tally.sawAnswer();
    } else if (m_gemini) {
        if (m_gemini->sawJSONObject) m_tally.sawObject();
        if (m_gemini->sawAnswerEvent) m_tally.sawAnswer();
    }
    // Data with no answer in it is no answer: nothing more is sent, the failure is reported.
    if (auto failure = m_tally.failure(m_provider)) return failure;
    // So is an Anthropic answer that began and never ended: the upstream closed its stream
    // mid-answer, and what came is not the whole of it.
    if (m_anthropic && m_anthropic->messageBegan && !m_anthropic->messageStopped)
        return ProviderError::invalidResponse(
            m_provider, "the stream ended mid-answer, without its \"message_stop\" event");
    // And so is an answer of the other families that stopped after its content with neither a
    // finish reason nor "[DONE]": the connection closed (or the upstream stopped) mid-answer. A
    // finish reason alone ends an answer well, as some providers never send "[DONE]".
    if (!m_anthropic && m_content && !m_doneSeen) {
        // For compat, either a relayed finish or one from a dropped chunk is enough. For example,
        // content chunks followed by a closed connection with neither a finish nor "[DONE]" fail
        // here.
        const bool finished = m_gemini ? m_gemini->finishSent : (m_finishSeen || m_droppedFinish);
        if (!finished)
            return ProviderError::invalidResponse(
                m_provider, "the stream ended mid-answer, with neither a finish reason nor [DONE]");
    }

    if (m_anthropic) {
        const auto& machine = *m_anthropic;
        bj::object usage;
        usage["prompt_tokens"] = machine.promptTokens;
        usage["completion_tokens"] = machine.completionTokens;
        usage["total_tokens"] =
            providers::translation::saturatingSum(machine.promptTokens, machine.completionTokens);
        // Cached-token details are added only when there is at least one cached token.
        if (machine.cachedTokens >= 1)
            usage["prompt_tokens_details"] = bj::object{{"cached_tokens", machine.cachedTokens}};
        m_usage = std::move(usage);
        m_outputText = std::move(m_anthropic->textPreview);
    } else if (m_gemini) {
        append(frames, m_gemini->finalPayloads());
        if (m_gemini->lastUsage)
            m_usage = providers::GeminiResponseTranslator::normalizedUsage(*m_gemini->lastUsage);
        m_outputText = std::move(m_gemini->textPreview);
    } else {
        finishCompat(frames);
    }
    return std::nullopt;
}

void StreamTranslation::finishCompat(Frames& frames) {
    // A compat stream that relayed no finish reason gets a last empty delta carrying the dropped
    // chunk's reason, or "stop". It is preceded by a role frame if no delta ever arrived.
    if (!m_finishSeen) {
        if (!m_roleSent) frames.push_back(roleFrame());
        frames.push_back(
            ChunkEmitter::serialize(m_emitter.envelope(bj::object{}, m_droppedFinish.value_or("stop"))));
    }
    if (m_includeUsage && !m_usageForwarded) {
        if (!m_usage) {
            // With no upstream usage, a fold reader gets no usage chunk here.
            if (m_reader == Reader::fold) return;  // the fold estimates from all of its text
            // Otherwise usage is estimated from the request's messages and the output preview
            // gathered so far.
            m_usage = RequestAccounting::estimatedUsage(*m_chat, m_outputText);
        }
        // The usage chunk is appended after the finish chunk, as the last frame.
        frames.push_back(m_emitter.usageChunk(*m_usage));
    }
}

std::optional<providers::AnthropicResponseTranslator::ToolLoopThinking> StreamTranslation::toolLoopThinking()
    const {
    if (!m_anthropic) return std::nullopt;
    return m_anthropic->toolLoopThinking();
}

// Only the Gemini machine reports a blocked reason; every other family returns none.
std::optional<std::string> StreamTranslation::blockedReason() const {
    if (!m_gemini) return std::nullopt;
    return m_gemini->blockedReason;
}

}  // namespace velmo::gateway
