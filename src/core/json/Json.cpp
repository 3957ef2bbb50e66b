/*
 * Writes Boost.JSON values as text in several styles, writes pretty previews cut at a byte limit,
 * parses with a nesting cap and reads typed members. writeValue and writeObject call each other
 * for nested values, and the Style decides slash escaping, key sorting and indentation.
 * PrefixWriter repeats the prettySorted layout but stops once its output passes the limit, and
 * endPrefix then trims the text to exactly that limit. The member readers give nothing for a
 * missing key and for a wrong type alike, leaving the caller to word the error.
 */
#include "core/json/Json.h"

#include "core/text/Hex.h"
#include "core/text/UTF8.h"

#include <boost/json/parse.hpp>
#include <boost/json/parse_options.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace velmo::core::json {

namespace bj = boost::json;

// Unescaped runs are copied with one append each: runStart marks the first byte not yet copied,
// and flush(i) copies the bytes from there up to i.
void appendString(std::string& out, std::string_view s, bool escapeSlash) {
    out.push_back('"');
    std::size_t runStart = 0;
    auto flush = [&](std::size_t i) {
        if (i > runStart) out.append(s.data() + runStart, i - runStart);
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        const char* esc = nullptr;
        switch (c) {
            case '"':
                esc = "\\\"";
                break;
            case '\\':
                esc = "\\\\";
                break;
            case '\n':
                esc = "\\n";
                break;
            case '\r':
                esc = "\\r";
                break;
            case '\t':
                esc = "\\t";
                break;
            case '\b':
                esc = "\\b";
                break;
            case '\f':
                esc = "\\f";
                break;
            case '/':
                // Only the compactEscapedSlash style escapes "/"; otherwise it stays in the
                // current run.
                if (escapeSlash) esc = "\\/";
                break;
            default:
                break;
        }
        if (esc) {
            flush(i);
            out.append(esc);
            runStart = i + 1;
        } else if (c < 0x20) {
            flush(i);
            out.append("\\u00");
            text::appendHex(out, c);
            runStart = i + 1;
        } else if (c >= 0x80) {
            // JSON text is UTF-8: a well-formed character is copied as it is, each ill-formed
            // subpart becomes U+FFFD, so no output of this writer is ever unreadable.
            const auto decoded = text::decodeCharacter(s.substr(i));
            // A valid multibyte character stays in the current run; an invalid subpart is replaced
            // and its decoded.length bytes are skipped.
            if (!decoded.valid) {
                flush(i);
                out.append(text::kReplacementCharacter);
                runStart = i + decoded.length;
            }
            // Minus one because the loop's own increment adds the last byte.
            i += decoded.length - 1;
        }
    }
    flush(s.size());
    out.push_back('"');
}

void appendDouble(std::string& out, double d) {
    if (!std::isfinite(d)) {
        // JSON has no spelling for these; null is what every mainstream encoder falls back to.
        out.append("null");
        return;
    }
    // Whole numbers below 2^53 convert to int64 exactly and print with no fraction or exponent:
    // 3.0 prints "3" and 1e15 prints "1000000000000000".
    if (d == std::trunc(d) && std::fabs(d) < 9007199254740992.0) {
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(d));
        out.append(buf, r.ptr);
        return;
    }
    char buf[64];
    // Without a format argument, to_chars gives the shortest text that reads back as the same
    // double.
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    out.append(buf, r.ptr);
}

