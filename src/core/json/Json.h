#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace velmo::core::json {

// Output profiles. Boost.JSON's own serializer writes 0.7 as 7E-1 and can neither sort keys nor
// escape "/", so every byte we emit goes through this writer.
enum class Style {
    compactEscapedSlash,  // chunks and completions toward clients: compact, "/" written as "\/"
    compact,              // compact, insertion order, "/" as is
    sorted,               // compact with keys sorted (error bodies)
    prettySorted,         // two-space indented, keys sorted, " : " separators (data-folder files)
};

std::string write(const boost::json::value& v, Style style);
// `write` for texts that must always come out (answers to clients): `fallback` when the writer
// fails, which it only does when memory runs out.
std::string writeOr(const boost::json::value& v, Style style, std::string_view fallback);
void writeTo(std::string& out, const boost::json::value& v, Style style);
// The same for an object, written as it is (without a copy into a value first).
std::string write(const boost::json::object& o, Style style);
std::string writeOr(const boost::json::object& o, Style style, std::string_view fallback);
void writeTo(std::string& out, const boost::json::object& o, Style style);

// The first bytes of the prettySorted text of `v`, for display: writing stops once more than
// `limit` bytes are out, so the cost follows `limit` (plus ordering the keys of the objects it
// reaches), not the size of `v`. Indentation stops growing at kPreviewIndentDepth levels, so a
// deeply nested value cannot turn into mostly spaces. The result holds at most `limit` bytes;
// `cut` (when given) tells whether the text went on past them. A cut may split a UTF-8 character.
inline constexpr int kPreviewIndentDepth = 32;
std::string writePrettyPrefix(const boost::json::value& v, std::size_t limit, bool* cut = nullptr);
std::string writePrettyPrefix(const boost::json::object& o, std::size_t limit, bool* cut = nullptr);

// Appends a JSON string literal (with quotes) for `s`. Each ill-formed UTF-8 subpart of `s` is
// written as U+FFFD, so the output is always valid JSON text.
void appendString(std::string& out, std::string_view s, bool escapeSlash);
// Appends a number the shortest way that reads back to the same double; integral values that fit
// are written without a fraction (16.0 -> 16).
void appendDouble(std::string& out, double d);

// Whether every string and member name in `v` is valid UTF-8, that is whether write() would give
// it back unchanged. Writers of files check this first and refuse rather than alter the data.
bool isValidText(const boost::json::value& v);

// Nesting limit of every parse: deep enough for real tool schemas.
inline constexpr std::size_t kMaxDepth = 512;

// Parses a whole JSON text. Returns nothing on any syntax error, trailing garbage or excessive
// nesting; `error` (when given) receives a short description.
std::optional<boost::json::value> parse(std::string_view text, std::string* error = nullptr);

// An upper bound on the number of values a JSON text would parse into (one more than its commas,
// brackets and braces outside strings), found in one pass without building anything: what the
// parsed tree would cost is known before it is built. The text need not be valid.
std::size_t countValues(std::string_view text);
// Whether `text` would parse into more than `cap` values (countValues). A text shorter than the cap
// is not scanned: its bound is at most one more than its length.
bool holdsMoreValuesThan(std::string_view text, std::size_t cap);

// Typed readers that treat a member of the wrong kind as absent. An integer read accepts only an
// exact integer (a double with no fraction that fits counts).
const boost::json::value* member(const boost::json::object& o, std::string_view key);
// The member unless it is absent or null: an optional member that a decoder reads as absent when
// null and refuses when present with the wrong kind.
const boost::json::value* presentMember(const boost::json::object& o, std::string_view key);
std::optional<std::string_view> stringMember(const boost::json::object& o, std::string_view key);
std::optional<bool> boolMember(const boost::json::object& o, std::string_view key);
std::optional<double> numberMember(const boost::json::object& o, std::string_view key);
std::optional<std::int64_t> intMember(const boost::json::object& o, std::string_view key);
const boost::json::object* objectMember(const boost::json::object& o, std::string_view key);
const boost::json::array* arrayMember(const boost::json::object& o, std::string_view key);
// An array whose every element is an object; anything else counts as absent.
const boost::json::array* objectArrayMember(const boost::json::object& o, std::string_view key);

std::optional<std::int64_t> asInt(const boost::json::value& v);
std::optional<double> asNumber(const boost::json::value& v);

}  // namespace velmo::core::json
