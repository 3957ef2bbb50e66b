#pragma once

#include "core/ProviderID.h"
#include "providers/ProviderError.h"

#include <optional>

namespace velmo::providers {
struct SSEEvent;
}

namespace velmo::gateway {

// What an upstream event stream carried, to tell an answer from a stream of junk: whether some
// event had data other than the "[DONE]" marker, and whether some event was a JSON object.
class EventTally {
public:
    void saw(const providers::SSEEvent& event);
    void sawObject() { m_object = true; }

    // A stream that carried data, none of it a JSON object, is no answer: an invalid response.
    // Nothing otherwise; a stream without any event is an empty answer, not a failure.
    std::optional<providers::ProviderError> failure(core::ProviderID provider) const;

private:
    bool m_data = false;
    bool m_object = false;
};

}  // namespace velmo::gateway
