#pragma once

#include "gateway/RequestRouter.h"
#include "gateway/chat/EventTally.h"
#include "providers/ProviderError.h"
#include "providers/anthropic/AnthropicResponseTranslator.h"
#include "providers/gemini/GeminiResponseTranslator.h"
#include "providers/openai/ChunkEmitter.h"

#include <boost/json/object.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmo::providers {
struct ChatCompletionRequest;
struct SSEEvent;
}  // namespace velmo::providers

namespace velmo::gateway {

// One upstream answer stream turned, event by event, into the chunk frames a streaming client
// gets, or a folded whole answer is folded from: through the provider's stream machine for
// Anthropic and Gemini, through the normaliser for every OpenAI-compatible provider, with the
// role, finish and usage frames the upstream did not send. The families share its rules: an event
// not of its family's form is dropped (AnswerShape); an error the upstream sends inside the stream
// ends the answer as that failure, and no frame is made for it or for anything after it; a stream
// that carried data but no answer is an invalid upstream answer, and so is a cut one: an Anthropic
// answer that ends before its "message_stop", or an answer of the other families that ends after
// its content with neither a finish reason nor "[DONE]" (no "stop" is made up for it). Each family
// has its own end, after which nothing belongs to the answer (ended()). A value owned by one
// attempt, then by the relay of its committed answer.
class StreamTranslation {
public:
    using Frames = std::vector<std::string>;
    using Chunks = std::vector<boost::json::object>;

    // Whom the frames are for: a streaming client, who gets the usage frames it asked for; or a
    // whole answer folded from them, which takes every usage the upstream and the stream machines
    // give and, when none came, estimates the usage from all of its text itself.
    enum class Reader { client, fold };

    StreamTranslation(std::shared_ptr<const providers::ChatCompletionRequest> chat,
                      const RequestRouter::Resolution& resolution, Reader reader = Reader::client);

    // Appends the frames (chunk JSON texts) of one upstream event to `frames`. The upstream's
    // error when the event was one; no further event may be given after it.
    std::optional<providers::ProviderError> consume(const providers::SSEEvent& event, Frames& frames);
    // The same for a fold, which would only parse the frames' text again: the chunks the
    // OpenAI-compatible path relays come as objects in `chunks`, after any frame of the same event
    // in `frames` (the stream machines of the other families make text only).
    std::optional<providers::ProviderError> consume(const providers::SSEEvent& event, Frames& frames,
                                                    Chunks& chunks);
    // Whether some frame so far carries the answer itself: text, reasoning, a tool call or a
    // finish reason (a frame with only the role or only the usage need not count).
    bool hasContent() const { return m_content; }
    // Whether the upstream's own end of its answer has come: "[DONE]" in every family; besides,
    // Anthropic's "message_stop" event, and Gemini's chunk whose candidate carries its finish
    // reason (its usage rides on that chunk) or that refuses the prompt. Its reader then reads no
    // further event and drops the stream, which ends the transfer: the answer is whole, whether
    // the connection is then closed, reset or held open. An OpenAI-compatible finish reason is no
    // such end (its usage may still follow), though a clean close after it ends the answer well.
    bool ended() const { return m_ended; }
    // Once the upstream has ended: the invalid-answer failure of a stream that carried data but
    // no answer, or of a cut one; else the closing frames are appended and the answer's usage and
    // text are ready. Decided once: a later call appends nothing and gives the first call's failure.
    std::optional<providers::ProviderError> finish(Frames& frames);

    // After finish(): the usage to record (none when the upstream sent none and none was
    // estimated), the answer's text for the log, and (Anthropic) what it leaves for its tool loop.
    std::optional<boost::json::object>& usage() { return m_usage; }
    std::string& outputText() { return m_outputText; }
    std::optional<providers::AnthropicResponseTranslator::ToolLoopThinking> toolLoopThinking() const;
    // The reason Gemini gave for refusing the prompt, when it refused it.
    std::optional<std::string> blockedReason() const;

private:
    std::optional<providers::ProviderError> consumeCompat(const providers::SSEEvent& event, Frames& frames);
    std::optional<providers::ProviderError> decideEnd(Frames& frames);
    void finishCompat(Frames& frames);
    // The role chunk the OpenAI-compatible path sends before the first delta that lacks a role.
    std::string roleFrame() const;

    std::shared_ptr<const providers::ChatCompletionRequest> m_chat;
    std::string m_namespacedID;
    core::ProviderID m_provider;
    Reader m_reader;
    // Whether usage frames are made: always for a fold, else when the client asked for them.
    bool m_includeUsage;
    providers::ChunkEmitter m_emitter;
    std::optional<providers::AnthropicResponseTranslator::StreamMachine> m_anthropic;
    std::optional<providers::GeminiResponseTranslator::StreamMachine> m_gemini;
    EventTally m_tally;
    bool m_content = false;
    // Whether the upstream sent its "[DONE]" marker; the end once finish() decided it.
    bool m_doneSeen = false;
    // Whether the upstream's own end of its answer came (ended()).
    bool m_ended = false;
    std::optional<std::optional<providers::ProviderError>> m_end;
    std::optional<boost::json::object> m_usage;
    std::string m_outputText;
    // Where relayed OpenAI-compatible chunks go as objects, during a fold's consume().
    Chunks* m_chunks = nullptr;

    // The OpenAI-compatible path: the last finish reason relayed, the normalised one of the last
    // chunk the normaliser dropped, whether the client has been told the role, whether a
    // usage-only chunk was relayed, and the length of the output text so far.
    std::optional<std::string> m_finishSeen;
    std::optional<std::string> m_droppedFinish;
    bool m_roleSent = false;
    bool m_usageForwarded = false;
    std::size_t m_outputLength = 0;
};

}  // namespace velmo::gateway
