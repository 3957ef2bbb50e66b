#include "support/FreePort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>

namespace velmo::test {

namespace {

// Below Linux's default ephemeral range (32768-60999) and above the well-known services.
constexpr int kFirst = 20000;
constexpr int kLast = 32000;

bool bindable(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

int freeLoopbackPort() {
    // Test processes run side by side: each starts at its own random place and walks on from there.
    static std::atomic<int> next{[] {
        std::seed_seq seed{
            static_cast<unsigned>(::getpid()),
            static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
        std::mt19937 rng(seed);
        return kFirst + static_cast<int>(rng() % static_cast<unsigned>(kLast - kFirst));
    }()};
    for (int tries = 0; tries < kLast - kFirst; ++tries) {
        const int port = kFirst + (next.fetch_add(1) - kFirst) % (kLast - kFirst);
        if (bindable(port)) return port;
    }
    return 0;  // nothing free: the caller's start fails and says so
}

LoopbackListener::LoopbackListener() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(m_fd, 4);
    socklen_t len = sizeof addr;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
}

void LoopbackListener::close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

}  // namespace velmo::test
