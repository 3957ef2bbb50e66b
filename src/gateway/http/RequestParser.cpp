#include "gateway/http/RequestParser.h"

#include "core/text/ASCII.h"

#include <llhttp.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace velmo::gateway {

namespace {
// Separators and line end counted with each trailer field (": " and CRLF).
constexpr std::size_t kFieldOverhead = 4;
}  // namespace

struct RequestParser::Impl {
    llhttp_t parser{};

    // Absolute stream offset of the current `feed` input, to measure the head across reads.
    const char* feedStart = nullptr;
    std::uint64_t feedBase = 0;
    std::optional<std::uint64_t> headStart;
    std::size_t headBytes = 0;  // the head's bytes from its start to the end of its last span
    std::size_t trailerBytes = 0;

    bool inMessage = false;      // a request has begun and has not ended
    bool inHead = false;         // still reading the request line and header fields
    bool complete = false;       // a whole request waits to be taken
    bool paused = false;         // llhttp stopped at the end of a request
    bool fieldOpen = false;      // the last header-field span may continue in the next one
    std::size_t fieldBytes = 0;  // length of the header name being read
    bool valueOpen = false;      // a span of the current field value has been read
    std::uint64_t valueEnd = 0;  // stream offset just past that span
    bool malformed = false;      // a defect llhttp lets through (see the callbacks)
    bool tooLarge = false;
    bool discarding = false;  // the body is read and dropped
    bool stopAfterHeads = false;
    bool headPaused = false;  // llhttp stopped after the head of a request with a body
    std::optional<std::uint64_t> announced;
    bool headTooLarge = false;
    bool keepAlive = false;
    bool upgrade = false;
    std::optional<Status> failure;

    RouteRequest request;
    HTTPVersion version;

    static Impl& of(llhttp_t* p) { return *static_cast<Impl*>(p->data); }

    std::uint64_t offsetOf(const char* at) const {
        return feedBase + static_cast<std::uint64_t>(at - feedStart);
    }

    // Counts a span of the head (or of the trailers) against kMaxHeadBytes.
    int account(const char* at, std::size_t length) {
        if (!inHead) {
            trailerBytes += length;
            return trailerBytes > kMaxHeadBytes ? tooBigHead() : 0;
        }
        if (!headStart) headStart = offsetOf(at);
        const std::uint64_t size = offsetOf(at + length) - *headStart;
        if (size > kMaxHeadBytes) return tooBigHead();
        headBytes = static_cast<std::size_t>(size);
        return 0;
    }

    int malformedRequest() {
        malformed = true;
        return HPE_USER;
    }

    // The fields whose meaning would depend on which copy a peer reads: who the request is for,
    // where it comes from, and whose credentials it carries.
    bool hasRepeatedSingleField() const {
        static constexpr std::string_view kSingle[] = {"Host", "Origin", "Authorization"};
        for (const std::string_view name : kSingle) {
            int seen = 0;
            for (const auto& field : request.headers)
                if (core::text::equalsIgnoringASCIICase(field.first, name) && ++seen > 1) return true;
        }
        return false;
    }

    int tooBigHead() {
        headTooLarge = true;
        return HPE_USER;
    }

    static int onMessageBegin(llhttp_t* p) {
        Impl& s = of(p);
        s.request = RouteRequest{};
        s.version = HTTPVersion{};
        s.inMessage = true;
        s.inHead = true;
        s.complete = false;
        s.fieldOpen = false;
        s.fieldBytes = 0;
        s.valueOpen = false;
        s.tooLarge = false;
        s.discarding = false;
        s.headPaused = false;
        s.announced.reset();
        s.keepAlive = false;
        s.upgrade = false;
        s.headStart.reset();
        s.headBytes = 0;
        s.trailerBytes = 0;
        return 0;
    }

    static int onMethod(llhttp_t* p, const char* at, std::size_t length) { return of(p).account(at, length); }
    static int onVersion(llhttp_t* p, const char* at, std::size_t length) {
        return of(p).account(at, length);
    }

    static int onURL(llhttp_t* p, const char* at, std::size_t length) {
        Impl& s = of(p);
        if (const int rc = s.account(at, length)) return rc;
        s.request.uri.append(at, length);
        return 0;
    }

