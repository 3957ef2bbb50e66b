/*
 * Builds an AttemptOutcome that holds either the answer or the failure: success stores it at
 * variant index 0 and failure at index 1, the index isSuccess() tests.
 */
#include "gateway/chat/AttemptOutcome.h"

#include <utility>

namespace velmo::gateway {

AttemptOutcome AttemptOutcome::success(providers::RouteResult result) {
    // The index is named, not inferred from the type, so it always matches the std::get<0> in
    // result() and the std::get<1> in error().
    return AttemptOutcome(std::variant<providers::RouteResult, providers::ProviderError>(
        std::in_place_index<0>, std::move(result)));
}

AttemptOutcome AttemptOutcome::failure(providers::ProviderError error) {
    return AttemptOutcome(std::variant<providers::RouteResult, providers::ProviderError>(
        std::in_place_index<1>, std::move(error)));
}

}  // namespace velmo::gateway
