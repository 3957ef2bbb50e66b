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
// in place of another connection, chosen in this order:
//  1. an idle one (no request in progress, or accepted longer ago than the newcomer grace and
//     silent since), the one idle the longest first; it is closed;
//  2. one still receiving its request head, the lowest rate first; it is answered 503;
//  3. one receiving its body, or accepted within the newcomer grace and silent so far (its request
//     is on its way), the lowest rate first; the first is answered 503, the second closed.
// A connection's rate is the bytes of its request per second since the request began (a
// connection's first request begins at its accept, so its wait for a first byte counts), with an
// allowance of kRateAllowanceBytes at the start, so that a connection too young to have shown its
// pace is not judged by its first few bytes. So a client that trickles a head or a body goes
// before a steady upload however often it sends a byte, a newcomer whose request is on its way
// goes after older silent or slow connections, and a flood of fresh connections cannot push out
// an upload still arriving. Only when every connection's request is being answered does the
// newcomer get a short 503 and the close. Used only on the server's strand, except `busy` and
// `idleEntries`.
class ConnectionAdmission {
public:
    // The worker whose context holds the listener (EventLoop::context() is the first worker's).
    static constexpr std::size_t kAcceptingWorker = 0;
    // The bytes a request is credited with at its start when its rate is reckoned: about an
    // ordinary request head, which a newcomer is taken to have on its way.
    static constexpr double kRateAllowanceBytes = 1024;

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

    // Thread-safe: how many times one of these connections has gone back to idle (for tests that
    // must know that a connection is idle before the next newcomer).
    std::uint64_t idleEntries() const { return m_idleEntries->load(); }

private:
    // A connection that may be closed to make room, in the order of choice (see above).
    struct Candidate {
        enum class Rank : int { idle, head, body };  // the order of choice, before `key`
        std::uint64_t id = 0;
        std::int64_t since = 0;  // idle since, or the time of the latest progress (a newcomer's accept)
        double key = 0;          // within its rank, lower first: idle since (ticks from now), or the rate
        ClientConnection::Stage stage = ClientConnection::Stage::idle;
        Rank rank = Rank::idle;
        bool newcomer = false;
    };
    bool makeRoom();
    void rankCandidates();
    bool stillAsRanked(const Candidate& c, const ClientConnection& connection) const;

    // What one walk over every connection found, kept between newcomers: walking all 4,096
    // connections for each newcomer of a burst held up the one accepting strand (5,000 connects
    // in 0.2 s: /health polls up to 0.11-0.24 s; at most 0.042 s with one walk per batch, as
    // measured in bench/README.md). Its best candidates are used up one by one (each checked
    // again) until the choice they give could be wrong: a newcomer's grace ran out, or a
    // connection went back to idle while a non-idle candidate is next.
    struct Ranking {
        std::vector<Candidate> best;    // best last
        std::int64_t validUntil = 0;    // steady-clock ticks
        std::uint64_t idleEntries = 0;  // the admission's idle entries at the walk
        // Chosen and not yet ended (until its evict finds it moved on; a walk made meanwhile left
        // it out).
        std::unordered_map<std::uint64_t, std::shared_ptr<ClientConnection>> evicting;
    };

    std::atomic<std::size_t> m_open{0};  // the size of m_connections, for `busy`
    std::size_t m_cap = 0;
    std::chrono::milliseconds m_newcomerGrace{0};
    std::unordered_map<std::uint64_t, std::shared_ptr<ClientConnection>> m_connections;
    std::vector<std::size_t> m_workerLoad;  // open connections per event-loop worker
    // How many times one of these connections has gone back to idle from another stage: a walk
    // knows by it whether an idle one may have appeared since.
    std::shared_ptr<std::atomic<std::uint64_t>> m_idleEntries =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    Ranking m_ranking;
    std::uint64_t m_nextID = 0;
};

}  // namespace velmo::gateway
