#include "providers/transport/TransferLoop.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace velmo::providers::transport {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr const char* kUserAgent = "VelmoRouter/1.0 (Linux)";

bool isTokenChar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isToken(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return isTokenChar(static_cast<unsigned char>(c)); });
}

bool hasControlByte(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c < 0x20 || c == 0x7F;
    });
}

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

bool hasHeader(const HeaderList& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return equalsIgnoringCase(h.first, name); });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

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

// --- libcurl callbacks (transfer thread) ---

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t.lastActivity = Clock::now();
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
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0)
        t.response.headers.emplace_back(std::string(line.substr(0, colon)),
                                        std::string(trim(line.substr(colon + 1))));
    return n;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t.lastActivity = Clock::now();
    if (!t.stream || !isSuccess(t.response.status)) {
        t.response.body.append(data, n);
        return n;
    }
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
    return n;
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

std::optional<ProviderError> refuseUnsafe(const UpstreamRequest& request, ProviderID provider) {
    const auto badURL = [] { return ProviderError::networkError({false, "the upstream URL is not valid"}); };
    if (request.url.empty() || std::any_of(request.url.begin(), request.url.end(), [](char ch) {
            const auto c = static_cast<unsigned char>(ch);
            return c <= 0x20 || c == 0x7F;
        }))
        return badURL();
    if (!isToken(request.method))
        return ProviderError::networkError({false, "the request method is not valid"});
    for (const auto& [name, value] : request.headers) {
        // Header values other than fixed texts are provider keys: a key that would split or end the
        // header line is refused before anything is sent, so the remedy is a new key.
        if (!isToken(name) || hasControlByte(value)) return ProviderError::invalidAPIKey(provider);
    }
    return std::nullopt;
}

struct TransferLoop::Impl {
    struct Command {
        enum class Kind { start, cancel, resume } kind;
        std::shared_ptr<Transfer> transfer;
    };

    CURLM* multi = nullptr;
    std::chrono::milliseconds resourceTimeout;
    std::thread thread;

    std::mutex mutex;  // guards commands and stopping
    std::vector<Command> commands;
    bool stopping = false;
    bool joined = false;

    std::unordered_map<CURL*, std::shared_ptr<Transfer>> active;  // transfer thread only

    void post(Command c);
    void run();
    void begin(const std::shared_ptr<Transfer>& t);
    void finish(const std::shared_ptr<Transfer>& t, CURLcode code);
    void discard(Transfer& t);
    static void deliver(Transfer& t, std::optional<ProviderError> error);
};

TransferLoop::TransferLoop(std::chrono::milliseconds resourceTimeout) : m_impl(std::make_unique<Impl>()) {
    globalInit();
    m_impl->resourceTimeout = resourceTimeout;
    m_impl->multi = curl_multi_init();
    if (!m_impl->multi) throw std::bad_alloc();  // libcurl fails here only when out of memory
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->run(); });
}

TransferLoop::~TransferLoop() {
    shutdown();
    curl_multi_cleanup(m_impl->multi);
}

void TransferLoop::shutdown() {
    {
        std::lock_guard lock(m_impl->mutex);
        if (m_impl->joined) return;
        m_impl->stopping = true;
        m_impl->joined = true;
    }
    curl_multi_wakeup(m_impl->multi);
    m_impl->thread.join();
}

void TransferLoop::Impl::post(Command c) {
    {
        std::lock_guard lock(mutex);
        if (stopping) {
            if (c.kind == Command::Kind::start) deliver(*c.transfer, ProviderError::cancelled());
            return;
        }
        commands.push_back(std::move(c));
    }
    curl_multi_wakeup(multi);
}

void TransferLoop::start(std::shared_ptr<Transfer> t) {
    m_impl->post({Impl::Command::Kind::start, std::move(t)});
}
void TransferLoop::cancel(const std::shared_ptr<Transfer>& t) {
    m_impl->post({Impl::Command::Kind::cancel, t});
}
void TransferLoop::resume(const std::shared_ptr<Transfer>& t) {
    m_impl->post({Impl::Command::Kind::resume, t});
}

