#include "providers/transport/TransferLoop.h"

#include "core/text/ASCII.h"
#include "core/text/ByteSize.h"
#include "providers/transport/EventLoop.h"
#include "providers/transport/OffloadPool.h"
#include "providers/transport/SocketWatches.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <future>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

namespace velmo::providers::transport {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr const char* kUserAgent = "VelmoRouter/1.0 (Linux)";
// Idle upstream connections each worker keeps for reuse. libcurl's default sizes its cache at four
// times the transfers running at that moment, so every dip in concurrency closed connections that
// the next burst had to open again (one new connection per six requests at 64 clients).
constexpr long kIdleConnectionsKept = 256;

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURL* easyOf(const Transfer& t) {
    return static_cast<CURL*>(t.easy);
}

bool isSuccess(int status) {
    return status >= 200 && status <= 299;
}

// Why a 2xx head does not announce an event stream that the line reader can read, if it does not:
// its media type must be text/event-stream (parameters allowed) and its body uncompressed (none
// was asked for). An HTML page or a gzip body would otherwise read as a stream without events.
std::optional<std::string> eventStreamRefusal(const HeaderList& headers) {
    const auto type = headerValue(headers, "Content-Type");
    if (!type) return "expected an event stream, got no Content-Type";
    if (!core::text::equalsIgnoringASCIICase(core::text::trimSpacesAndTabs(type->substr(0, type->find(';'))),
                                             "text/event-stream"))
        return "expected an event stream, got Content-Type " + std::string(*type);
    if (const auto encoding = headerValue(headers, "Content-Encoding");
        encoding && !encoding->empty() && !core::text::equalsIgnoringASCIICase(*encoding, "identity"))
        return "expected an uncompressed event stream, got Content-Encoding " + std::string(*encoding);
    return std::nullopt;
}

// libcurl's interest and readiness bits are handed to the socket table as they are.
static_assert(SocketWatches::kRead == CURL_POLL_IN && SocketWatches::kWrite == CURL_POLL_OUT);
static_assert(SocketWatches::kRead == CURL_CSELECT_IN && SocketWatches::kWrite == CURL_CSELECT_OUT &&
              SocketWatches::kError == CURL_CSELECT_ERR);

// Whether a 2xx head that is no event stream announces an uncompressed JSON body: that body may be
// the upstream's error answered with a 2xx status, so it is read (as an error answer is, up to its
// cap) and finish() can tell that error apart from any other body that is not a stream.
bool announcesPlainJSON(const HeaderList& headers) {
    const auto type = headerValue(headers, "Content-Type");
    if (!type) return false;
    const std::string_view media = core::text::trimSpacesAndTabs(type->substr(0, type->find(';')));
    const bool json =
        core::text::equalsIgnoringASCIICase(media, "application/json") ||
        (media.size() > 5 && core::text::equalsIgnoringASCIICase(media.substr(media.size() - 5), "+json"));
    const auto encoding = headerValue(headers, "Content-Encoding");
    return json &&
           (!encoding || encoding->empty() || core::text::equalsIgnoringASCIICase(*encoding, "identity"));
}

// --- libcurl callbacks (on the loop's worker, from inside curl_multi_socket_action) ---

std::size_t takeHeaderLine(Transfer& t, const char* data, std::size_t n) {
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A new response head (an interim 1xx answer is followed by the final one).
        t.response.headers.clear();
        t.response.status = 0;
        const auto sp = line.find(' ');
        if (sp != std::string_view::npos && line.size() >= sp + 4) {
            int code = 0;
            for (std::size_t i = sp + 1; i < sp + 4; ++i) {
                if (line[i] < '0' || line[i] > '9') return n;
                code = code * 10 + (line[i] - '0');
            }
            t.response.status = code;
        }
        return n;
    }
    if (core::text::trimSpacesAndLineEnd(line).empty()) {
        // The end of a head: a streamed request reads its 2xx body only as an event stream.
        if (t.stream && isSuccess(t.response.status)) {
            t.notEventStream = eventStreamRefusal(t.response.headers);
            // Any other body ends the transfer here; finish() reports why.
            if (t.notEventStream && !announcesPlainJSON(t.response.headers)) return 0;
        }
        return n;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0)
        t.response.headers.emplace_back(
            std::string(line.substr(0, colon)),
            std::string(core::text::trimSpacesAndLineEnd(line.substr(colon + 1))));
    return n;
}