namespace {

void indent(std::string& out, int depth) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

void writeObject(std::string& out, const bj::object& o, Style style, int depth);

void writeValue(std::string& out, const bj::value& v, Style style, int depth) {
    const bool slash = style == Style::compactEscapedSlash;
    const bool pretty = style == Style::prettySorted;
    switch (v.kind()) {
        case bj::kind::null:
            out.append("null");
            break;
        case bj::kind::bool_:
            out.append(v.get_bool() ? "true" : "false");
            break;
        case bj::kind::int64: {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, v.get_int64());
            out.append(buf, r.ptr);
            break;
        }
        case bj::kind::uint64: {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, v.get_uint64());
            out.append(buf, r.ptr);
            break;
        }
        case bj::kind::double_:
            appendDouble(out, v.get_double());
            break;
        case bj::kind::string:
            appendString(out, v.get_string(), slash);
            break;
        case bj::kind::array: {
            const auto& a = v.get_array();
            out.push_back('[');
            bool first = true;
            for (const auto& e : a) {
                if (!first) out.push_back(',');
                first = false;
                // Pretty output puts each element on its own line one level deeper; the closing
                // bracket goes back a level only when there are elements, so an empty array stays
                // "[]".
                if (pretty) indent(out, depth + 1);
                writeValue(out, e, style, depth + 1);
            }
            if (pretty && !a.empty()) indent(out, depth);
            out.push_back(']');
            break;
        }
        case bj::kind::object:
            writeObject(out, v.get_object(), style, depth);
            break;
    }
}

void writeObject(std::string& out, const bj::object& o, Style style, int depth) {
    const bool slash = style == Style::compactEscapedSlash;
    const bool sorted = style == Style::sorted || style == Style::prettySorted;
    const bool pretty = style == Style::prettySorted;
    out.push_back('{');
    auto member = [&](const bj::key_value_pair& kv, bool first) {
        if (!first) out.push_back(',');
        if (pretty) indent(out, depth + 1);
        appendString(out, kv.key(), slash);
        out.append(pretty ? " : " : ":");
        writeValue(out, kv.value(), style, depth + 1);
    };
    // Sorting pointers leaves the object as it is; keys compare bytewise, and an object of one
    // member needs no sort.
    if (sorted && o.size() > 1) {
        std::vector<const bj::key_value_pair*> items;
        items.reserve(o.size());
        for (const auto& kv : o) items.push_back(&kv);
        std::sort(items.begin(), items.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
        bool first = true;
        for (auto* kv : items) {
            member(*kv, first);
            first = false;
        }
    } else {
        bool first = true;
        for (const auto& kv : o) {
            member(kv, first);
            first = false;
        }
    }
    if (pretty && !o.empty()) indent(out, depth);
    out.push_back('}');
}

// The prettySorted writer that gives up once `out` holds more than `limit` bytes.
class PrefixWriter {
public:
    PrefixWriter(std::string& out, std::size_t limit) : m_out(out), m_limit(limit) {}

    // True once the output holds strictly more than the limit; the writers may run a little past
    // it, and endPrefix trims the excess.
    bool full() const { return m_out.size() > m_limit; }

    void object(const bj::object& o, int depth) {
        m_out.push_back('{');
        // Each member takes at least 8 bytes (line break, two spaces, "" and " : " and one byte
        // of value), so only the smallest keys that can still fit are put in order.
        const std::size_t fits = (m_limit - std::min(m_limit, m_out.size())) / 8 + 1;
        std::vector<const bj::key_value_pair*> items;
        items.reserve(o.size());
        for (const auto& kv : o) items.push_back(&kv);
        // partial_sort places only the `fits` smallest keys, in order, at the front; the members
        // behind them are never written.
        const auto middle = items.begin() + static_cast<std::ptrdiff_t>(std::min(fits, items.size()));
        std::partial_sort(items.begin(), middle, items.end(),
                          [](auto* a, auto* b) { return a->key() < b->key(); });
        bool first = true;
        for (auto it = items.begin(); it != middle; ++it) {
            if (full()) return;
            if (!first) m_out.push_back(',');
            first = false;
            // Indentation stops growing at kPreviewIndentDepth, so deep nesting does not spend the
            // limit on spaces.
            indent(m_out, std::min(depth + 1, kPreviewIndentDepth));
            string((*it)->key());
            m_out.append(" : ");
            value((*it)->value(), depth + 1);
        }
        // Returning here leaves brackets open; the text is only a prefix, and endPrefix reports
        // the cut.
        if (full()) return;
        if (!o.empty()) indent(m_out, std::min(depth, kPreviewIndentDepth));
        m_out.push_back('}');
    }

    void value(const bj::value& v, int depth) {
        if (full()) return;
        switch (v.kind()) {
            case bj::kind::string:
                string(v.get_string());
                break;
            case bj::kind::array: {
                const auto& a = v.get_array();
                m_out.push_back('[');
                bool first = true;
                for (const auto& e : a) {
                    if (full()) return;
                    if (!first) m_out.push_back(',');
                    first = false;
                    indent(m_out, std::min(depth + 1, kPreviewIndentDepth));
                    value(e, depth + 1);
                }
                if (!a.empty()) indent(m_out, std::min(depth, kPreviewIndentDepth));
                m_out.push_back(']');
                break;
            }
            case bj::kind::object:
                object(v.get_object(), depth);
                break;
            default:
                // Numbers, booleans and null are short and are written whole by the ordinary
                // writer.
                writeValue(m_out, v, Style::prettySorted, depth);
                break;
        }
    }

private:
    // Writing never shortens a string, so a prefix one byte longer than the room left is enough to
    // fill it and to show that the text goes on; the prefix ends at a character boundary (at most
    // three bytes earlier, hence the slack), so no character is written as cut.
    void string(std::string_view s) {
        // room is the bytes left plus one. A string that fits is written whole; a longer one is
        // cut at a character boundary to between room and room + 3 bytes, which is enough to pass
        // the limit, so full() becomes true and the cut is reported.
        const std::size_t room = full() ? 0 : m_limit - m_out.size() + 1;
        appendString(m_out, s.size() <= room ? s : text::utf8Prefix(s, room + 3), false);
    }

    std::string& m_out;
    const std::size_t m_limit;
};

}  // namespace