    static int onHeaderField(llhttp_t* p, const char* at, std::size_t length) {
        Impl& s = of(p);
        s.fieldBytes += length;
        if (!s.inHead) {  // a trailer field: measured, not kept
            if (!s.fieldOpen) s.trailerBytes += kFieldOverhead;
            s.fieldOpen = true;
            return s.account(at, length);
        }
        if (const int rc = s.account(at, length)) return rc;
        if (!s.fieldOpen) s.request.headers.emplace_back();
        s.fieldOpen = true;
        s.request.headers.back().first.append(at, length);
        return 0;
    }

    static int onHeaderFieldComplete(llhttp_t* p) {
        Impl& s = of(p);
        s.fieldOpen = false;
        s.valueOpen = false;
        // A field name is a token of at least one character; llhttp accepts ": value".
        if (s.fieldBytes == 0) return s.malformedRequest();
        s.fieldBytes = 0;
        return 0;
    }

    static int onHeaderValue(llhttp_t* p, const char* at, std::size_t length) {
        Impl& s = of(p);
        if (const int rc = s.account(at, length)) return rc;
        // llhttp reports a value continued on the next line (obs-fold: a line that starts with a
        // space or tab) as a second span after a gap; a value split over two reads has no gap.
        // Such folding is obsolete and may hide a header from a peer that reads it differently.
        if (s.valueOpen && s.offsetOf(at) != s.valueEnd) return s.malformedRequest();
        s.valueOpen = true;
        s.valueEnd = s.offsetOf(at + length);
        if (s.inHead && !s.request.headers.empty()) s.request.headers.back().second.append(at, length);
        return 0;
    }

    // Whitespace around a field value is not part of it; llhttp drops only the leading part.
    static int onHeaderValueComplete(llhttp_t* p) {
        Impl& s = of(p);
        s.valueOpen = false;
        if (s.inHead && !s.request.headers.empty()) {
            std::string& v = s.request.headers.back().second;
            while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
        }
        return 0;
    }

    static int onHeadersComplete(llhttp_t* p) {
        Impl& s = of(p);
        s.inHead = false;
        s.fieldOpen = false;
        s.version = HTTPVersion{llhttp_get_http_major(p), llhttp_get_http_minor(p)};
        // HTTP/1.0 and HTTP/1.1 only: a request line without a version (HTTP/0.9) or with any
        // other version is not a request this server can answer in kind.
        const bool knownVersion =
            llhttp_get_http_major(p) == 1 && (llhttp_get_http_minor(p) == 0 || llhttp_get_http_minor(p) == 1);
        if (!knownVersion || s.hasRepeatedSingleField()) return s.malformedRequest();
        s.request.method =
            HTTPMethod::fromText(llhttp_method_name(static_cast<llhttp_method_t>(llhttp_get_method(p))));
        const auto flags = p->flags;
        s.keepAlive = s.version.isAtLeast11() ? (flags & F_CONNECTION_CLOSE) == 0
                                              : (flags & F_CONNECTION_KEEP_ALIVE) != 0;
        s.upgrade = llhttp_get_upgrade(p) != 0;
        if (flags & F_CONTENT_LENGTH) s.announced = p->content_length;
        // A body follows: stop here so that the server can look at the head before any of it is
        // kept (credentials, the body budget, "Expect: 100-continue").
        const bool hasBody =
            (flags & F_CHUNKED) != 0 || ((flags & F_CONTENT_LENGTH) && p->content_length > 0);
        if (hasBody && s.stopAfterHeads && !s.upgrade) {
            s.headPaused = true;
            return HPE_PAUSED;
        }
        return 0;
    }

    static int onBody(llhttp_t* p, const char* at, std::size_t length) {
        Impl& s = of(p);
        if (s.tooLarge || s.discarding) return 0;
        if (s.request.body.size() + length > kMaxBodyBytes) {
            // The rest of the body is read and dropped; nothing of it is kept.
            s.tooLarge = true;
            std::string().swap(s.request.body);
            return 0;
        }
        if (s.request.body.empty() && s.announced) {
            // Room for the announced length with the first byte of the body, not with its
            // announcement. Only address space is taken: memory is used as the bytes arrive (and
            // charged to the body budget then), so a length announced and not sent costs nothing,
            // and a large body is never copied into a buffer twice its size as it grows, each copy
            // touching every page of a fresh buffer while the worker waits.
            s.request.body.reserve(
                static_cast<std::size_t>(std::min<std::uint64_t>(*s.announced, kMaxBodyBytes)));
        }
        s.request.body.append(at, length);
        return 0;
    }