// Past this size a whole answer with no announced length takes room for its cap at once.
constexpr std::size_t kGrowInSteps = 1024 * 1024;

// Room for `n` more bytes of a whole answer, up to its cap. With its first bytes an answer takes
// room for the length it announced; one with no length that outgrows kGrowInSteps takes room for
// its cap. Only address space is taken (memory is used as bytes arrive, so a length announced and
// not sent costs nothing), and a large answer is never copied into a buffer twice its size: such a
// copy, with the first touch of every page of the new buffer, would stall for tens of milliseconds
// everything else on the worker that reads the answer (the accepting of connections included).
void makeRoom(Transfer& t, std::size_t n, std::size_t cap) {
    std::string& body = t.response.body;
    if (body.empty()) {
        if (const auto length = headerValue(t.response.headers, "Content-Length")) {
            std::size_t announced = 0;
            const auto [end, ec] =
                std::from_chars(length->data(), length->data() + length->size(), announced);
            if (ec == std::errc() && end == length->data() + length->size())
                body.reserve(std::min(announced, cap));
        }
    }
    const std::size_t needed = body.size() + n;
    if (needed <= body.capacity() || needed <= kGrowInSteps) return;
    try {
        body.reserve(cap);
    } catch (const std::bad_alloc&) {
        // Not that much address space at once (or no cap): the buffer grows step by step after all.
    } catch (const std::length_error&) {
    }
}

// Bytes of a whole answer (a buffered call's, any answer outside 2xx, or the JSON body a streamed
// request got instead of its stream), kept up to its cap.
std::size_t takeAnswerBytes(Transfer& t, const char* data, std::size_t n) {
    const bool success = isSuccess(t.response.status) && !t.notEventStream;
    const std::size_t cap = success ? t.limits.bodyBytes : t.limits.errorBodyBytes;
    if (t.response.body.size() + n > cap) {
        if (t.notEventStream) {
            // Not read in part: the transfer ends, and the head says why it is no stream.
            std::string().swap(t.response.body);
            return 0;
        }
        t.tooLarge = std::string(success ? "an answer" : "an error answer") + " larger than " +
                     core::text::byteSizeText(cap);
        return 0;  // ends the transfer; finish() reports why
    }
    makeRoom(t, n, cap);
    t.response.body.append(data, n);
    return n;
}

