#include "providers/transport/SocketWatches.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <sys/stat.h>

#include <optional>

namespace velmo::providers::transport {

namespace asio = boost::asio;

namespace {

// Which socket a descriptor number names at this moment: numbers are reused as soon as they are
// free, the identity of an open socket is not. None for a number that names nothing.
struct SocketIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const SocketIdentity&) const = default;
};

std::optional<SocketIdentity> identityOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return SocketIdentity{st.st_dev, st.st_ino};
}

}  // namespace

struct SocketWatches::Watch {
    Watch(asio::io_context& io, int number, SocketIdentity of, bool isConnection)
        : descriptor(io), fd(number), identity(of), connection(isConnection) {}
    asio::posix::stream_descriptor descriptor;  // never owns the socket; open once registered
    int fd;
    SocketIdentity identity;                // of the socket the watch was made for
    bool connection;                        // announced by opened()
    int wanted = 0;                         // kRead / kWrite
    bool reading = false, writing = false;  // a wait of that kind is pending
};

SocketWatches::SocketWatches(asio::io_context& io, Ready ready, void* owner)
    : m_io(io), m_ready(ready), m_owner(owner) {}

SocketWatches::~SocketWatches() {
    clear();
}

void SocketWatches::opened(int fd) {
    // A fresh socket: whatever was kept under its number belonged to one that is gone.
    forget(fd);
    m_watches.emplace(fd, std::make_shared<Watch>(m_io, fd, identityOf(fd).value_or(SocketIdentity{}), true));
}

boost::system::error_code SocketWatches::watch(int fd, int wanted) {
    const std::optional<SocketIdentity> identity = identityOf(fd);
    auto it = m_watches.find(fd);
    if (it != m_watches.end() && it->second->identity != identity) {
        forget(fd);
        it = m_watches.end();
    }
    if (it == m_watches.end())
        it = m_watches
                 .emplace(fd, std::make_shared<Watch>(m_io, fd, identity.value_or(SocketIdentity{}), false))
                 .first;
    Watch& w = *it->second;
    if (!w.descriptor.is_open()) {
        boost::system::error_code ec;
        w.descriptor.assign(fd, ec);
        if (ec) {
            // A connection keeps its identity for the next try; nothing else is kept.
            if (!w.connection) m_watches.erase(it);
            return ec;
        }
    }
    w.wanted = wanted;
    arm(it->second);
    return {};
}

void SocketWatches::removed(int fd) {
    auto it = m_watches.find(fd);
    if (it == m_watches.end()) return;
    if (it->second->connection)
        it->second->wanted = 0;  // idle in the pool: stays registered, no wait armed again
    else
        forget(fd);
}

void SocketWatches::closed(int fd) {
    forget(fd);
}

void SocketWatches::clear() {
    while (!m_watches.empty()) forget(m_watches.begin()->first);
}

bool SocketWatches::registered(int fd) const {
    const auto it = m_watches.find(fd);
    return it != m_watches.end() && it->second->descriptor.is_open();
}

void SocketWatches::arm(const std::shared_ptr<Watch>& w) {
    using Wait = asio::posix::descriptor_base::wait_type;
    const auto start = [this, &w](Wait type, bool& pending, int bit) {
        if (!(w->wanted & bit) || pending) return;
        pending = true;
        w->descriptor.async_wait(
            type, [this, weak = std::weak_ptr<Watch>(w), bit](boost::system::error_code ec) {
                auto watched = weak.lock();
                if (!watched) return;  // dropped meanwhile
                (bit == kRead ? watched->reading : watched->writing) = false;
                const int fd = watched->fd;
                m_ready(m_owner, fd, ec ? kError : bit);
                // The engine only reports changes of interest: a socket still wanted is watched again,
                // unless its watch was dropped meanwhile (its number may already name a new socket).
                if (auto it = m_watches.find(fd); it != m_watches.end() && it->second == watched)
                    arm(watched);
            });
    };
    start(Wait::wait_read, w->reading, kRead);
    start(Wait::wait_write, w->writing, kWrite);
}

void SocketWatches::forget(int fd) {
    auto it = m_watches.find(fd);
    if (it == m_watches.end()) return;
    auto w = std::move(it->second);
    m_watches.erase(it);
    w->wanted = 0;
    boost::system::error_code ignored;
    w->descriptor.cancel(ignored);
    w->descriptor.release();  // the number is not closed: it is the engine's (or already a new socket's)
}

}  // namespace velmo::providers::transport