namespace {

// cut is set only when a pointer is given, and is true exactly when bytes were dropped.
std::string endPrefix(std::string out, std::size_t limit, bool* cut) {
    const bool longer = out.size() > limit;
    if (longer) out.resize(limit);
    if (cut) *cut = longer;
    return out;
}

}  // namespace

std::string writePrettyPrefix(const bj::value& v, std::size_t limit, bool* cut) {
    std::string out;
    PrefixWriter(out, limit).value(v, 0);
    return endPrefix(std::move(out), limit, cut);
}

std::string writePrettyPrefix(const bj::object& o, std::size_t limit, bool* cut) {
    std::string out;
    PrefixWriter(out, limit).object(o, 0);
    return endPrefix(std::move(out), limit, cut);
}

void writeTo(std::string& out, const bj::value& v, Style style) {
    writeValue(out, v, style, 0);
}

std::string write(const bj::value& v, Style style) {
    std::string out;
    writeValue(out, v, style, 0);
    return out;
}

std::string write(const bj::object& o, Style style) {
    std::string out;
    writeObject(out, o, style, 0);
    return out;
}

void writeTo(std::string& out, const bj::object& o, Style style) {
    writeObject(out, o, style, 0);
}

// Recurses through arrays and objects and checks every string and every key as UTF-8; numbers,
// booleans and null always pass.
bool isValidText(const bj::value& v) {
    switch (v.kind()) {
        case bj::kind::string:
            return text::isValidUTF8(v.get_string());
        case bj::kind::array:
            for (const auto& e : v.get_array())
                if (!isValidText(e)) return false;
            return true;
        case bj::kind::object:
            for (const auto& kv : v.get_object())
                if (!text::isValidUTF8(kv.key()) || !isValidText(kv.value())) return false;
            return true;
        default:
            return true;
    }
}

// Any exception thrown while writing, such as a failed allocation, gives the fallback text
// instead.
std::string writeOr(const bj::value& v, Style style, std::string_view fallback) {
    try {
        return write(v, style);
    } catch (...) {
        return std::string(fallback);
    }
}

std::string writeOr(const bj::object& o, Style style, std::string_view fallback) {
    try {
        return write(o, style);
    } catch (...) {
        return std::string(fallback);
    }
}