// Bytes of a 2xx event stream, read into events for the stream's consumer, with back-pressure.
std::size_t takeStreamBytes(Transfer& t, const char* data, std::size_t n) {
    auto& s = *t.stream;
    {
        std::lock_guard lock(s.mutex);
        if (s.cancelled) return 0;  // aborts the transfer; the cancel command removes it
        if (s.bytes >= s.limit) {
            // Back-pressure: libcurl keeps these bytes and stops reading the connection until resumed.
            s.paused = true;
            t.paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
    }
    std::vector<SSEEvent> events;
    t.reader.feed(std::string_view(data, n), events);
    if (t.reader.overflow()) t.tooLarge = *t.reader.overflow();
    if (!events.empty()) {
        {
            std::lock_guard lock(s.mutex);
            for (auto& e : events) {
                s.bytes += SSEStream::State::cost(e);
                s.events.push_back(std::move(e));
            }
            s.highWater = std::max(s.highWater, s.bytes);
        }
        s.signal->notify();
    }
    return t.tooLarge ? 0 : n;
}

// Runs `take` for libcurl. Nothing may be thrown through libcurl's C frames: an answer, a head or
// events the process cannot hold end the transfer (0 ends it; finish() reports why).
template <typename Take>
std::size_t takeForCurl(void* user, Take take) {
    auto& t = *static_cast<Transfer*>(user);
    t.lastActivity = Clock::now();
    try {
        return take(t);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    t.outOfMemory = true;
    return 0;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    return takeForCurl(user, [&](Transfer& t) { return takeHeaderLine(t, data, size * count); });
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    return takeForCurl(user, [&](Transfer& t) {
        const bool streamed = t.stream && isSuccess(t.response.status) && !t.notEventStream;
        return streamed ? takeStreamBytes(t, data, size * count) : takeAnswerBytes(t, data, size * count);
    });
}

int onProgress(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow) {
    (void)dlTotal;
    (void)ulTotal;
    auto& t = *static_cast<Transfer*>(user);
    if (dlNow != t.lastDown || ulNow != t.lastUp) {
        t.lastDown = dlNow;
        t.lastUp = ulNow;
        t.lastActivity = Clock::now();
    }
    return 0;
}

}  // namespace

struct TransferLoop::Impl : std::enable_shared_from_this<Impl> {
    explicit Impl(asio::io_context& context)
        : io(context), curlTimer(context), idleTimer(context), sockets(context, &Impl::onReady, this) {}
    // A stop posted to a worker that ended before running it (the process is exiting): the loop
    // is released with the worker's queue, and still gives back libcurl's handles and sockets.
    ~Impl() { stop(); }

    asio::io_context& io;
    CURLM* multi = nullptr;
    std::chrono::milliseconds resourceTimeout{};
    asio::steady_timer curlTimer;  // libcurl's next time-out
    asio::steady_timer idleTimer;  // the earliest idle limit of a running exchange
    Clock::time_point idleCheckAt = Clock::time_point::max();
    bool timeoutPosted = false;  // a zero time-out of libcurl's is queued
    bool stopped = false;
    std::atomic<bool> shutDown{false};  // shutdown() was called; later calls return at once
    int insideCurl = 0;                 // libcurl is on the stack: it must not be re-entered

    SocketWatches sockets;  // libcurl's sockets, watched by the worker's reactor
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> active;
    std::vector<CURL*> spareHandles;  // finished easy handles, kept for reuse

    static constexpr std::size_t kSpareHandles = 64;

    bool onOwnerThread() const { return io.get_executor().running_in_this_thread(); }
    // Runs `f` on the worker: at once when already there and libcurl is not on the stack.
    template <typename F>
    void run(F&& f) {
        if (onOwnerThread() && insideCurl == 0) {
            f();
            return;
        }
        // Handlers never run while libcurl is on the stack: the loop's own work is posted too.
        asio::post(io, [self = shared_from_this(), f = std::forward<F>(f)]() mutable { f(); });
    }

    void begin(const std::shared_ptr<Transfer>& t);
    void failLater(CURL* easy, std::string reason);
    void finish(const std::shared_ptr<Transfer>& t, CURLcode code);
    void discard(Transfer& t);
    void act(curl_socket_t fd, int flags);
    void collect();
    void scheduleIdleCheck(Clock::time_point deadline);
    void checkIdle();
    void stop();
    static void deliver(Transfer& t, std::optional<ProviderError> error);

    // libcurl's callbacks into the loop.
    static int onSocket(CURL* easy, curl_socket_t fd, int what, void* user, void* socketData);
    static int onTimer(CURLM* multi, long timeoutMs, void* user);
    static curl_socket_t onOpenSocket(void* user, curlsocktype purpose, curl_sockaddr* address);
    static int onCloseSocket(void* user, curl_socket_t fd);
    static void onReady(void* user, int fd, int events);
};

TransferLoop::TransferLoop(asio::io_context& context, std::chrono::milliseconds resourceTimeout)
    : m_impl(std::make_shared<Impl>(context)) {
    globalInit();
    m_impl->resourceTimeout = resourceTimeout;
    m_impl->multi = curl_multi_init();
    if (!m_impl->multi) throw std::bad_alloc();  // libcurl fails here only when out of memory
    curl_multi_setopt(m_impl->multi, CURLMOPT_SOCKETFUNCTION, &Impl::onSocket);
    curl_multi_setopt(m_impl->multi, CURLMOPT_SOCKETDATA, m_impl.get());
    curl_multi_setopt(m_impl->multi, CURLMOPT_TIMERFUNCTION, &Impl::onTimer);
    curl_multi_setopt(m_impl->multi, CURLMOPT_TIMERDATA, m_impl.get());
    curl_multi_setopt(m_impl->multi, CURLMOPT_MAXCONNECTS, kIdleConnectionsKept);
}

TransferLoop::~TransferLoop() {
    shutdown();
}

void TransferLoop::shutdown() {
    Impl& impl = *m_impl;
    if (impl.shutDown.exchange(true)) return;
    if (impl.onOwnerThread() || impl.io.stopped()) {
        // On the worker, or the worker has stopped for good (process exit): nobody else touches
        // the loop any more.
        impl.stop();
        return;
    }
    auto post = [self = m_impl](std::promise<void>* done) {
        asio::post(self->io, [self, done] {
            self->stop();
            if (done) done->set_value();
        });
    };
    if (providers::EventLoop::currentWorker() != providers::EventLoop::npos) {
        // Another worker never waits for this one (they could be waiting for each other); the
        // posted stop keeps the loop alive until it has run.
        post(nullptr);
        return;
    }
    std::promise<void> done;
    post(&done);
    done.get_future().wait();
}

void TransferLoop::start(std::shared_ptr<Transfer> t) {
    m_impl->run([impl = m_impl.get(), t = std::move(t)] {
        if (impl->stopped)
            Impl::deliver(*t, ProviderError::cancelled());
        else
            impl->begin(t);
    });
}

void TransferLoop::cancel(const std::shared_ptr<Transfer>& t) {
    m_impl->run([impl = m_impl.get(), t] {
        if (t->easy && impl->active.count(easyOf(*t))) impl->discard(*t);
    });
}

void TransferLoop::resume(const std::shared_ptr<Transfer>& t) {
    m_impl->run([impl = m_impl.get(), t] {
        if (!t->easy || !impl->active.count(easyOf(*t)) || !t->paused) return;
        t->paused = false;
        t->lastActivity = Clock::now();
        impl->scheduleIdleCheck(t->lastActivity + t->request->timeout);
        ++impl->insideCurl;
        curl_easy_pause(easyOf(*t), CURLPAUSE_CONT);  // may hand over the bytes it held at once
        --impl->insideCurl;
        impl->collect();
    });
}

// --- libcurl's view of sockets and time ---

// libcurl announces only some of its sockets through the open and close callbacks: what a number
// reported here names, and whether the watch kept under it still fits, is the socket table's to
// decide (SocketWatches.h).
int TransferLoop::Impl::onSocket(CURL* easy, curl_socket_t fd, int what, void* user, void*) {
    auto& impl = *static_cast<Impl*>(user);
    if (what == CURL_POLL_REMOVE) {
        impl.sockets.removed(fd);
        return 0;
    }
    if (const auto refused = impl.sockets.watch(fd, what)) {
        // The reactor cannot take it (out of memory or watch slots): only the exchange on this
        // socket fails, once libcurl has returned. A -1 here would abort every transfer.
        impl.failLater(easy, refused.message());
    }
    return 0;
}

curl_socket_t TransferLoop::Impl::onOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0) return CURL_SOCKET_BAD;
    static_cast<Impl*>(user)->sockets.opened(fd);
    return fd;
}

