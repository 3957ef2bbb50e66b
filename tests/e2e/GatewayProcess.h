#pragma once

#include "support/FreePort.h"
#include "support/TempDir.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmo::test {

// The built velmo-router run as a child process with a temporary HOME and data folder, a fixed
// machine id, and every provider pointed at a loopback origin.
class GatewayProcess {
public:
    explicit GatewayProcess(const TempDir& home);
    ~GatewayProcess();

    // Extra environment for the next start (provider keys, upstream overrides).
    void setEnv(std::string name, std::string value) { m_env[std::move(name)] = std::move(value); }
    // Points every provider, and the native Gemini host, at `origin`.
    void pointUpstreamsAt(const std::string& origin);

    std::filesystem::path dataFolder() const;

    // Runs the binary to completion with `args`; returns (exit status, stdout, stderr).
    struct Finished {
        int status = -1;
        std::string out;
        std::string err;
    };
    Finished runToEnd(const std::vector<std::string>& args);
    // runToEnd() in two steps, so that several processes can run at once: start() returns as soon
    // as the process is started, wait() waits for it to end.
    void start(const std::vector<std::string>& args);
    Finished wait();

    // Starts "--serve <port>" and waits for the start-up line; false when the process ended first
    // (its exit status and output are then in finished()).
    bool startServing(int port);
    // Sends `signal` and waits for the process to end.
    Finished stop(int signal);
    const Finished& finished() const { return m_finished; }

private:
    std::vector<std::string> environment() const;
    int spawn(const std::vector<std::string>& args, int& outFd, int& errFd);
    Finished collect(int outFd, int errFd);

    const TempDir& m_home;
    std::map<std::string, std::string> m_env;
    int m_pid = -1;
    int m_outFd = -1;
    int m_errFd = -1;
    std::string m_startupOut;
    Finished m_finished;
};

// A small blocking HTTP client for the tests (libcurl easy).
struct HTTPResponse {
    long status = 0;
    std::string headers;  // raw header block
    std::string body;     // transfer-decoded
};
HTTPResponse httpRequest(const std::string& method, const std::string& url, const std::string& body = {},
                         const std::vector<std::string>& headers = {});

}  // namespace velmo::test
