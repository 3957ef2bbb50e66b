// The curl examples of docs/API.md, run as written against the built binary and a scripted upstream.
// Each example is a fenced block that begins with "curl"; the block right after it, when it is not
// another example, is the answer the document promises, and the real answer must match it:
// - JSON: every member the document shows is present with the same kind and, except for ids and
//   times, the same value (members the document leaves out may exist);
// - "data:" lines: the same number of events, each matching like JSON, "[DONE]" last;
// - "HTTP/1.1": the same status line, and every header field the document lists.
#include "GatewayProcess.h"

#include "core/APIKeyRecord.h"
#include "core/PersistenceService.h"
#include "core/text/ASCII.h"
#include "core/text/Concat.h"
#include "support/MockUpstream.h"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <sys/wait.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

using namespace velmo::test;
namespace bj = boost::json;

namespace {

const char* kDocumentPath = VELMO_TEST_DATA_DIR "/../../docs/API.md";
const std::string kDocumentBase = "http://localhost:8787";

struct Example {
    std::string command;
    std::string expected;  // empty when the document shows no answer
};

// The fenced blocks of the document, in order, each without its fence lines.
std::vector<std::string> fencedBlocks(const std::string& markdown) {
    std::vector<std::string> blocks;
    std::istringstream in(markdown);
    std::string line;
    std::optional<std::string> open;
    while (std::getline(in, line)) {
        if (line.starts_with("```")) {
            if (open) {
                blocks.push_back(*open);
                open.reset();
            } else {
                open.emplace();
            }
            continue;
        }
        if (open) *open += line + "\n";
    }
    return blocks;
}

std::vector<Example> curlExamples(const std::string& markdown) {
    const auto blocks = fencedBlocks(markdown);
    std::vector<Example> examples;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (!blocks[i].starts_with("curl")) continue;
        Example e{blocks[i], {}};
        if (i + 1 < blocks.size() && !blocks[i + 1].starts_with("curl")) e.expected = blocks[i + 1];
        examples.push_back(std::move(e));
    }
    return examples;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Runs `command` with /bin/sh; (exit status, standard output).
std::pair<int, std::string> runShell(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {-1, {}};
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Members whose values differ from run to run; only their presence and kind are compared.
const std::set<std::string> kVaryingMembers = {"id", "created", "uptime", "models"};

// Every member of `doc` is in `actual` with the same kind, and the same value unless it varies.
// Arrays: each element the document shows matches the element at its position.
void expectMatches(const bj::value& doc, const bj::value& actual, const std::string& where, bool varying) {
    const bool bothNumbers = doc.is_number() && actual.is_number();
    if (!bothNumbers && doc.kind() != actual.kind()) {
        ADD_FAILURE() << where << ": the document shows " << bj::serialize(doc) << ", the gateway answered "
                      << bj::serialize(actual);
        return;
    }
    if (doc.is_object()) {
        for (const auto& [key, value] : doc.as_object()) {
            const std::string path = where + "." + std::string(key);
            const bj::value* got = actual.as_object().if_contains(key);
            if (!got) {
                ADD_FAILURE() << path << " is missing from " << bj::serialize(actual);
                continue;
            }
            expectMatches(value, *got, path, kVaryingMembers.contains(std::string(key)));
        }
    } else if (doc.is_array()) {
        const auto& d = doc.as_array();
        const auto& a = actual.as_array();
        if (d.empty() && !a.empty()) ADD_FAILURE() << where << " should be empty: " << bj::serialize(actual);
        for (std::size_t i = 0; i < d.size(); ++i) {
            if (i >= a.size()) {
                ADD_FAILURE() << where << "[" << i << "] is missing";
                break;
            }
            expectMatches(d[i], a[i], where + "[" + std::to_string(i) + "]", false);
        }
    } else if (!varying) {
        const bool same = bothNumbers ? doc.to_number<double>() == actual.to_number<double>() : doc == actual;
        EXPECT_TRUE(same) << where << ": the document shows " << bj::serialize(doc)
                          << ", the gateway answered " << bj::serialize(actual);
    }
}

std::vector<std::string> dataPayloads(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("data: ")) out.push_back(line.substr(6));
    }
    return out;
}

