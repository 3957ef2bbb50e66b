/*
 * Tallies an upstream SSE stream's events and reports a stream that had data but no answer-shaped
 * event as an invalid response.
 */
#include "gateway/chat/EventTally.h"

#include "providers/transport/SSEEvent.h"

namespace velmo::gateway {

void EventTally::saw(const providers::SSEEvent& event) {
    // Empty data and "[DONE]" alone never count as data.
    if (!event.data.empty() && event.data != "[DONE]") m_data = true;
}

std::optional<providers::ProviderError> EventTally::failure(core::ProviderID provider) const {
    if (!m_data || m_answer) return std::nullopt;
    return providers::ProviderError::invalidResponse(
        provider,
        m_object ? "no event of the stream carried an answer" : "no event of the stream was a JSON object");
}

}  // namespace velmo::gateway
