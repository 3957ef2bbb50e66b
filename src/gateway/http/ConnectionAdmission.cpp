#include "gateway/http/ConnectionAdmission.h"

#include "gateway/http/CannedAnswers.h"
#include "providers/transport/EventLoop.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <limits>

#include <sys/resource.h>
#include <unistd.h>

namespace velmo::gateway {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// The default cap on open connections never goes past this, whatever the descriptor limit.
constexpr std::size_t kMaxDefaultConnections = 4096;

// Raises the soft limit on open descriptors to the hard one (once per process: a desktop default
// of 1,024 is soon reached by idle sockets) and returns the soft limit in force.
std::size_t raiseDescriptorLimit() {
    static const std::size_t limit = [] {
        rlimit rl{};
        if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return std::size_t{1024};
        if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < rl.rlim_max) {
            rlimit raised = rl;
            raised.rlim_cur = rl.rlim_max;
            if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
        }
        if (rl.rlim_cur == RLIM_INFINITY) return std::numeric_limits<std::size_t>::max();
        return static_cast<std::size_t>(rl.rlim_cur);
    }();
    return limit;
}

}  // namespace

void ConnectionAdmission::setCap(std::size_t configured) {
    m_cap = configured;
    if (m_cap == 0) {
        const std::size_t descriptors = raiseDescriptorLimit();
        m_cap = std::clamp<std::size_t>((descriptors - std::min<std::size_t>(descriptors, 64)) / 2, 16,
                                        kMaxDefaultConnections);
    }
}

std::optional<ConnectionAdmission::Admitted> ConnectionAdmission::admit(tcp::socket socket) {
    error_code ignored;
    if (m_connections.size() >= m_cap && !makeRoom()) {
        // Nothing can be closed for it: a short answer, written without waiting, and the close.
        socket.non_blocking(true, ignored);
        socket.write_some(asio::buffer(CannedAnswers::tooManyConnections()), ignored);
        socket.shutdown(tcp::socket::shutdown_send, ignored);
        socket.close(ignored);
        return std::nullopt;
    }
    socket.set_option(tcp::no_delay(true), ignored);
    socket.set_option(asio::socket_base::reuse_address(true), ignored);
    const std::size_t worker = place(socket);
    if (!socket.is_open()) return std::nullopt;
    ++m_workerLoad[worker];

    Admitted admitted{std::make_shared<ClientConnection>(std::move(socket)), ++m_nextID, worker};
    m_connections.emplace(admitted.id, admitted.connection);
    m_open = m_connections.size();
    return admitted;
}

void ConnectionAdmission::remove(std::uint64_t id, std::size_t worker) {
    --m_workerLoad[worker];
    m_connections.erase(id);
    m_open = m_connections.size();
}

bool ConnectionAdmission::busy() const {
    return m_open.load() * 2 > m_cap;
}

// Makes room for one more connection at the cap: closes the connection idle the longest, else
// the one that has gone longest without progress among those still receiving a request and the
// newcomers that have sent nothing yet within their grace (a newcomer's progress is its accept).
// False when every connection's request is being answered.
bool ConnectionAdmission::makeRoom() {
    using Stage = ClientConnection::Stage;
    struct Candidate {
        std::shared_ptr<ClientConnection> connection;
        std::int64_t since = 0;  // idle since, or the time of the latest progress
        Stage stage = Stage::idle;
    };
    std::size_t open = 0;
    Candidate idlest, leastProgress;
    const std::int64_t newcomersSince =
        (std::chrono::steady_clock::now() -
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(m_newcomerGrace))
            .time_since_epoch()
            .count();
    const auto keepOlder = [](Candidate& best, const Candidate& c) {
        if (!best.connection || c.since < best.since) best = c;
    };
    for (auto& [id, connection] : m_connections) {
        if (connection->closing) continue;
        ++open;
        const Stage stage = connection->stage;
        if (stage == Stage::idle) {
            const bool newcomer = !connection->heardFrom && connection->acceptedAt > newcomersSince;
            if (newcomer)
                keepOlder(leastProgress, {connection, connection->acceptedAt, stage});
            else
                keepOlder(idlest, {connection, connection->stageSince, stage});
        } else if (stage == Stage::receiving) {
            keepOlder(leastProgress, {connection, connection->stageSince, stage});
        }
    }
    if (open < m_cap) return true;
    const Candidate& chosen = idlest.connection ? idlest : leastProgress;
    if (!chosen.connection) return false;
    chosen.connection->closing = true;
    // The stage ends on the connection's own strand: a request whose answer has just begun is not
    // cut.
    asio::post(chosen.connection->socket.get_executor(),
               [connection = chosen.connection, stage = chosen.stage] { connection->evict(stage); });
    return true;
}

// The worker with the fewest open connections serves a new one, the accepting worker on a tie.
// The socket was accepted onto the accepting worker; moving it to another costs a thread
// hand-off, so a lone client (or one connection per stream) stays put.
std::size_t ConnectionAdmission::place(tcp::socket& socket) {
    auto& loop = providers::EventLoop::shared();
    if (m_workerLoad.size() != loop.threadCount()) m_workerLoad.assign(loop.threadCount(), 0);
    std::size_t worker = kAcceptingWorker;
    for (std::size_t i = 0; i < m_workerLoad.size(); ++i)
        if (m_workerLoad[i] < m_workerLoad[worker]) worker = i;
    if (worker == kAcceptingWorker) return worker;
    error_code ec;
    const auto protocol = socket.local_endpoint(ec).protocol();
    if (ec) return kAcceptingWorker;
    const auto native = socket.release(ec);
    if (ec) return kAcceptingWorker;
    tcp::socket moved(asio::make_strand(loop.contextAt(worker)));
    moved.assign(protocol, native, ec);
    if (ec) {
        ::close(native);  // the connection is dropped, as if the client had gone
        return kAcceptingWorker;
    }
    socket = std::move(moved);
    return worker;
}

}  // namespace velmo::gateway
