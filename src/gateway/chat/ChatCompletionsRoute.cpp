#include "gateway/chat/ChatCompletionsRoute.h"

#include <utility>

namespace velmo::gateway {

ChatCompletionsRoute::AttemptOutcome ChatCompletionsRoute::AttemptOutcome::success(
    providers::RouteResult result) {
    return AttemptOutcome(std::variant<providers::RouteResult, providers::ProviderError>(
        std::in_place_index<0>, std::move(result)));
}

ChatCompletionsRoute::AttemptOutcome ChatCompletionsRoute::AttemptOutcome::failure(
    providers::ProviderError error) {
    return AttemptOutcome(std::variant<providers::RouteResult, providers::ProviderError>(
        std::in_place_index<1>, std::move(error)));
}

}  // namespace velmo::gateway