int TransferLoop::Impl::onCloseSocket(void* user, curl_socket_t fd) {
    // The socket leaves the reactor before its number can be reused by anything else.
    static_cast<Impl*>(user)->sockets.closed(fd);
    return ::close(fd);
}

void TransferLoop::Impl::onReady(void* user, int fd, int events) {
    auto& impl = *static_cast<Impl*>(user);
    if (!impl.stopped) impl.act(fd, events);
}

int TransferLoop::Impl::onTimer(CURLM*, long timeoutMs, void* user) {
    auto& impl = *static_cast<Impl*>(user);
    if (impl.stopped) return 0;  // libcurl is being closed: nothing more is scheduled
    if (timeoutMs < 0) {
        impl.curlTimer.cancel();
        return 0;
    }
    if (timeoutMs == 0) {
        // Due now: run it as soon as libcurl has returned, without a trip through the timer queue.
        impl.curlTimer.cancel();
        if (!impl.timeoutPosted) {
            impl.timeoutPosted = true;
            asio::post(impl.io, [self = impl.shared_from_this()] {
                self->timeoutPosted = false;
                if (!self->stopped) self->act(CURL_SOCKET_TIMEOUT, 0);
            });
        }
        return 0;
    }
    impl.curlTimer.expires_after(std::chrono::milliseconds(timeoutMs));
    impl.curlTimer.async_wait([self = impl.shared_from_this()](boost::system::error_code ec) {
        if (!ec && !self->stopped) self->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
}

void TransferLoop::Impl::act(curl_socket_t fd, int flags) {
    int running = 0;
    ++insideCurl;
    curl_multi_socket_action(multi, fd, flags, &running);
    --insideCurl;
    collect();
}

// Finishes every exchange libcurl reports done.
void TransferLoop::Impl::collect() {
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        const CURLcode code = m->data.result;
        auto it = active.find(m->easy_handle);
        if (it == active.end()) continue;
        finish(std::shared_ptr<Transfer>(it->second), code);
    }
}

// Idle limits: the longest wait for more data, not counted while paused by us. A deadline only
// moves later as data comes, so the check runs at the earliest deadline known and looks again.
void TransferLoop::Impl::scheduleIdleCheck(Clock::time_point deadline) {
    if (deadline >= idleCheckAt) return;
    idleCheckAt = deadline;
    idleTimer.expires_at(deadline);
    idleTimer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (!ec && !self->stopped) self->checkIdle();
    });
}

