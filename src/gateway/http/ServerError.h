#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace velmo::gateway {

// Why the HTTP server could not start. Thrown by HTTPServer::run before it listens; callers switch
// on `kind()`, and show `description()` to the user.
class ServerError : public std::exception {
public:
    enum class Kind : std::uint8_t {
        portInUse,   // another listener holds the address
        bindFailed,  // anything else that kept the listener from opening (detail says what)
    };

    static ServerError portInUse(std::string host, int port);
    static ServerError bindFailed(std::string detail);

    Kind kind() const { return m_kind; }
    const std::string& host() const { return m_host; }      // portInUse only; not shown
    int port() const { return m_port; }                     // portInUse only
    const std::string& detail() const { return m_detail; }  // bindFailed only

    // "Port 8787 is already in use — try 8788, or stop the other process." or
    // "Could not start the server: " + detail.
    const std::string& description() const { return m_description; }
    const char* what() const noexcept override { return m_description.c_str(); }

private:
    ServerError(Kind kind, std::string host, int port, std::string detail);

    Kind m_kind;
    std::string m_host;
    int m_port = 0;
    std::string m_detail;
    std::string m_description;
};

}  // namespace velmo::gateway
