#pragma once

#include "core/ProviderID.h"
#include "providers/ProviderError.h"

#include <optional>

namespace velmo::providers {
struct SSEEvent;
}

namespace velmo::gateway {

// What an upstream event stream carried, to tell an answer from a stream of junk: whether some
// event had data other than the "[DONE]" marker, whether some event was a JSON object, and whether
// some event had its family's form (AnswerShape).
class EventTally {
public:
    void saw(const providers::SSEEvent& event);
    void sawObject() { m_object = true; }
    void sawAnswer() { m_answer = true; }

    // A stream that carried data, none of it an event of its family's form, is no answer: an
    // invalid response. Nothing otherwise; a stream without any event is an empty answer, not a
    // failure.
    std::optional<providers::ProviderError> failure(core::ProviderID provider) const;

private:
    bool m_data = false;
    bool m_object = false;
    bool m_answer = false;
};

}  // namespace velmo::gateway