void expectAnswer(const Example& example, const std::string& output) {
    const std::string& expected = example.expected;
    if (expected.starts_with("{")) {
        boost::system::error_code ec;
        const bj::value actual = bj::parse(output, ec);
        ASSERT_FALSE(ec) << "not JSON: " << output;
        expectMatches(bj::parse(expected), actual, "answer", false);
    } else if (expected.starts_with("data:")) {
        const auto doc = dataPayloads(expected);
        const auto got = dataPayloads(output);
        ASSERT_EQ(got.size(), doc.size()) << output;
        for (std::size_t i = 0; i < doc.size(); ++i) {
            if (doc[i] == "[DONE]") {
                EXPECT_EQ(got[i], "[DONE]");
                continue;
            }
            boost::system::error_code ec;
            const bj::value actual = bj::parse(got[i], ec);
            ASSERT_FALSE(ec) << "not JSON: " << got[i];
            expectMatches(bj::parse(doc[i]), actual, "event " + std::to_string(i), false);
        }
    } else if (expected.starts_with("HTTP/")) {
        std::istringstream docLines(expected);
        std::string statusLine;
        std::getline(docLines, statusLine);
        EXPECT_EQ(output.substr(0, output.find("\r\n")), statusLine);
        const std::string head =
            velmo::core::text::asciiLowercased(output.substr(0, output.find("\r\n\r\n") + 2));
        std::string field;
        while (std::getline(docLines, field)) {
            if (field.empty()) continue;
            EXPECT_NE(head.find("\r\n" + velmo::core::text::asciiLowercased(field) + "\r\n"),
                      std::string::npos)
                << field << " is not among the header fields:\n"
                << head;
        }
    } else {
        ADD_FAILURE() << "the answer block after the example is of no known kind:\n" << expected;
    }
}

// The upstream answers of the OpenAI-compatible provider the examples' models use.
MockResponse openAIAnswer(const MockRequest& request) {
    if (request.target != "/v1/chat/completions")
        return MockResponse::json(404, R"({"error":{"message":"no such route"}})");
    const bj::value body = bj::parse(request.body);
    const std::string model(body.at("model").as_string());
    const std::string head = R"({"id":"chatcmpl-up","object":"chat.completion.chunk","created":1,"model":")" +
                             model + R"(","choices":)";
    if (body.as_object().contains("stream") && body.at("stream").as_bool()) {
        return MockResponse::sse(
            "data: " + head +
            R"([{"index":0,"delta":{"role":"assistant","content":""},"finish_reason":null}]})" +
            "\n\ndata: " + head + R"([{"index":0,"delta":{"content":"Hello!"},"finish_reason":null}]})" +
            "\n\ndata: " + head + R"([{"index":0,"delta":{},"finish_reason":"stop"}]})" + "\n\ndata: " +
            head + R"([],"usage":{"prompt_tokens":9,"completion_tokens":2,"total_tokens":11}})" +
            "\n\ndata: [DONE]\n\n");
    }
    return MockResponse::json(
        200,
        R"({"id":"chatcmpl-up","object":"chat.completion","created":1,"model":")" + model +
            R"(","choices":[{"index":0,"message":{"role":"assistant","content":"Hello! How can I help you )"
            R"(today?"},"finish_reason":"stop"}],"usage":{"prompt_tokens":9,"completion_tokens":9,)"
            R"("total_tokens":18}})");
}

}  // namespace

TEST(APIDocExamples, EveryCurlExampleGetsTheDocumentedAnswer) {
    const std::string document = readAll(kDocumentPath);
    const auto examples = curlExamples(document);
    ASSERT_FALSE(examples.empty()) << "no curl example found in " << kDocumentPath;

    TempDir home;
    MockUpstream upstream;
    upstream.setHandler(openAIAnswer);
    GatewayProcess gateway(home);
    gateway.pointUpstreamsAt(upstream.origin());
    gateway.setEnv("OPENAI_API_KEY", "sk-openai");
    ASSERT_EQ(gateway.runToEnd({"--load-vault"}).status, 0);

    // One local key, so the examples run the way a client with a key sends them, and one limited
    // to a single model.
    auto generated = velmo::core::APIKeyRecord::generate("docs");
    auto limited = velmo::core::APIKeyRecord::generate("limited");
    limited.record.allowedModels = std::set<std::string>{"openai/gpt-4o-mini"};
    std::filesystem::create_directories(gateway.dataFolder());
    std::ofstream(gateway.dataFolder() / "local-keys.json") << velmo::core::PersistenceService::encode(
        bj::array{velmo::core::toJson(generated.record), velmo::core::toJson(limited.record)});
    ::setenv("VELMO_API_KEY", generated.token.c_str(), 1);
    ::setenv("VELMO_LIMITED_KEY", limited.token.c_str(), 1);

    const int port = freeLoopbackPort();
    ASSERT_TRUE(gateway.startServing(port)) << gateway.finished().err;
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    for (const Example& example : examples) {
        SCOPED_TRACE(example.command);
        ASSERT_NE(example.command.find(kDocumentBase), std::string::npos) << "the example names no base URL";
        const auto [status, output] = runShell(velmo::core::text::concat(
            {"(", replaceAll(example.command, kDocumentBase, base), ") 2>/dev/null"}));
        EXPECT_EQ(status, 0);
        if (!example.expected.empty()) expectAnswer(example, output);
    }
    ::unsetenv("VELMO_API_KEY");
    ::unsetenv("VELMO_LIMITED_KEY");
}
