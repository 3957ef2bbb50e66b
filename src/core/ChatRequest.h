#pragma once

#include "core/AIModel.h"
#include "core/Message.h"

#include <optional>
#include <string>
#include <vector>

namespace velmo::core {

// The typed request of the direct provider clients.
struct ChatRequest {
    AIModel model;                            // the catalog row to call
    std::optional<std::string> systemPrompt;  // the system instruction
    std::vector<Message> messages;            // the conversation, oldest first
    ChatParameters parameters;
    bool stream = false;

    bool operator==(const ChatRequest&) const = default;
};

}  // namespace velmo::core
