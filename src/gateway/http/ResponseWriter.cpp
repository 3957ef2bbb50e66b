#include "gateway/http/ResponseWriter.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <utility>

namespace velmo::gateway {

namespace asio = boost::asio;

namespace {

// Writes every byte of `parts`. A response or frame usually fits in the socket's send buffer, so it
// is first offered to the kernel without suspending: an asynchronous write always posts its
// completion through the scheduler, which on a pool of threads wakes another thread for every
// response and every stream frame. Only what the kernel did not take waits for writability.
template <std::size_t N>
asio::awaitable<void> writeAll(asio::ip::tcp::socket& socket, std::array<asio::const_buffer, N> parts,
                               AnswerProgress* progress) {
    if (progress) progress->begun = true;
    boost::system::error_code ec;
    if (!socket.non_blocking()) socket.non_blocking(true, ec);
    std::size_t written = ec ? 0 : socket.write_some(parts, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again)
        written = 0;
    else if (ec)
        throw boost::system::system_error(ec);
    for (auto& part : parts) {
        const std::size_t n = std::min(written, part.size());
        part += n;
        written -= n;
    }
    if (std::all_of(parts.begin(), parts.end(), [](const auto& p) { return p.size() == 0; })) co_return;
    // A write once begun is never cut short by a cancellation: half a chunk would break the framing
    // of whatever follows it (a stopped stream's closing frames). It ends when the connection has
    // taken the bytes or failed (a stop closes the socket when the client does not read).
    const bool throwing = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    if (progress) progress->writing = true;
    auto [wec, n] = co_await asio::async_write(
        socket, parts,
        asio::bind_cancellation_slot(asio::cancellation_slot(), asio::as_tuple(asio::use_awaitable)));
    (void)n;
    if (progress) progress->writing = false;
    co_await asio::this_coro::throw_if_cancelled(throwing);
    if (wec) throw boost::system::system_error(wec);
}

asio::awaitable<void> writeAll(asio::ip::tcp::socket& socket, asio::const_buffer bytes,
                               AnswerProgress* progress) {
    co_await writeAll(socket, std::array<asio::const_buffer, 2>{bytes, asio::const_buffer()}, progress);
}

bool isSafeFieldText(std::string_view s) {
    return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

void removeField(HeaderList& headers, std::string_view name) {
    std::erase_if(headers, [&](const auto& f) { return equalsIgnoringASCIICase(f.first, name); });
}

// Removes every field called `name` and appends the new one at the end.
void setField(HeaderList& headers, std::string_view name, std::string value) {
    removeField(headers, name);
    headers.emplace_back(std::string(name), std::move(value));
}

bool statusHasNoBody(int code) {
    return (code >= 100 && code < 200) || code == 204 || code == 304;
}

void appendDecimal(std::string& out, std::uint64_t n) {
    std::array<char, 24> buf;
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), n);
    out.append(buf.data(), r.ptr);
}

std::string serializeHead(const HTTPStatus& status, const HeaderList& headers, HTTPVersion version) {
    std::string out;
    std::size_t size = 32 + status.reason.size();
    for (const auto& [n, v] : headers) size += n.size() + v.size() + 4;
    out.reserve(size);
    out += "HTTP/";
    appendDecimal(out, static_cast<std::uint64_t>(version.major));
    out += '.';
    appendDecimal(out, static_cast<std::uint64_t>(version.minor));
    out += ' ';
    appendDecimal(out, static_cast<std::uint64_t>(std::clamp(status.code, 0, 999)));
    out += ' ';
    if (isSafeFieldText(status.reason)) out += status.reason;
    out += "\r\n";
    for (const auto& [n, v] : headers) {
        // A field that would break the head's framing (response splitting) is never sent.
        if (n.empty() || !isSafeFieldText(n) || !isSafeFieldText(v)) continue;
        out += n;
        out += ": ";
        out += v;
        out += "\r\n";
    }
    out += "\r\n";
    return out;
}

// Applies the encoder's framing rules to a finished field list.
EncodedHead frame(const HTTPStatus& status, HeaderList headers, HTTPVersion version) {
    EncodedHead head;
    if (statusHasNoBody(status.code)) {
        removeField(headers, "Content-Length");
        removeField(headers, "Transfer-Encoding");
        head.bodyAllowed = false;
    } else if (providers::hasHeader(headers, "Content-Length")) {
        removeField(headers, "Transfer-Encoding");
    } else {
        removeField(headers, "Transfer-Encoding");
        if (version.isAtLeast11()) {
            headers.emplace_back("transfer-encoding", "chunked");
            head.chunked = true;
        }
    }
    head.bytes = serializeHead(status, headers, version);
    return head;
}

// The SSEWriter over one connection for the life of one stream body routine. Frames gather in
// one buffer as the bare "data: ...\n\n" text; a write frames the whole buffer as one body part
// (one chunk on HTTP/1.1), so the chunk size line and trailer are gathered beside it, not copied.
// The answer's head goes out in the same write as the first frames (one packet, one wake-up of
// the client instead of two), or alone when the routine ends without writing; a routine writes
// whatever it has before it waits for anything, so the head is never held back while it waits.
class SocketSSEWriter final : public SSEWriter {
public:
    SocketSSEWriter(asio::ip::tcp::socket& socket, bool chunked, std::string head, AnswerProgress* progress)
        : m_socket(socket), m_chunked(chunked), m_head(std::move(head)), m_progress(progress) {}

