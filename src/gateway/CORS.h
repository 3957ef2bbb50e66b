#pragma once

#include "providers/http/HTTPTypes.h"

#include <string>

namespace velmo::gateway {

// The cross-origin header fields that the route table appends to every answer it gives. The
// request's own Origin is never consulted here; the same four pairs go out on every answer.
struct CORS {
    std::string allowedOrigin = "*";

    // Allow-Origin, Allow-Methods, Allow-Headers and Max-Age, in this order; built on each read.
    providers::HeaderList headers() const;
};

}  // namespace velmo::gateway
