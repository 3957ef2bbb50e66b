/*
 * Turns the Dashboard's figures into display strings and builds the client code snippets. Each
 * function depends only on its arguments, and number text comes from the app::format helpers.
 */
#include "ui/dashboard/DashboardText.h"

#include "app/NumberFormat.h"

namespace velmo::ui::DashboardText {

namespace {

// The catalog row the snippets ask for.
constexpr const char* kSnippetModel = "anthropic/claude-sonnet-4-5-20250929";

}  // namespace

QString compact(std::int64_t n) {
    // Negative counts also take this branch and are shown in plain digits. Examples: 12,345 gives
    // 12.3K, and 2,500,000 gives 2.5M.
    if (n < 1000) return app::formatInteger(n);
    if (n < 1000000) return app::formatFixed(static_cast<double>(n) / 1000.0, 1) + QLatin1Char('K');
    return app::formatFixed(static_cast<double>(n) / 1000000.0, 1) + QLatin1Char('M');
}

QString cost(double dollars) {
    // Only strictly positive amounts under half a cent get the marker; 0 and exactly 0.005 go to
    // formatMoney.
    if (dollars > 0 && dollars < 0.005) return QStringLiteral("<$0.01");
    return app::formatMoney(dollars);
}

QString uptime(std::optional<std::int64_t> seconds) {
    if (!seconds) return QStringLiteral("\u2014");
    const std::int64_t s = *seconds;
    const auto twoDigits = [](std::int64_t v) {
        // Pads to two digits: 7 gives "07".
        return app::formatInteger(v).rightJustified(2, QLatin1Char('0'));
    };
    // Example: 754 s gives 12m 34s, and 3,725 s gives 1h 02m, with the remaining seconds dropped.
    if (s < 3600)
        return app::formatInteger(s / 60) + QStringLiteral("m ") + twoDigits(s % 60) + QLatin1Char('s');
    return app::formatInteger(s / 3600) + QStringLiteral("h ") + twoDigits((s % 3600) / 60) +
           QLatin1Char('m');
}

QString rawValue(Snippet snippet) {
    switch (snippet) {
        case Snippet::curl:
            return QStringLiteral("curl");
        case Snippet::python:
            return QStringLiteral("Python");
        case Snippet::javascript:
            return QStringLiteral("JS");
    }
    // Reached only for a value outside the enum.
    return {};
}

std::optional<Snippet> snippetFromRawValue(const QString& raw) {
    // Exact, case-sensitive match against the three labels, so "python" yields nullopt.
    for (Snippet s : {Snippet::curl, Snippet::python, Snippet::javascript})
        if (rawValue(s) == raw) return s;
    return std::nullopt;
}

QString code(Snippet snippet, const QString& endpoint) {
    const QString model = QString::fromLatin1(kSnippetModel);
    switch (snippet) {
        case Snippet::curl:
            // The endpoint is inserted as given and /chat/completions is appended directly, so the
            // base URL is expected without a trailing slash.
            return QStringLiteral("curl ") + endpoint +
                   QStringLiteral(
                       "/chat/completions \\\n"
                       "  -H \"Content-Type: application/json\" \\\n"
                       "  -d '{\"model\": \"") +
                   model +
                   QStringLiteral("\", \"messages\": [{\"role\": \"user\", \"content\": \"Hello\"}]}'");
        case Snippet::python:
            // The Python and JS forms pass the endpoint as the client's base URL together with the
            // fixed key "velmo".
            return QStringLiteral(
                       "from openai import OpenAI\n"
                       "client = OpenAI(base_url=\"") +
                   endpoint +
                   QStringLiteral(
                       "\", api_key=\"velmo\")\n"
                       "r = client.chat.completions.create(\n"
                       "    model=\"") +
                   model +
                   QStringLiteral(
                       "\",\n"
                       "    messages=[{\"role\": \"user\", \"content\": \"Hello\"}],\n"
                       ")");
        case Snippet::javascript:
            return QStringLiteral(
                       "import OpenAI from \"openai\";\n"
                       "const client = new OpenAI({ baseURL: \"") +
                   endpoint +
                   QStringLiteral(
                       "\", apiKey: \"velmo\" });\n"
                       "const r = await client.chat.completions.create({\n"
                       "  model: \"") +
                   model +
                   QStringLiteral(
                       "\",\n"
                       "  messages: [{ role: \"user\", content: \"Hello\" }],\n"
                       "});");
    }
    return {};
}

}  // namespace velmo::ui::DashboardText
