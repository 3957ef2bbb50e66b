#include "providers/TranslationHelpers.h"

#include "core/crypto/Random.h"
#include "core/json/Json.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace velmo::providers::translation {

namespace bj = boost::json;

std::string generatedToolCallID() {
    return "call_" + core::makeUUID().substr(0, 12);
}

std::optional<std::int64_t> thinkingBudget(std::string_view effort) {
    if (effort == "none") return std::nullopt;
    if (effort == "minimal" || effort == "low") return 1024;
    if (effort == "high" || effort == "xhigh" || effort == "max") return 24576;
    return 8192;
}

std::optional<InlineImage> parseDataURL(std::string_view url) {
    constexpr std::string_view kScheme = "data:";
    if (!url.starts_with(kScheme)) return std::nullopt;
    const auto comma = url.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    std::string_view header = url.substr(kScheme.size(), comma - kScheme.size());
    InlineImage image;
    while (!header.empty()) {
        const auto semi = header.find(';');
        const auto piece = header.substr(0, semi);
        if (!piece.empty()) {
            image.mediaType = piece;
            break;
        }
        if (semi == std::string_view::npos) break;
        header.remove_prefix(semi + 1);
    }
    if (image.mediaType.empty()) image.mediaType = "image/png";
    image.data = url.substr(comma + 1);
    return image;
}

std::string argumentsText(const bj::object& args) {
    try {
        return core::json::write(args, core::json::Style::compact);
    } catch (...) {
        return "{}";
    }
}

bj::object parseArguments(std::string_view text) {
    auto parsed = core::json::parse(text);
    if (parsed && parsed->is_object()) return std::move(parsed->get_object());
    return {};
}

void appendToPreview(std::string& preview, std::size_t& previewLength, std::string_view text) {
    if (previewLength >= kPreviewLimit) return;
    preview.append(text);
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++previewLength;
}

}  // namespace velmo::providers::translation
