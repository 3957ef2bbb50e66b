#pragma once

#include <QString>

#include <cstdint>

namespace velmo::app {

// The base URL the windows show and copy for a server port: "http://localhost:<port>/v1" (the
// port in C-locale digits whatever LC_NUMERIC says).
QString endpointText(std::int64_t port);

}  // namespace velmo::app
