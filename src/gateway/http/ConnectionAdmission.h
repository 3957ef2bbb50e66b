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
    // The worker to accept the next connection onto: the one with the fewest open connections,
    // the accepting worker on a tie (a lone client then costs no thread hand-off).
    std::size_t nextWorker();
    // Registers `socket`, accepted onto `worker`, as a connection. Nothing when it was refused at
    // the cap (answered and closed).
    std::optional<Admitted> admit(boost::asio::ip::tcp::socket socket, std::size_t worker);
    // The connection `id` has ended.
    void remove(std::uint64_t id, std::size_t worker);

    // Thread-safe: more than half of the cap is in use.
    bool busy() const;

    const std::unordered_map<std::uint64_t, std::shared_ptr<ClientConnection>>& connections() const {
        return m_connections;
    }

private:
    // A connection that may be closed to make room, in the order of choice: idle ones first, by
    // how long they have been idle, then by how long they have gone without progress.
    struct Candidate {
        std::uint64_t id = 0;
        std::int64_t since = 0;  // idle since, or the time of the latest progress (a newcomer's accept)
        ClientConnection::Stage stage = ClientConnection::Stage::idle;
        bool idleClass = false;  // idle past its newcomer grace
        bool newcomer = false;
    };
    bool makeRoom();
    void rankCandidates();
    bool stillAsRanked(const Candidate& c, const ClientConnection& connection) const;

    std::atomic<std::size_t> m_open{0};  // the size of m_connections, for `busy`
    std::size_t m_cap = 0;
    std::chrono::milliseconds m_newcomerGrace{0};
    std::unordered_map<std::uint64_t, std::shared_ptr<ClientConnection>> m_connections;
    std::vector<std::size_t> m_workerLoad;  // open connections per event-loop worker
    // Chosen at the cap and not yet ended (until its evict finds it moved on).
    std::unordered_map<std::uint64_t, std::shared_ptr<ClientConnection>> m_evicting;
    // The first candidates of one walk over every connection, best last, used up one by one (each
    // checked again) until the choice they give could be wrong: a newcomer's grace ran out, or a
    // connection went back to idle while a non-idle candidate is next. A flood of newcomers at the
    // cap then costs one walk per batch, not one per newcomer.
    std::vector<Candidate> m_candidates;
    std::int64_t m_candidatesUntil = 0;         // steady-clock ticks
    std::uint64_t m_candidatesIdleEntries = 0;  // ClientConnection::idleEntries() at the walk
    std::uint64_t m_nextID = 0;
};

}  // namespace velmo::gateway
