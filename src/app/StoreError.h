#pragma once

#include "core/Result.h"

#include <string>
#include <variant>

namespace velmo::app {

// Why a store could not do what was asked (its file could not be read, decoded or written, or the
// input was refused). `message` is a complete sentence for the user; the screens show it as is.
struct StoreError {
    std::string message;
    bool operator==(const StoreError&) const = default;
};

// The outcome of a store edit: done, or the reason it was not done (and nothing changed).
using StoreResult = Result<std::monostate, StoreError>;

}  // namespace velmo::app
