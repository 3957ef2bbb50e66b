#pragma once

#include "providers/ProviderError.h"
#include "providers/http/RouteResult.h"

#include <utility>
#include <variant>

namespace velmo::gateway {

// The result of trying one target: the answer to give, or the upstream failure from which the
// request handling decides whether the next target is tried.
class AttemptOutcome {
public:
    static AttemptOutcome success(providers::RouteResult result);
    static AttemptOutcome failure(providers::ProviderError error);

    bool isSuccess() const { return m_value.index() == 0; }
    providers::RouteResult& result() { return std::get<0>(m_value); }
    const providers::ProviderError& error() const { return std::get<1>(m_value); }

private:
    explicit AttemptOutcome(std::variant<providers::RouteResult, providers::ProviderError> v)
        : m_value(std::move(v)) {}
    std::variant<providers::RouteResult, providers::ProviderError> m_value;
};

}  // namespace velmo::gateway
