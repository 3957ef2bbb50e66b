/*
 * Builds the server's own refusals, each as an OpenAI-style error answer from
 * `OpenAIError::response` with its status, message and error type. The figures in the messages
 * come from the limits and timeouts, divided down to MB, KB or seconds. `tooManyConnections`
 * differs from the rest: it is a complete raw HTTP/1.1 text, built once and written straight to
 * the socket.
 */
#include "gateway/http/CannedAnswers.h"

#include "gateway/http/RequestParser.h"
#include "providers/openai/OpenAIError.h"

#include <string>
#include <string_view>

namespace velmo::gateway {

RouteResult CannedAnswers::bodyTooLarge() {
    // Integer division, so the MB figure rounds down when kMaxBodyBytes is not a whole number of
    // MB.
    return providers::OpenAIError::response(
        HTTPStatus::fromCode(413),
        "Request body exceeds the " + std::to_string(kMaxBodyBytes / (1024 * 1024)) + " MB limit.",
        "invalid_request_error");
}

RouteResult CannedAnswers::bodyBudgetSpent() {
    return providers::OpenAIError::response(
        HTTPStatus::fromCode(503),
        "The router is already holding as many request bodies as it allows; retry shortly.", "server_error");
}

namespace {

// 408 for the part of a request (`part`: "head" or "body") that did not arrive within `timeout`.
RouteResult timedOut(std::string_view part, std::chrono::milliseconds timeout) {
    std::string message = "The request ";
    // Whole seconds, truncated: a 1500 ms timeout reads "1 seconds", and one under 1000 ms reads
    // "0 seconds".
    message.append(part).append(" did not arrive within ").append(std::to_string(timeout.count() / 1000));
    message.append(" seconds.");
    return providers::OpenAIError::response(HTTPStatus::fromCode(408), message, "invalid_request_error");
}

}  // namespace

RouteResult CannedAnswers::headTimedOut(std::chrono::milliseconds timeout) {
    return timedOut("head", timeout);
}

RouteResult CannedAnswers::bodyTimedOut(std::chrono::milliseconds timeout) {
    return timedOut("body", timeout);
}

RouteResult CannedAnswers::bodyTooSlow(std::size_t minimumBytes, std::chrono::milliseconds window) {
    // Both figures truncate: a `minimumBytes` under 1024 shows as "0 KB".
    return providers::OpenAIError::response(HTTPStatus::fromCode(408),
                                            "The request body arrived too slowly: less than " +
                                                std::to_string(minimumBytes / 1024) + " KB in " +
                                                std::to_string(window.count() / 1000) + " seconds.",
                                            "invalid_request_error");
}

RouteResult CannedAnswers::shuttingDown() {
    return providers::OpenAIError::response(HTTPStatus::fromCode(503), "The router is shutting down.",
                                            "server_error");
}

RouteResult CannedAnswers::headTooLarge() {
    // The KB figure rounds down like the others.
    return providers::OpenAIError::response(
        HTTPStatus::fromCode(431),
        "Request header fields exceed the " + std::to_string(kMaxHeadBytes / 1024) + " KB limit.",
        "invalid_request_error");
}

const std::string& CannedAnswers::tooManyConnections() {
    // A function-local static, initialised once even when first reached from several threads;
    // every caller gets a reference to the same string.
    static const std::string answer = [] {
        const std::string body =
            R"({"error":{"message":"The router has too many open connections; retry shortly.","type":"server_error"}})";
        // Content-Length is taken from `body.size()`, so the framing always matches the JSON text
        // above.
        return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }();
    return answer;
}

}  // namespace velmo::gateway