void TransferLoop::Impl::checkIdle() {
    idleCheckAt = Clock::time_point::max();
    const auto now = Clock::now();
    auto next = Clock::time_point::max();
    std::vector<std::shared_ptr<Transfer>> expired;
    for (auto& [easy, t] : active) {
        if (t->paused) continue;
        const auto deadline = t->lastActivity + t->request->timeout;
        if (deadline <= now)
            expired.push_back(t);
        else
            next = std::min(next, deadline);
    }
    for (auto& t : expired) {
        t->idleTimedOut = true;
        finish(t, CURLE_OPERATION_TIMEDOUT);
    }
    if (next != Clock::time_point::max()) scheduleIdleCheck(next);
}

void TransferLoop::Impl::failLater(CURL* easy, std::string reason) {
    auto it = active.find(easy);
    if (it == active.end()) return;
    asio::post(io, [self = shared_from_this(), weak = std::weak_ptr<Transfer>(it->second),
                    reason = std::move(reason)] {
        auto t = weak.lock();
        if (!t || !t->easy || self->stopped) return;
        self->discard(*t);
        deliver(*t,
                ProviderError::networkError({false, "could not watch the upstream connection: " + reason}));
    });
}

void TransferLoop::Impl::begin(const std::shared_ptr<Transfer>& tp) {
    Transfer& t = *tp;
    if (t.stream) {
        std::lock_guard lock(t.stream->mutex);
        if (t.stream->cancelled) return;  // dropped before it started
    }
    CURL* e = nullptr;
    if (!spareHandles.empty()) {
        e = spareHandles.back();
        spareHandles.pop_back();
    } else {
        e = curl_easy_init();
    }
    if (!e) {
        deliver(t, ProviderError::networkError({false, "could not create an upstream transfer"}));
        return;
    }
    const UpstreamRequest& r = *t.request;
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorBuffer);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(resourceTimeout.count()));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &onOpenSocket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &onCloseSocket);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, this);

    if (r.method == "GET") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
        if (r.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
    }

    // Only the caller's headers go out: libcurl's own "Accept: */*", "Expect: 100-continue" and
    // form Content-Type are switched off unless the caller set them.
    curl_slist* list = nullptr;
    auto append = [&list](const std::string& line) {
        if (curl_slist* next = curl_slist_append(list, line.c_str())) list = next;
    };
    for (const auto& [name, value] : r.headers) append(value.empty() ? name + ";" : name + ": " + value);
    if (!hasHeader(r.headers, "Accept")) append("Accept:");
    if (!hasHeader(r.headers, "Expect")) append("Expect:");
    if (!hasHeader(r.headers, "Content-Type")) append("Content-Type:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);
    if (!hasHeader(r.headers, "User-Agent")) curl_easy_setopt(e, CURLOPT_USERAGENT, kUserAgent);

    t.easy = e;
    t.headerList = list;
    t.lastActivity = Clock::now();
    ++insideCurl;
    const CURLMcode added = curl_multi_add_handle(multi, e);
    --insideCurl;
    if (added != CURLM_OK) {
        curl_slist_free_all(list);
        curl_easy_cleanup(e);
        t.easy = nullptr;
        t.headerList = nullptr;
        deliver(t, ProviderError::networkError({false, "could not start the upstream transfer"}));
        return;
    }
    active.emplace(e, tp);
    scheduleIdleCheck(t.lastActivity + r.timeout);
    // Drive it now: on a reused connection the request is written before this returns.
    act(CURL_SOCKET_TIMEOUT, 0);
}

