#include "gateway/http/ConnectionAdmission.h"

#include "gateway/http/CannedAnswers.h"
#include "providers/transport/EventLoop.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <limits>

#include <sys/resource.h>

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

std::size_t ConnectionAdmission::nextWorker() {
    auto& loop = providers::EventLoop::shared();
    if (m_workerLoad.size() != loop.threadCount()) m_workerLoad.assign(loop.threadCount(), 0);
    std::size_t worker = kAcceptingWorker;
    for (std::size_t i = 0; i < m_workerLoad.size(); ++i)
        if (m_workerLoad[i] < m_workerLoad[worker]) worker = i;
    return worker;
}

std::optional<ConnectionAdmission::Admitted> ConnectionAdmission::admit(tcp::socket socket,
                                                                        std::size_t worker) {
    if (m_connections.size() >= m_cap && !makeRoom()) {
        // Nothing can be closed for it: a short answer, written without waiting, and the close.
        error_code ignored;
        socket.non_blocking(true, ignored);
        socket.write_some(asio::buffer(CannedAnswers::tooManyConnections()), ignored);
        socket.shutdown(tcp::socket::shutdown_send, ignored);
        socket.close(ignored);
        return std::nullopt;
    }
    if (m_workerLoad.size() <= worker) m_workerLoad.resize(worker + 1, 0);
    ++m_workerLoad[worker];
    Admitted admitted{std::make_shared<ClientConnection>(std::move(socket), m_idleEntries), ++m_nextID,
                      worker};
    m_connections.emplace(admitted.id, admitted.connection);
    m_open = m_connections.size();
    return admitted;
}

void ConnectionAdmission::remove(std::uint64_t id, std::size_t worker) {
    --m_workerLoad[worker];
    m_connections.erase(id);
    m_ranking.evicting.erase(id);
    m_open = m_connections.size();
}

bool ConnectionAdmission::busy() const {
    return m_open.load() * 2 > m_cap;
}

namespace {

// How many candidates one walk keeps: enough that a burst of newcomers at the cap walks the
// connections rarely, few enough that sorting them costs little.
constexpr std::size_t kCandidatesPerWalk = 64;

std::int64_t ticksNow() {
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

// A rate is reckoned over at least a millisecond.
constexpr std::int64_t kShortestRateTicks =
    std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::milliseconds(1)).count();

}  // namespace

// Makes room for one more connection at the cap, in the order of choice (see the class comment).
// False when every connection's request is being answered.
bool ConnectionAdmission::makeRoom() {
    // Those chosen earlier whose evict found them moved on are open again; a ranking made while
    // they were being closed left them out.
    if (std::erase_if(m_ranking.evicting,
                      [](const auto& entry) { return !entry.second->standing().closing; }) > 0)
        m_ranking.best.clear();
    if (m_connections.size() - m_ranking.evicting.size() < m_cap) return true;

    for (bool walked = false;; walked = true) {
        const bool current = walked || ticksNow() < m_ranking.validUntil;
        while (current && !m_ranking.best.empty()) {
            const Candidate c = m_ranking.best.back();
            // A connection gone back to idle since the walk comes before any non-idle candidate.
            if (!walked && c.rank != Candidate::Rank::idle && m_idleEntries->load() != m_ranking.idleEntries)
                break;
            m_ranking.best.pop_back();
            const auto it = m_connections.find(c.id);
            // Just ranked, the best is taken as it was then, like a choice made during the walk
            // (its evict still finds out whether it moved on meanwhile).
            if (it == m_connections.end() || (!walked && !stillAsRanked(c, *it->second))) continue;
            const std::shared_ptr<ClientConnection>& chosen = it->second;
            chosen->markClosing();
            m_ranking.evicting.emplace(c.id, chosen);
            // The stage ends on the connection's own strand: a request whose answer has just begun
            // is not cut.
            asio::post(chosen->socket().get_executor(),
                       [connection = chosen, stage = c.stage] { connection->evict(stage); });
            return true;
        }
        if (walked) return false;
        rankCandidates();
    }
}

// Whether `connection` is where it was when ranked as `c`. Anything it did since only makes it a
// later choice (progress, or a new idle spell), so it is passed over, not ranked again. (A rate
// falls while nothing arrives, so a ranking holds for at most the newcomer grace.)
bool ConnectionAdmission::stillAsRanked(const Candidate& c, const ClientConnection& connection) const {
    const ClientConnection::Standing& standing = connection.standing();
    if (standing.closing || standing.stage != c.stage) return false;
    if (c.newcomer) return !standing.heardFrom;
    return standing.stageSince == c.since;
}

// Walks every connection and keeps the first candidates in the order of choice, best last.
// Until the earliest newcomer's grace runs out, any connection outside them is a later choice
// than each of them, or has gone back to idle (counted in m_idleEntries); one
// that has begun a head or let its rate fall below theirs since, or a newcomer faster than them
// by its allowance, is only a little late: it is ranked at the next walk.
void ConnectionAdmission::rankCandidates() {
    using Stage = ClientConnection::Stage;
    using Rank = Candidate::Rank;
    m_ranking.idleEntries = m_idleEntries->load();
    const std::int64_t now = ticksNow();
    const std::int64_t grace =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(m_newcomerGrace).count();
    const auto rate = [now](double bytes, std::int64_t began) {
        return (bytes + kRateAllowanceBytes) / static_cast<double>(std::max(now - began, kShortestRateTicks));
    };
    std::int64_t earliestNewcomer = now;
    std::vector<Candidate>& candidates = m_ranking.best;
    candidates.clear();
    for (const auto& [id, connection] : m_connections) {
        const ClientConnection::Standing& standing = connection->standing();
        if (standing.closing) continue;
        const Stage stage = standing.stage;
        if (stage == Stage::idle) {
            const std::int64_t acceptedAt = standing.acceptedAt;
            if (!standing.heardFrom && acceptedAt > now - grace) {
                earliestNewcomer = std::min(earliestNewcomer, acceptedAt);
                candidates.push_back({id, acceptedAt, rate(0, acceptedAt), stage, Rank::body, true});
            } else {
                const std::int64_t since = standing.stageSince;
                candidates.push_back({id, since, static_cast<double>(since - now), stage, Rank::idle, false});
            }
        } else if (stage == Stage::head || stage == Stage::body) {
            const double bytes = static_cast<double>(standing.requestBytes.load(std::memory_order_relaxed));
            const double key = rate(bytes, standing.requestBegan.load(std::memory_order_relaxed));
            candidates.push_back(
                {id, standing.stageSince, key, stage, stage == Stage::head ? Rank::head : Rank::body, false});
        }
    }
    m_ranking.validUntil = earliestNewcomer + grace;
    const auto later = [](const Candidate& a, const Candidate& b) {
        if (a.rank != b.rank) return a.rank > b.rank;
        return a.key > b.key;
    };
    // The best kCandidatesPerWalk at the end, best last.
    if (candidates.size() > kCandidatesPerWalk) {
        const auto keep = candidates.end() - kCandidatesPerWalk;
        std::nth_element(candidates.begin(), keep, candidates.end(), later);
        candidates.erase(candidates.begin(), keep);
    }
    std::sort(candidates.begin(), candidates.end(), later);
}

}  // namespace velmo::gateway
