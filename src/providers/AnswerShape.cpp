#include "providers/AnswerShape.h"

#include "core/json/Json.h"

#include <algorithm>
#include <array>

namespace velmo::providers {

namespace json = core::json;

bool AnswerShape::isWholeAnswer(core::ProviderFamily family, const boost::json::object& answer) {
    switch (family) {
        case core::ProviderFamily::openAICompatible:
            return isCompatAnswer(answer);
        case core::ProviderFamily::anthropic:
            return isAnthropicMessage(answer);
        case core::ProviderFamily::gemini:
            return isGeminiAnswer(answer);
    }
    return false;
}

std::string_view AnswerShape::answerMember(core::ProviderFamily family) {
    switch (family) {
        case core::ProviderFamily::openAICompatible:
            return "choices";
        case core::ProviderFamily::anthropic:
            return "content";
        case core::ProviderFamily::gemini:
            return "candidates";
    }
    return "choices";
}

bool AnswerShape::isCompatAnswer(const boost::json::object& answer) {
    return json::objectArrayMember(answer, "choices") != nullptr;
}

bool AnswerShape::isAnthropicMessage(const boost::json::object& answer) {
    return json::objectArrayMember(answer, "content") != nullptr;
}

bool AnswerShape::isAnthropicEvent(std::string_view type) {
    static constexpr std::array<std::string_view, 8> kTypes = {"message_start",
                                                               "content_block_start",
                                                               "content_block_delta",
                                                               "content_block_stop",
                                                               "message_delta",
                                                               "message_stop",
                                                               "ping",
                                                               "error"};
    return std::find(kTypes.begin(), kTypes.end(), type) != kTypes.end();
}

bool AnswerShape::isGeminiAnswer(const boost::json::object& answer) {
    return json::objectArrayMember(answer, "candidates") || json::objectMember(answer, "usageMetadata") ||
           json::objectMember(answer, "promptFeedback");
}

}  // namespace velmo::providers
