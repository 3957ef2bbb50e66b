/*
 * Builds the user-facing description of a server start failure once, in the constructor, from its
 * kind; each factory fills only the fields its kind's message reads.
 */
#include "gateway/http/ServerError.h"

#include <utility>

namespace velmo::gateway {

ServerError::ServerError(Kind kind, std::string host, int port, std::string detail)
    : m_kind(kind), m_host(std::move(host)), m_port(port), m_detail(std::move(detail)) {
    switch (m_kind) {
        case Kind::portInUse:
            // The port is widened to long long before adding one, so even the largest int cannot
            // overflow; port 8080 yields "try 8081".
            m_description = "Port " + std::to_string(m_port) + " is already in use \u2014 try " +
                            std::to_string(static_cast<long long>(m_port) + 1) +
                            ", or stop the other process.";
            break;
        case Kind::bindFailed:
            m_description = "Could not start the server: " + m_detail;
            break;
    }
}

ServerError ServerError::portInUse(std::string host, int port) {
    return ServerError(Kind::portInUse, std::move(host), port, {});
}

ServerError ServerError::bindFailed(std::string detail) {
    return ServerError(Kind::bindFailed, {}, 0, std::move(detail));
}

}  // namespace velmo::gateway
