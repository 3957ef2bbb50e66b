#pragma once

#include "gateway/http/ClientConnection.h"

#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace velmo::gateway {

// Which accepted sockets become served connections, and on which event-loop worker. Open client
// connections are capped (by default at half the descriptor limit, after raising that to the hard
// limit, so that upstream sockets and files always have room). At the cap a newcomer is admitted
// in place of the connection idle the longest (closed). Else the choice falls on the connection
// that has gone longest without sending a byte, among those still receiving a request (answered
// 503 and closed) and those accepted within the newcomer grace that have sent nothing yet (closed;
// their progress is their accept): a client that trickles a head or a body cannot hold a slot
// against newcomers, a flood of silent connections cannot push out an upload still arriving, and
// a connection just accepted (its request on its way) is never chosen before older silent or slow
// ones. Only when every connection's request is being answered does the newcomer get a short 503
// and the close. Used only on the server's strand, except `busy`.
class ConnectionAdmission {
public:
    // The worker whose context holds the listener (EventLoop::context() is the first worker's).
    static constexpr std::size_t kAcceptingWorker = 0;

    // The cap: `configured`, or with 0 half of the descriptor limit (raised first), at most 4,096.
    void setCap(std::size_t configured);
    std::size_t cap() const { return m_cap; }
    void setNewcomerGrace(std::chrono::milliseconds grace) { m_newcomerGrace = grace; }

    struct Admitted {
        std::shared_ptr<ClientConnection> connection;
        std::uint64_t id = 0;
        std::size_t worker = 0;
    };
    // Registers `socket` as a connection on the least loaded worker. Nothing when it was refused
    // at the cap (answered and closed) or lost while moving to its worker.
    std::optional<Admitted> admit(boost::asio::ip::tcp::socket socket);
    // The connection `id` has ended.
    void remove(std::uint64_t id, std::size_t worker);

    // Thread-safe: more than half of the cap is in use.
    bool busy() const;

    const std::unordered_map<std::uint64_t, std::shared_ptr<ClientConnection>>& connections() const {
        return m_connections;
    }

private:
    bool makeRoom();
    std::size_t place(boost::asio::ip::tcp::socket& socket);

    std::atomic<std::size_t> m_open{0};  // the size of m_connections, for `busy`
    std::size_t m_cap = 0;
    std::chrono::milliseconds m_newcomerGrace{0};
    std::unordered_map<std::uint64_t, std::shared_ptr<ClientConnection>> m_connections;
    std::vector<std::size_t> m_workerLoad;  // open connections per event-loop worker
    std::uint64_t m_nextID = 0;
};

}  // namespace velmo::gateway