    asio::awaitable<void> send(std::string_view raw) override {
        sendBuffered(raw);
        co_await flush();
    }

    asio::awaitable<void> writeRaw(std::string_view bytes) override {
        m_pending += bytes;
        co_await flush();
    }

    void sendBuffered(std::string_view raw) override {
        m_pending += "data: ";
        m_pending += raw;
        m_pending += "\n\n";
    }

    asio::awaitable<void> flush() override {
        if (m_pending.empty()) {
            co_await flushHead();
            co_return;
        }
        m_sizeLine.clear();
        if (m_chunked) {
            appendChunkSize(m_sizeLine, m_pending.size());
            m_sizeLine += "\r\n";
        }
        const std::array<asio::const_buffer, 4> parts{
            asio::buffer(m_head), asio::buffer(m_sizeLine), asio::buffer(m_pending),
            asio::buffer(kCRLF.data(), m_chunked ? kCRLF.size() : 0)};
        co_await writeAll(m_socket, parts, m_progress);
        m_head.clear();
        m_pending.clear();  // kept on a failed write: the connection is closed and nothing more goes out
    }

    // Writes the head if no frame has taken it along yet.
    asio::awaitable<void> flushHead() {
        if (m_head.empty()) co_return;
        co_await writeAll(m_socket, asio::buffer(m_head), m_progress);
        m_head.clear();
    }

    std::size_t pendingBytes() const override { return m_pending.size(); }

    static void appendChunkSize(std::string& out, std::size_t n) {
        std::array<char, 20> buf;
        const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), n, 16);
        out.append(buf.data(), r.ptr);
    }

private:
    static constexpr std::string_view kCRLF = "\r\n";

    asio::ip::tcp::socket& m_socket;
    bool m_chunked;
    std::string m_head;      // the answer's head until the first write takes it along
    std::string m_pending;   // frames not yet written; reused, no allocation once warm
    std::string m_sizeLine;  // the chunk size line of the write in progress
    AnswerProgress* m_progress;
};

}  // namespace

EncodedHead encodeCompleteHead(const HTTPStatus& status, const HeaderList& headers, std::size_t bodySize,
                               HTTPVersion version, bool keepAlive) {
    HeaderList fields = headers;
    std::string length;
    appendDecimal(length, bodySize);
    setField(fields, "Content-Length", std::move(length));
    setField(fields, "Connection", keepAlive ? "keep-alive" : "close");
    return frame(status, std::move(fields), version);
}

EncodedHead encodeStreamHead(const HTTPStatus& status, const HeaderList& headers, HTTPVersion version) {
    HeaderList fields = headers;
    setField(fields, "Content-Type", "text/event-stream");
    setField(fields, "Cache-Control", "no-cache");
    setField(fields, "Connection", "close");
    return frame(status, std::move(fields), version);
}

void appendBodyPart(std::string& out, std::string_view part, bool chunked) {
    if (part.empty()) return;
    if (!chunked) {
        out += part;
        return;
    }
    SocketSSEWriter::appendChunkSize(out, part.size());
    out += "\r\n";
    out += part;
    out += "\r\n";
}

asio::awaitable<void> writeResponse(asio::ip::tcp::socket& socket, RouteResult result, HTTPVersion version,
                                    bool keepAlive, bool headRequest, AnswerProgress* progress) {
    if (result.kind == RouteResult::Kind::complete) {
        const EncodedHead head =
            encodeCompleteHead(result.status, result.headers, result.body.size(), version, keepAlive);
        const bool withBody = head.bodyAllowed && !headRequest && !result.body.empty();
        const std::array<asio::const_buffer, 2> parts{
            asio::buffer(head.bytes), asio::buffer(result.body.data(), withBody ? result.body.size() : 0)};
        co_await writeAll(socket, parts, progress);
        co_return;
    }

    EncodedHead head = encodeStreamHead(result.status, result.headers, version);
    const bool chunked = head.chunked;
    SocketSSEWriter writer(socket, chunked, std::move(head.bytes), progress);
    if (result.streamBody) {
        // A routine that fails before its first write still sends the head: the client sees an
        // answer that ends early, as it would after a later failure.
        std::exception_ptr failure;
        try {
            co_await result.streamBody(writer);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            co_await writer.flushHead();
            std::rethrow_exception(failure);
        }
    }
    co_await writer.flush();
    if (chunked) co_await writeAll(socket, asio::buffer(kLastChunk), progress);
}

}  // namespace velmo::gateway
