#pragma once

#include <boost/system/error_code.hpp>

#include <memory>
#include <unordered_map>

namespace boost::asio {
class io_context;
}

namespace velmo::providers::transport {

// The sockets a transfer engine (libcurl) asks an event loop to watch, by descriptor number, each
// registered with the loop's reactor without being owned: the engine opens and closes them.
//
// A number names a socket only until that socket is closed, and the engine does not announce every
// socket: it may close one without passing through `closed` (a transfer removed while it still
// connects) and make one without passing through `opened` (the threaded resolver's socket pair). A
// number can therefore come back naming another socket while a watch made for the one that is gone
// is still kept under it, its waits armed on that gone socket: they would never wake, and while
// they are pending the new socket would never be watched. So every watch keeps the identity of its
// socket (device and inode, read once per report, not per event), and a number that comes back
// naming another socket drops the old watch before anything else is decided for it: through
// `opened` (always a fresh socket) and through `watch`. The dropped watch's pending waits end as
// aborted and do nothing; its registration is given up without closing the number, which belongs
// to the new socket.
//
// A connection socket (announced by `opened`) that the engine stops watching stays registered
// while it idles in the engine's pool, so reusing it costs no registration; any other socket leaves
// at once, since it is closed unannounced.
//
// Everything runs on the io_context's one thread.
class SocketWatches {
public:
    // Interest and readiness bits (the same values as libcurl's CURL_POLL_* and CURL_CSELECT_*).
    static constexpr int kRead = 1;
    static constexpr int kWrite = 2;
    static constexpr int kError = 4;  // readiness only: the wait itself failed

    // Called when a watched socket is ready (kRead or kWrite) or its wait failed (kError). It may
    // change the table (watch, remove, close) but must not destroy it. A wait is armed again
    // afterwards for as long as the socket's watch still wants it.
    using Ready = void (*)(void* owner, int fd, int events);

    SocketWatches(boost::asio::io_context& io, Ready ready, void* owner);
    ~SocketWatches();  // gives every registration up, closing nothing
    SocketWatches(const SocketWatches&) = delete;
    SocketWatches& operator=(const SocketWatches&) = delete;

    // A connection socket has just been made under `fd`.
    void opened(int fd);
    // Watch `fd` for `wanted` (kRead and/or kWrite; 0 keeps it registered with no wait wanted). An
    // error when the reactor refuses the socket (out of memory or of watch slots): nothing is kept.
    [[nodiscard]] boost::system::error_code watch(int fd, int wanted);
    // The engine no longer watches `fd`.
    void removed(int fd);
    // `fd` is about to be closed by its owner.
    void closed(int fd);
    // Gives every registration up.
    void clear();

    // Whether a socket is registered with the reactor under `fd`.
    bool registered(int fd) const;

private:
    struct Watch;
    void arm(const std::shared_ptr<Watch>& w);
    void forget(int fd);

    boost::asio::io_context& m_io;
    Ready m_ready;
    void* m_owner;
    // Wait handlers hold weak references: a wait completing after its watch was dropped does nothing.
    std::unordered_map<int, std::shared_ptr<Watch>> m_watches;
};

}  // namespace velmo::providers::transport
