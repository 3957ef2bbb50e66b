#pragma once

#include "providers/ProviderError.h"

#include <ostream>

namespace velmo::providers {

// Readable gtest output for ProviderError values (kind number and the user-facing sentence).
inline void PrintTo(const ProviderError& e, std::ostream* os) {
    *os << "ProviderError(kind " << static_cast<int>(e.kind()) << ": " << e.errorDescription() << ")";
}

}  // namespace velmo::providers