void TransferLoop::Impl::run() {
    for (;;) {
        std::vector<Command> batch;
        {
            std::lock_guard lock(mutex);
            if (stopping) break;
            batch.swap(commands);
        }
        for (auto& c : batch) {
            Transfer& t = *c.transfer;
            switch (c.kind) {
                case Command::Kind::start:
                    begin(c.transfer);
                    break;
                case Command::Kind::cancel:
                    if (t.easy && active.count(easyOf(t))) discard(t);
                    break;
                case Command::Kind::resume:
                    if (t.easy && active.count(easyOf(t)) && t.paused) {
                        t.paused = false;
                        t.lastActivity = Clock::now();
                        curl_easy_pause(easyOf(t), CURLPAUSE_CONT);
                    }
                    break;
            }
        }

        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
            if (m->msg != CURLMSG_DONE) continue;
            const CURLcode code = m->data.result;
            auto it = active.find(m->easy_handle);
            if (it == active.end()) continue;
            finish(std::shared_ptr<Transfer>(it->second), code);
        }

        // Idle time-outs: the longest wait for more data, not counted while paused by us.
        const auto now = Clock::now();
        auto wait = std::chrono::milliseconds(1000);
        std::vector<std::shared_ptr<Transfer>> expired;
        for (auto& [easy, t] : active) {
            if (t->paused) continue;
            const auto deadline = t->lastActivity + t->request.timeout;
            if (deadline <= now)
                expired.push_back(t);
            else
                wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
        }
        for (auto& t : expired) {
            t->idleTimedOut = true;
            finish(t, CURLE_OPERATION_TIMEDOUT);
        }
        if (!expired.empty()) wait = 0ms;
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }

    // Shutting down: every exchange ends as cancelled, nothing is left waiting.
    std::vector<Command> batch;
    {
        std::lock_guard lock(mutex);
        batch.swap(commands);
    }
    for (auto& c : batch)
        if (c.kind == Command::Kind::start) deliver(*c.transfer, ProviderError::cancelled());
    while (!active.empty()) {
        auto t = active.begin()->second;
        discard(*t);
        deliver(*t, ProviderError::cancelled());
    }
}

void TransferLoop::Impl::begin(const std::shared_ptr<Transfer>& tp) {
    Transfer& t = *tp;
    if (t.stream) {
        std::lock_guard lock(t.stream->mutex);
        if (t.stream->cancelled) return;  // dropped before it started
    }
    CURL* e = curl_easy_init();
    if (!e) {
        deliver(t, ProviderError::networkError({false, "could not create an upstream transfer"}));
        return;
    }
    const UpstreamRequest& r = t.request;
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
    if (curl_multi_add_handle(multi, e) != CURLM_OK) {
        curl_slist_free_all(list);
        curl_easy_cleanup(e);
        t.easy = nullptr;
        t.headerList = nullptr;
        deliver(t, ProviderError::networkError({false, "could not start the upstream transfer"}));
        return;
    }
    active.emplace(e, tp);
}

void TransferLoop::Impl::discard(Transfer& t) {
    CURL* e = easyOf(t);
    if (!e) return;
    curl_multi_remove_handle(multi, e);
    curl_easy_cleanup(e);
    curl_slist_free_all(static_cast<curl_slist*>(t.headerList));
    t.easy = nullptr;
    t.headerList = nullptr;
    active.erase(e);
}

void TransferLoop::Impl::finish(const std::shared_ptr<Transfer>& tp, CURLcode code) {
    Transfer& t = *tp;
    std::optional<ProviderError> error;
    if (t.idleTimedOut || code == CURLE_OPERATION_TIMEDOUT) {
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
    if (!error) {
        if (isSuccess(t.response.status))
            t.reader.finish(tail);  // the unfinished last line and the closing blank line
        else
            error = ProviderError::from(t.response.status, t.response.body, t.provider);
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
        else
            s.ended = true;
    }
    s.signal->notify();
}

}  // namespace velmo::providers::transport