std::optional<bj::value> parse(std::string_view text, std::string* error) {
    bj::parse_options opts;
    // Nesting deeper than kMaxDepth makes the parse fail with an error. The error text is stored
    // only when a pointer is given.
    opts.max_depth = kMaxDepth;
    boost::system::error_code ec;
    bj::value v = bj::parse(text, ec, {}, opts);
    if (ec) {
        if (error) *error = ec.message();
        return std::nullopt;
    }
    return v;
}

// Counts one for the top value plus one for each comma, "[" or "{" outside strings; escapes are
// tracked so that \" does not end a string. [1,2] gives 3 and {"a":1} gives 2, and each empty
// array or object counts one more than it holds.
std::size_t countValues(std::string_view text) {
    std::size_t count = 1;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == ',' || c == '[' || c == '{') {
            ++count;
        }
    }
    return count;
}

bool holdsMoreValuesThan(std::string_view text, std::size_t cap) {
    // Every value takes at least one byte, so a text shorter than cap cannot hold more than cap
    // values, and the scan is skipped.
    return text.size() >= cap && countValues(text) > cap;
}

const bj::value* member(const bj::object& o, std::string_view key) {
    return o.if_contains(key);
}

const bj::value* presentMember(const bj::object& o, std::string_view key) {
    const auto* v = o.if_contains(key);
    // Present means the key is there and its value is not null.
    return (v && !v->is_null()) ? v : nullptr;
}

std::optional<std::string_view> stringMember(const bj::object& o, std::string_view key) {
    const auto* v = o.if_contains(key);
    if (!v || !v->is_string()) return std::nullopt;
    // The view points into the object's storage and is valid only while that member lives
    // unchanged.
    return std::string_view(v->get_string());
}

std::optional<bool> boolMember(const bj::object& o, std::string_view key) {
    const auto* v = o.if_contains(key);
    if (!v || !v->is_bool()) return std::nullopt;
    return v->get_bool();
}

std::optional<double> asNumber(const bj::value& v) {
    switch (v.kind()) {
        case bj::kind::int64:
            return static_cast<double>(v.get_int64());
        case bj::kind::uint64:
            // A uint64 above 2^53 may lose precision in this conversion.
            return static_cast<double>(v.get_uint64());
        case bj::kind::double_:
            return v.get_double();
        default:
            return std::nullopt;
    }
}

std::optional<std::int64_t> asInt(const bj::value& v) {
    switch (v.kind()) {
        case bj::kind::int64:
            return v.get_int64();
        case bj::kind::uint64:
            // A uint64 above the int64 maximum is rejected instead of wrapping to a negative
            // number.
            if (v.get_uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return std::nullopt;
            return static_cast<std::int64_t>(v.get_uint64());
        case bj::kind::double_: {
            const double d = v.get_double();
            // A whole double such as 200.0 gives 200. The 9.2e18 bound lies just under the int64
            // maximum, so the cast cannot overflow; 1.5, NaN and infinities are rejected.
            if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
            return static_cast<std::int64_t>(d);
        }
        default:
            return std::nullopt;
    }
}

std::optional<double> numberMember(const bj::object& o, std::string_view key) {
    const auto* v = o.if_contains(key);
    return v ? asNumber(*v) : std::nullopt;
}

std::optional<std::int64_t> intMember(const bj::object& o, std::string_view key) {
    const auto* v = o.if_contains(key);
    return v ? asInt(*v) : std::nullopt;
}

const bj::object* objectMember(const bj::object& o, std::string_view key) {
    const auto* v = o.if_contains(key);
    // A missing key and a non-object value both give nullptr.
    return v ? v->if_object() : nullptr;
}

const bj::array* arrayMember(const bj::object& o, std::string_view key) {
    const auto* v = o.if_contains(key);
    return v ? v->if_array() : nullptr;
}

const bj::array* objectArrayMember(const bj::object& o, std::string_view key) {
    const auto* a = arrayMember(o, key);
    if (!a) return nullptr;
    // One element that is not an object rejects the whole array; an empty array passes.
    for (const auto& e : *a)
        if (!e.is_object()) return nullptr;
    return a;
}

}  // namespace velmo::core::json
