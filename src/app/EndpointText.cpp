/*
 * Builds the local server's base URL from a port number.
 */
#include "app/EndpointText.h"

#include "app/NumberFormat.h"

namespace velmo::app {

QString endpointText(std::int64_t port) {
    return QStringLiteral("http://localhost:") + formatInteger(port) + QStringLiteral("/v1");
}

}  // namespace velmo::app
