/*
 * Builds the four cross-origin header pairs afresh on each call. Only Allow-Origin varies, taken
 * from allowedOrigin; the other three are fixed.
 */
#include "gateway/CORS.h"

namespace velmo::gateway {

providers::HeaderList CORS::headers() const {
    return {
        {"Access-Control-Allow-Origin", allowedOrigin},
        {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
        {"Access-Control-Allow-Headers", "Authorization, Content-Type, OpenAI-Beta, X-Requested-With"},
        {"Access-Control-Max-Age", "600"},
    };
}

}  // namespace velmo::gateway