    static int onMessageComplete(llhttp_t* p) {
        Impl& s = of(p);
        s.inMessage = false;
        s.complete = true;
        s.upgrade = s.upgrade || llhttp_get_upgrade(p) != 0;
        return HPE_PAUSED;  // hold whatever follows until this request is answered
    }

    static const llhttp_settings_t& settings() {
        static const llhttp_settings_t kSettings = [] {
            llhttp_settings_t st;
            llhttp_settings_init(&st);
            st.on_message_begin = &onMessageBegin;
            st.on_method = &onMethod;
            st.on_url = &onURL;
            st.on_version = &onVersion;
            st.on_header_field = &onHeaderField;
            st.on_header_field_complete = &onHeaderFieldComplete;
            st.on_header_value = &onHeaderValue;
            st.on_header_value_complete = &onHeaderValueComplete;
            st.on_headers_complete = &onHeadersComplete;
            st.on_body = &onBody;
            st.on_message_complete = &onMessageComplete;
            return st;
        }();
        return kSettings;
    }
};

RequestParser::RequestParser() : m_impl(std::make_unique<Impl>()) {
    llhttp_init(&m_impl->parser, HTTP_REQUEST, &Impl::settings());
    m_impl->parser.data = m_impl.get();
}

RequestParser::~RequestParser() = default;

RequestParser::Step RequestParser::feed(std::string_view bytes) {
    Impl& s = *m_impl;
    if (s.failure) return {*s.failure, 0};
    if (s.paused) {
        llhttp_resume(&s.parser);
        s.paused = false;
    }
    s.complete = false;
    s.feedStart = bytes.data();
    const llhttp_errno_t rc = llhttp_execute(&s.parser, bytes.data(), bytes.size());

    std::size_t consumed = bytes.size();
    if (rc == HPE_PAUSED || rc == HPE_PAUSED_UPGRADE) {
        if (const char* pos = llhttp_get_error_pos(&s.parser); pos >= bytes.data())
            consumed = static_cast<std::size_t>(pos - bytes.data());
        s.paused = rc == HPE_PAUSED;
    }
    s.feedBase += consumed;

    if (s.headPaused && rc == HPE_PAUSED) {
        s.headPaused = false;
        return {Status::headComplete, consumed};
    }
    if (s.complete && (rc == HPE_PAUSED || rc == HPE_PAUSED_UPGRADE)) {
        if (rc == HPE_PAUSED_UPGRADE) s.upgrade = true;
        return {Status::complete, consumed};
    }
    if (rc == HPE_OK) return {Status::needMore, consumed};
    s.failure =
        (rc == HPE_USER && s.headTooLarge && !s.malformed) ? Status::headTooLarge : Status::badRequest;
    return {*s.failure, consumed};
}

bool RequestParser::midRequest() const {
    return m_impl->inMessage;
}

bool RequestParser::midHead() const {
    return m_impl->inMessage && m_impl->inHead;
}

RouteRequest RequestParser::takeRequest() {
    m_impl->complete = false;
    return std::move(m_impl->request);
}

HTTPVersion RequestParser::version() const {
    return m_impl->version;
}

bool RequestParser::keepAlive() const {
    return m_impl->keepAlive && !m_impl->upgrade;
}

void RequestParser::stopAfterHeads(bool on) {
    m_impl->stopAfterHeads = on;
}

const RouteRequest& RequestParser::head() const {
    return m_impl->request;
}

std::optional<std::uint64_t> RequestParser::announcedLength() const {
    return m_impl->announced;
}

bool RequestParser::expectsContinue() const {
    if (!m_impl->version.isAtLeast11()) return false;
    for (const auto& [name, value] : m_impl->request.headers)
        if (core::text::equalsIgnoringASCIICase(name, "Expect"))
            return core::text::equalsIgnoringASCIICase(value, "100-continue");
    return false;
}

std::size_t RequestParser::bodySize() const {
    return m_impl->request.body.size();
}

std::size_t RequestParser::headSize() const {
    return m_impl->headBytes;
}

void RequestParser::discardBody() {
    m_impl->discarding = true;
    std::string().swap(m_impl->request.body);
}

bool RequestParser::bodyTooLarge() const {
    return m_impl->tooLarge;
}

}  // namespace velmo::gateway