void TransferLoop::Impl::discard(Transfer& t) {
    CURL* e = easyOf(t);
    if (!e) return;
    ++insideCurl;
    curl_multi_remove_handle(multi, e);
    --insideCurl;
    curl_slist_free_all(static_cast<curl_slist*>(t.headerList));
    t.easy = nullptr;
    t.headerList = nullptr;
    active.erase(e);
    if (spareHandles.size() < kSpareHandles && !stopped) {
        curl_easy_reset(e);
        spareHandles.push_back(e);
    } else {
        curl_easy_cleanup(e);
    }
}

void TransferLoop::Impl::stop() {
    if (stopped) return;
    stopped = true;
    // Every exchange ends as cancelled, nothing is left waiting.
    while (!active.empty()) {
        auto t = active.begin()->second;
        discard(*t);
        deliver(*t, ProviderError::cancelled());
    }
    for (CURL* e : spareHandles) curl_easy_cleanup(e);
    spareHandles.clear();
    ++insideCurl;
    curl_multi_cleanup(multi);  // closes the pooled connections through the callbacks above
    --insideCurl;
    multi = nullptr;
    sockets.clear();
    curlTimer.cancel();
    idleTimer.cancel();
}

void TransferLoop::Impl::finish(const std::shared_ptr<Transfer>& tp, CURLcode code) {
    Transfer& t = *tp;
    std::optional<ProviderError> error;
    if (t.notEventStream) {
        // Whatever ended it, the JSON body in place of the stream is read for the upstream's
        // error where the stream is handed its outcome (deliver()).
    } else if (t.tooLarge) {
        error = ProviderError::invalidResponse(t.provider, *t.tooLarge);
    } else if (t.outOfMemory) {
        error = ProviderError::invalidResponse(t.provider, "an answer too large to hold in memory");
    } else if (t.idleTimedOut || code == CURLE_OPERATION_TIMEDOUT) {
        error = ProviderError::networkError({true, "The request timed out."});
    } else if (code == CURLE_UNSUPPORTED_PROTOCOL) {
        error = ProviderError::invalidResponse(t.provider, "not an HTTP response");
    } else if (code != CURLE_OK) {
        error = ProviderError::networkError(
            {false, t.errorBuffer[0] ? std::string(t.errorBuffer) : std::string(curl_easy_strerror(code))});
    } else if (t.response.status < 100) {
        error = ProviderError::invalidResponse(t.provider, "not an HTTP response");
    }
    discard(t);
    deliver(t, std::move(error));
}

void TransferLoop::Impl::deliver(Transfer& t, std::optional<ProviderError> error) {
    if (t.buffered) {
        auto& sink = *t.buffered;
        {
            std::lock_guard lock(sink.mutex);
            if (error)
                sink.outcome.emplace(std::move(*error));
            else
                sink.outcome.emplace(std::move(t.response));
        }
        sink.signal->notify();
        return;
    }
    auto& s = *t.stream;
    std::vector<SSEEvent> tail;
    std::optional<SSEStream::KeptAnswer> unread;
    if (!error) {
        if (isSuccess(t.response.status) && !t.notEventStream) {
            t.reader.finish(tail);  // the unfinished last line and the closing blank line
        } else {
            // The answer in place of the stream, read for the upstream's error: here when that is
            // quick, else by the stream's consumer off the workers, as large answers are read.
            SSEStream::KeptAnswer kept{t.response.status, t.provider, t.notEventStream,
                                       std::move(t.response.body)};
            if (kept.body.size() <= OffloadPool::kInlineParseBytes)
                error = kept.error();
            else
                unread = std::move(kept);
        }
    }
    {
        std::lock_guard lock(s.mutex);
        if (s.cancelled) return;
        for (auto& e : tail) {
            s.bytes += SSEStream::State::cost(e);
            s.events.push_back(std::move(e));
        }
        s.highWater = std::max(s.highWater, s.bytes);
        if (error)
            s.error = std::move(error);
        else if (unread)
            s.unread = std::move(unread);
        else
            s.ended = true;
    }
    s.signal->notify();
}

}  // namespace velmo::providers::transport
