// End-to-end: the built velmo-router binary, a temporary HOME and a scripted loopback upstream.
#include "GatewayProcess.h"

#include "core/APIKeyRecord.h"
#include "core/DataFolderLock.h"
#include "core/PersistenceService.h"
#include "core/SecureKeyStore.h"
#include "core/text/Concat.h"
#include "support/FolderLockFixtures.h"
#include "support/MockUpstream.h"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

using namespace velmo::test;
namespace bj = boost::json;

namespace {

// A whole chat.completion as an OpenAI-compatible upstream returns it. Its model is the bare
// "gpt-4o", so the test can check that the gateway puts the provider prefix back on the model.
const char* kOpenAIAnswer =
    R"({"id":"chatcmpl-up","object":"chat.completion","created":1,"model":"gpt-4o",)"
    R"("choices":[{"index":0,"message":{"role":"assistant","content":"hello from openai"},"finish_reason":"stop"}],)"
    R"("usage":{"prompt_tokens":5,"completion_tokens":3,"total_tokens":8}})";

// An Anthropic event stream with two text deltas, "Hi " and "there". The gateway must pass these
// on as OpenAI chunks whose contents join to "Hi there". The stream ends with message_stop, which
// the termination test cuts off.
const char* kAnthropicStream =
    "event: message_start\ndata: "
    "{\"type\":\"message_start\",\"message\":{\"id\":\"msg_1\",\"type\":\"message\","
    "\"role\":\"assistant\",\"content\":[],\"model\":\"claude-opus-5\",\"usage\":{\"input_tokens\":7,"
    "\"output_tokens\":1}}}\n\n"
    "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":"
    "{\"type\":\"text\",\"text\":\"\"}}\n\n"
    "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":"
    "{\"type\":\"text_delta\",\"text\":\"Hi \"}}\n\n"
    "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":"
    "{\"type\":\"text_delta\",\"text\":\"there\"}}\n\n"
    "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
    "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},"
    "\"usage\":{\"output_tokens\":4}}\n\n"
    "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";

// A Gemini alt=sse stream framed with CRLF blank lines. Its parts "Gem " and "ini" should reach
// the client as "Gem ini" in the gateway's own "\n\n" framing, which dataLines depends on.
const char* kGeminiStream =
    "data: {\"candidates\":[{\"content\":{\"role\":\"model\",\"parts\":[{\"text\":\"Gem \"}]}}]}\r\n\r\n"
    "data: "
    "{\"candidates\":[{\"content\":{\"role\":\"model\",\"parts\":[{\"text\":\"ini\"}]},\"finishReason\":"
    "\"STOP\"}],\"usageMetadata\":{\"promptTokenCount\":3,\"candidatesTokenCount\":2,\"totalTokenCount\":5}}"
    "\r\n\r\n";

// Builds a chat request with one user message. The body always ends in "}", which the large-body
// test relies on when it inserts a member just before that brace.
std::string chatBody(const std::string& model, bool stream) {
    return R"({"model":")" + model + R"(","messages":[{"role":"user","content":"Say hi"}],"stream":)" +
           (stream ? "true" : "false") + "}";
}

// The data: payloads of an event-stream body, in order.
std::vector<std::string> dataLines(const std::string& body) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    // Each payload runs from just after "data: " to the next blank line. If no "\n\n" follows, end
    // is npos, so substr takes the rest of the body and pos becomes npos, which ends the loop at
    // the next find.
    while ((pos = body.find("data: ", pos)) != std::string::npos) {
        const auto end = body.find("\n\n", pos);
        out.push_back(body.substr(pos + 6, end - pos - 6));
        pos = end;
    }
    return out;
}

// The concatenated delta contents of a chunk stream.
std::string streamedText(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) {
        // The [DONE] sentinel is not JSON, so it is skipped. Every other line must be a chunk with
        // a choices array, or at() and as_array() throw and the test fails.
        if (l == "[DONE]") continue;
        auto v = bj::parse(l);
        for (const auto& c : v.at("choices").as_array()) {
            const auto& d = c.at("delta").as_object();
            // A delta without string content, such as a role-only first chunk or a null content,
            // adds nothing to the text.
            if (auto* s = d.if_contains("content"); s && s->is_string()) text += s->as_string();
        }
    }
    return text;
}

// Sends `request` on a raw socket and, `delay` after its last byte went out, resets the
// connection (an abortive close, as a client that crashes or is killed does).
void sendThenReset(int port, const std::string& request, std::chrono::milliseconds delay) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // If connect fails, nothing is sent and no delay is taken, but the descriptor is still closed
    // below.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        std::size_t sent = 0;
        while (sent < request.size()) {
            // MSG_NOSIGNAL stops a send to a gateway that already closed the connection from
            // raising SIGPIPE in the test process. Such a send returns an error instead, which
            // ends the loop.
            const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        // The delay decides how far the gateway gets with the request before the reset. A delay of
        // 0 ms resets right after the last byte.
        std::this_thread::sleep_for(delay);
    }
    // SO_LINGER on with a zero timeout makes close() drop unsent data and send a TCP RST instead
    // of a normal FIN.
    const linger abortive{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::close(fd);
}

// Member order matters. home is built before gateway, which takes it. Members are destroyed in
// reverse, so the GatewayProcess goes first, killing any child still running, then the mock
// upstream, then the temporary home.
struct GatewayE2ETest : ::testing::Test {
    TempDir home;
    MockUpstream upstream;
    GatewayProcess gateway{home};
    // port and base are set only by serve(), so tests that never serve leave them at zero and
    // empty.
    int port = 0;
    std::string base;

    // Every test starts from a vault holding four provider keys. The child reads them from these
    // variables through --load-vault, and the exact output confirms all four were stored before
    // any test body runs.
    void SetUp() override {
        gateway.pointUpstreamsAt(upstream.origin());
        gateway.setEnv("OPENAI_API_KEY", "sk-openai");
        gateway.setEnv("ANTHROPIC_API_KEY", "sk-anthropic");
        gateway.setEnv("GEMINI_API_KEY", "gm-key");
        gateway.setEnv("DEEPSEEK_API_KEY", "sk-deepseek");
        auto imported = gateway.runToEnd({"--load-vault"});
        ASSERT_EQ(imported.status, 0) << imported.err;
        ASSERT_EQ(imported.out, "Vault updated (4 providers): openai, anthropic, gemini, deepseek\n");
    }

    void serve() {
        // The base URL is built from the chosen loopback port. If start-up fails, the finished
        // child's stderr goes into the failure message.
        port = freeLoopbackPort();
        base = "http://127.0.0.1:" + std::to_string(port);
        ASSERT_TRUE(gateway.startServing(port)) << gateway.finished().err;
    }

    void writeDataFile(const std::string& name, const std::string& text) {
        // Creates the data folder first, so files can be placed there before the gateway starts. A
        // file of the same name is overwritten.
        std::filesystem::create_directories(gateway.dataFolder());
        std::ofstream(gateway.dataFolder() / name) << text;
    }
};

}  // namespace

TEST_F(GatewayE2ETest, ServesHealthModelsAndCompletionsFromEachFamily) {
    serve();
    auto health = httpRequest("GET", base + "/health");
    ASSERT_EQ(health.status, 200);
    // The model count in /health must match the number of entries /v1/models lists, 170 in both.
    EXPECT_EQ(bj::parse(health.body).at("models").as_int64(), 170);

    auto models = httpRequest("GET", base + "/v1/models");
    ASSERT_EQ(models.status, 200);
    EXPECT_EQ(bj::parse(models.body).at("data").as_array().size(), 170u);

    // Whole answer from an OpenAI-compatible provider.
    upstream.enqueue(MockResponse::json(200, kOpenAIAnswer));
    // The client names the model with its provider prefix. The answer must carry that prefixed ID
    // even though the upstream answered with the bare one, and the upstream must get the vault's
    // key as a bearer token.
    auto whole = httpRequest("POST", base + "/v1/chat/completions", chatBody("openai/gpt-4o", false),
                             {"Content-Type: application/json"});
    ASSERT_EQ(whole.status, 200) << whole.body;
    auto completion = bj::parse(whole.body);
    EXPECT_EQ(completion.at("model").as_string(), "openai/gpt-4o");
    EXPECT_EQ(completion.at("choices").at(0).at("message").at("content").as_string(), "hello from openai");
    // Every provider shares the mock's one origin, so only the request path and the auth header
    // show which provider form the gateway used.
    auto sent = upstream.requests().back();
    EXPECT_EQ(sent.target, "/v1/chat/completions");
    EXPECT_EQ(sent.header("Authorization"), "Bearer sk-openai");

    // Streamed answer from Anthropic, split into small pieces upstream.
    upstream.enqueue(MockResponse::sse(kAnthropicStream, 7));
    // Anthropic is authenticated with x-api-key, not Authorization. The checks below need the last
    // line to be the [DONE] sentinel the gateway adds.
    auto anthropic =
        httpRequest("POST", base + "/v1/chat/completions", chatBody("anthropic/claude-opus-5", true));
    ASSERT_EQ(anthropic.status, 200) << anthropic.body;
    auto lines = dataLines(anthropic.body);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[DONE]");
    EXPECT_EQ(streamedText(lines), "Hi there");
    EXPECT_EQ(upstream.requests().back().header("x-api-key"), "sk-anthropic");

    // Streamed answer from Gemini's native API.
    upstream.enqueue(MockResponse::sse(kGeminiStream, 5));
    // The gateway strips the provider prefix from the model and calls Gemini's native streaming
    // method with alt=sse.
    auto gemini =
        httpRequest("POST", base + "/v1/chat/completions", chatBody("gemini/gemini-2.5-flash", true));
    ASSERT_EQ(gemini.status, 200) << gemini.body;
    lines = dataLines(gemini.body);
    EXPECT_EQ(lines.back(), "[DONE]");
    EXPECT_EQ(streamedText(lines), "Gem ini");
    EXPECT_EQ(upstream.requests().back().target,
              "/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse");

    // A streamed OpenAI-compatible answer and a whole Anthropic one.
    upstream.enqueue(
        MockResponse::sse("data: "
                          "{\"id\":\"x\",\"object\":\"chat.completion.chunk\",\"created\":1,\"model\":\"m\","
                          "\"choices\":[{\"index\":0,"
                          "\"delta\":{\"role\":\"assistant\",\"content\":\"ok\"},\"finish_reason\":null}]}"
                          "\n\ndata: [DONE]\n\n"));
    // An OpenAI-compatible stream is passed on as chunks; only its content "ok" is checked here.
    auto compat = httpRequest("POST", base + "/v1/chat/completions", chatBody("openai/gpt-4o", true));
    EXPECT_EQ(streamedText(dataLines(compat.body)), "ok");
    upstream.enqueue(MockResponse::json(
        200,
        R"({"id":"msg_2","type":"message","role":"assistant","model":"claude-opus-5","content":[{"type":"text",)"
        R"("text":"whole"}],"stop_reason":"end_turn","usage":{"input_tokens":2,"output_tokens":1}})"));
    // A whole Anthropic message must come back as a chat.completion whose first choice holds the
    // text block's text.
    auto anthropicWhole =
        httpRequest("POST", base + "/v1/chat/completions", chatBody("anthropic/claude-opus-5", false));
    ASSERT_EQ(anthropicWhole.status, 200) << anthropicWhole.body;
    EXPECT_EQ(bj::parse(anthropicWhole.body).at("choices").at(0).at("message").at("content").as_string(),
              "whole");

    // SIGTERM on an idle gateway must exit with 0. Stdout must hold nothing but the start-up line
    // that startServing waited for.
    auto stopped = gateway.stop(SIGTERM);
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_EQ(stopped.out, "Velmo Router serving on http://127.0.0.1:" + std::to_string(port) + "/v1\n");
}

TEST_F(GatewayE2ETest, LocalKeyRequiredOnceOneExists) {
    // Once local-keys.json holds a record, the /v1 routes require that record's token as a bearer,
    // while /health stays open.
    auto generated = velmo::core::APIKeyRecord::generate("ci");
    bj::array records{velmo::core::toJson(generated.record)};
    writeDataFile("local-keys.json", velmo::core::PersistenceService::encode(records));
    serve();
    EXPECT_EQ(httpRequest("GET", base + "/health").status, 200);
    auto refused = httpRequest("GET", base + "/v1/models");
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(bj::parse(refused.body).at("error").at("code").as_string(), "invalid_api_key");
    // A wrong bearer gets the same 401 as a request with no Authorization header.
    EXPECT_EQ(httpRequest("GET", base + "/v1/models", {}, {"Authorization: Bearer wrong"}).status, 401);
    EXPECT_EQ(
        httpRequest("GET", base + "/v1/models", {}, {"Authorization: Bearer " + generated.token}).status,
        200);

    // A large body (which the client announces with "Expect: 100-continue") is refused from its
    // head, without waiting for the body; with the key it is taken after "100 Continue".
    std::string big = chatBody("openai/gpt-4o", false);
    // 3 << 20 is 3145728 'p' characters. They go in before the body's closing brace, so the
    // padding becomes one more member of the request object.
    big.insert(big.size() - 1, R"(,"padding":")" + std::string(3 << 20, 'p') + "\"");
    auto bigRefused =
        httpRequest("POST", base + "/v1/chat/completions", big, {"Content-Type: application/json"});
    EXPECT_EQ(bigRefused.status, 401);
    EXPECT_EQ(bj::parse(bigRefused.body).at("error").at("code").as_string(), "invalid_api_key");
    upstream.enqueue(MockResponse::json(200, kOpenAIAnswer));
    auto bigTaken =
        httpRequest("POST", base + "/v1/chat/completions", big,
                    {"Content-Type: application/json", "Authorization: Bearer " + generated.token});
    EXPECT_EQ(bigTaken.status, 200);
    // The forwarded body is larger than 3145728 bytes, which shows the padding reached the
    // upstream.
    EXPECT_EQ(upstream.requests().back().body.size() > (3u << 20), true);
}

TEST_F(GatewayE2ETest, FallsBackToSecondProviderOnServerError) {
    // With this chain, a 500 from openai/gpt-4o makes the gateway answer from
    // deepseek/deepseek-v4-flash.
    writeDataFile("router-config.json",
                  R"({"aliases":{},"disabledIDs":[],"favoriteIDs":[],)"
                  R"("fallbackChains":{"openai/gpt-4o":["deepseek/deepseek-v4-flash"]}})");
    // The handler tells providers apart by path: OpenAI requests go to /v1/chat/completions and
    // DeepSeek requests to /chat/completions. Retry-After of 0 lets any retry of the failing
    // provider run at once.
    upstream.setHandler([](const MockRequest& r) {
        if (r.target == "/v1/chat/completions")  // openai
            return MockResponse::json(500, R"({"error":{"message":"boom"}})").withHeader("Retry-After", "0");
        return MockResponse::json(
            200, R"({"id":"d","object":"chat.completion","created":1,"model":"deepseek-v4-flash",)"
                 R"("choices":[{"index":0,"message":{"role":"assistant","content":"from deepseek"},)"
                 R"("finish_reason":"stop"}]})");
    });
    serve();
    auto r = httpRequest("POST", base + "/v1/chat/completions", chatBody("openai/gpt-4o", false));
    ASSERT_EQ(r.status, 200) << r.body;
    auto v = bj::parse(r.body);
    // The answer names the model that served it, with its provider prefix, not the model the
    // client asked for.
    EXPECT_EQ(v.at("model").as_string(), "deepseek/deepseek-v4-flash");
    EXPECT_EQ(v.at("choices").at(0).at("message").at("content").as_string(), "from deepseek");
    EXPECT_EQ(upstream.requests().back().target, "/chat/completions");
    EXPECT_EQ(upstream.requests().back().header("Authorization"), "Bearer sk-deepseek");
}

// Shapes ordinary clients send that the providers refuse as they stand go up in a form they take
// (the mock upstream refuses what the real APIs refuse); an image type no form can save is
// answered by the gateway itself, and nothing is sent.
TEST_F(GatewayE2ETest, ClientShapesTheProvidersRefuseAsTheyStandSucceed) {
    // The handler answers Anthropic's /messages path with a Messages reply and every other path
    // with a Gemini reply; this test sends only those two providers.
    upstream.setHandler([](const MockRequest& r) {
        if (r.target.ends_with("/messages"))
            return MockResponse::json(
                200, R"({"id":"msg","type":"message","role":"assistant","model":"claude-opus-5","content":)"
                     R"([{"type":"text","text":"ok"}],"stop_reason":"end_turn","usage":{"input_tokens":2,)"
                     R"("output_tokens":1}})");
        return MockResponse::json(200,
                                  R"({"candidates":[{"content":{"role":"model","parts":[{"text":"ok"}]},)"
                                  R"("finishReason":"STOP"}]})");
    });
    serve();
    const auto send = [&](const std::string& model, const std::string& members) {
        return httpRequest("POST", base + "/v1/chat/completions",
                           R"({"model":")" + model + R"(",)" + members + "}",
                           {"Content-Type: application/json"});
    };
    // Parses the JSON the gateway last sent upstream, to check how the client's fields were
    // reshaped.
    const auto sentBody = [&] { return bj::parse(upstream.requests().back().body).as_object(); };
    // Builds a user message with a text part and then an image_url part. The image sits at content
    // index 1, which the media-type check reads.
    const auto imageMessage = [](const std::string& url) {
        return R"("messages":[{"role":"user","content":[{"type":"text","text":"What is it?"},)"
               R"({"type":"image_url","image_url":{"url":")" +
               url + R"("}}]}])";
    };

    // Of the three stop strings, only "END" goes upstream; the whitespace-only "\n" and " " are
    // dropped.
    auto stops = send("anthropic/claude-opus-5",
                      R"("messages":[{"role":"user","content":"One line"}],"stop":["\n"," ","END"])");
    ASSERT_EQ(stops.status, 200) << stops.body;
    EXPECT_EQ(sentBody().at("stop_sequences"), bj::parse(R"(["END"])"));
    // When the only stop string is dropped, stop_sequences is left out altogether rather than sent
    // empty.
    auto lineBreak =
        send("anthropic/claude-opus-5", R"("messages":[{"role":"user","content":"One line"}],"stop":"\n")");
    ASSERT_EQ(lineBreak.status, 200) << lineBreak.body;
    EXPECT_FALSE(sentBody().contains("stop_sequences"));

    // tool_choice "auto" produces no toolConfig member in the Gemini request.
    auto toolChoice = send("gemini/gemini-2.5-flash",
                           R"("messages":[{"role":"user","content":"Hi"}],"tool_choice":"auto")");
    ASSERT_EQ(toolChoice.status, 200) << toolChoice.body;
    EXPECT_FALSE(sentBody().contains("toolConfig"));

    // The media type of a data URL is normalised: "image/jpg" becomes "image/jpeg", and case is
    // folded, so "IMAGE/PNG" becomes "image/png".
    for (const auto& [url, mediaType] : {std::pair{"data:image/jpg;base64,/9j/4AAQ", "image/jpeg"},
                                         std::pair{"data:IMAGE/PNG;base64,iVBORw0K", "image/png"}}) {
        SCOPED_TRACE(url);
        auto image = send("anthropic/claude-opus-5", imageMessage(url));
        ASSERT_EQ(image.status, 200) << image.body;
        EXPECT_EQ(sentBody().at("messages").at(0).at("content").at(1).at("source").at("media_type"),
                  mediaType);
    }

    // The request count before the BMP image, used to show that the gateway refused it without
    // calling upstream.
    const auto sent = upstream.requestCount();
    auto bitmap = send("anthropic/claude-opus-5", imageMessage("data:image/bmp;base64,Qk0="));
    EXPECT_EQ(bitmap.status, 400);
    // The gateway's own refusal uses the "Anthropic rejected the request" wording, followed by the
    // list of accepted image types.
    EXPECT_EQ(bj::parse(bitmap.body).at("error").at("message"),
              "Anthropic rejected the request: Anthropic accepts only image/jpeg, image/png, image/gif and "
              "image/webp images");
    EXPECT_EQ(upstream.requestCount(), sent);
}

TEST_F(GatewayE2ETest, StartFailuresExitWithStatusOne) {
    // A local-keys file that exists but cannot be decoded keeps the gateway closed.
    writeDataFile("local-keys.json", "{ not json");
    auto damaged = gateway.runToEnd({"--serve", std::to_string(freeLoopbackPort())});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_FALSE(damaged.err.empty());
    EXPECT_TRUE(damaged.out.empty());
    // The damaged file is removed, so the port checks below fail only because of the port.
    std::filesystem::remove(gateway.dataFolder() / "local-keys.json");

    // None of these is a port from 1 to 65535, and each must be refused with status 1.
    for (const char* badPort : {"0", "70000", "-1"}) {
        auto r = gateway.runToEnd({"--serve", badPort});
        EXPECT_EQ(r.status, 1) << badPort;
        EXPECT_FALSE(r.err.empty()) << badPort;
    }

    // A second gateway on the same port fails; the first keeps serving.
    serve();
    // The second process shares the same home and data folder, so only the taken port makes it
    // fail, and its message must name that port.
    GatewayProcess second(home);
    second.pointUpstreamsAt(upstream.origin());
    auto busy = second.runToEnd({"--serve", std::to_string(port)});
    EXPECT_EQ(busy.status, 1);
    EXPECT_NE(busy.err.find(std::to_string(port)), std::string::npos) << busy.err;
    EXPECT_EQ(httpRequest("GET", base + "/health").status, 200);
}

TEST_F(GatewayE2ETest, LoadVaultReportsEveryFailureAndLeavesTheVaultAsItWas) {
    const auto vaultFile = gateway.dataFolder() / "vault.vl";
    // The vault as SetUp left it, with four keys. Every failure below must leave these bytes
    // unchanged.
    const std::string before = readAll(vaultFile);

    // One byte that is not UTF-8: refused with a message, nothing stored, the vault still opens.
    gateway.setEnv("OPENAI_API_KEY",
                   "sk-\xE9"
                   "abc");
    // The other three provider keys are still set, yet nothing is stored: one bad key makes the
    // whole import store 0 providers.
    auto refused = gateway.runToEnd({"--load-vault"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "Vault updated (0 providers): \n");
    EXPECT_NE(refused.err.find("openai (OPENAI_API_KEY)"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("not valid UTF-8"), std::string::npos) << refused.err;
    EXPECT_EQ(readAll(vaultFile), before);

    // A lock file that cannot serve is named, with what is wrong with it (two kinds here: the core
    // tests go through them all, and each run of the program takes a while).
    gateway.setEnv("OPENAI_API_KEY", "sk-openai");
    const auto lockFile = gateway.dataFolder() / velmo::core::DataFolderLock::kFileName;
    // Only two of the fixture's bad lock files are tried here.
    for (const auto& bad : velmo::test::badLockFiles()) {
        if (bad.name != "a directory" && bad.name != "a link to nowhere") continue;
        // Any lock file left by the previous case is removed before the next one is made.
        std::filesystem::remove_all(lockFile);
        bad.make(gateway.dataFolder());
        const auto unlocked = gateway.runToEnd({"--load-vault"});
        // Owner read, write and search rights are restored on the data folder after each run, so
        // the next case and the later steps can change it.
        std::filesystem::permissions(gateway.dataFolder(), std::filesystem::perms::owner_all);
        EXPECT_EQ(unlocked.status, 1) << bad.name;
        EXPECT_EQ(unlocked.out, "Vault updated (0 providers): \n") << bad.name;
        // The message names the lock file by its full path, followed by the fixture's description
        // of what is wrong with it.
        EXPECT_NE(unlocked.err.find(velmo::core::text::concat(
                      {"Could not change the key vault: the data folder's lock file ", lockFile.string(), " ",
                       bad.problem})),
                  std::string::npos)
            << bad.name << ": " << unlocked.err;
        EXPECT_EQ(readAll(vaultFile), before) << bad.name;
    }
    // The lock file is removed, so the damaged-vault step below is not refused because of it.
    std::filesystem::remove_all(lockFile);

    // A damaged vault is named as such, and left alone.
    std::ofstream(vaultFile, std::ios::binary | std::ios::trunc) << "damaged";
    auto damaged = gateway.runToEnd({"--load-vault"});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_EQ(damaged.out, "Vault updated (0 providers): \n");
    // stderr lists the providers that were not saved and says the vault is damaged, and the file
    // keeps its damaged bytes.
    EXPECT_NE(damaged.err.find("openai, anthropic, gemini, deepseek"), std::string::npos) << damaged.err;
    EXPECT_NE(damaged.err.find("damaged"), std::string::npos) << damaged.err;
    EXPECT_EQ(readAll(vaultFile), "damaged");
}

// Imports run by several processes at once each keep their keys (the vault is read, merged and
// written under the data folder's lock); one that cannot get the lock within a few seconds says the
// folder is busy and changes nothing.
TEST_F(GatewayE2ETest, LoadVaultsRunAtOnceKeepEveryKeyAndABusyFolderChangesNothing) {
    // Eight providers that SetUp did not store, one per importer, so each child imports exactly
    // one key.
    const std::vector<std::pair<std::string, std::string>> providers{
        {"XAI_API_KEY", "xai"},
        {"MISTRAL_API_KEY", "mistral"},
        {"DASHSCOPE_API_KEY", "qwen"},
        {"KIMI_API_KEY", "kimi"},
        {"PERPLEXITY_API_KEY", "perplexity"},
        {"TOGETHER_API_KEY", "together"},
        {"DEEPINFRA_API_KEY", "deepinfra"},
        {"CEREBRAS_API_KEY", "cerebras"},
    };
    // Each importer is its own GatewayProcess on the shared home, so all eight write the same
    // vault file. None of them calls pointUpstreamsAt, because --load-vault needs no upstream.
    std::vector<std::unique_ptr<GatewayProcess>> importers;
    for (std::size_t i = 0; i < providers.size(); ++i)
        importers.push_back(std::make_unique<GatewayProcess>(home));

    // The vault as the processes seal it: this machine id and the (normalised) home folder.
    ScopedEnv pepper("VELMO_VAULT_PEPPER", nullptr);
    // Both variables are cleared in this process for the rest of the test. environment() never
    // passes them to the children, so the store opened here matches the children's setting.
    ScopedEnv info("VELMO_VAULT_INFO", nullptr);
    // Trailing slashes are trimmed, except for a lone "/". For example, "/tmp/h/" becomes
    // "/tmp/h", so the text matches the normalised home.
    std::string homeText = home.path().lexically_normal().string();
    while (homeText.size() > 1 && homeText.back() == '/') homeText.pop_back();
    const auto vaultFile = gateway.dataFolder() / "vault.vl";
    // Opens the vault in this process. Its secret material is the machine id that the
    // GatewayProcess constructor writes, without the newline, followed by the home text.
    const velmo::core::SecureKeyStore vault(vaultFile, [homeText] {
        return velmo::Result<std::string, velmo::core::SecureKeyStore::VaultError>(
            velmo::core::text::concat({"0123456789abcdef0123456789abcdef", homeText}));
    });

    // Two rounds: the second overwrites every key from the first, so the check shows that keys are
    // replaced as well as added.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(velmo::core::text::concat({"round ", std::to_string(round)}));
        // The expected map starts from SetUp's four keys, which every concurrent import must keep.
        velmo::core::SecureKeyStore::KeyMap expected{{"openai", "sk-openai"},
                                                     {"anthropic", "sk-anthropic"},
                                                     {"gemini", "gm-key"},
                                                     {"deepseek", "sk-deepseek"}};
        for (std::size_t i = 0; i < providers.size(); ++i) {
            // For example, round 1 gives xai the key "key-1-xai".
            const std::string key =
                velmo::core::text::concat({"key-", std::to_string(round), "-", providers[i].second});
            importers[i]->setEnv(providers[i].first, key);
            expected[providers[i].second] = key;
        }
        // All eight importers are started before any is waited for, so their imports overlap.
        for (auto& importer : importers) importer->start({"--load-vault"});
        for (std::size_t i = 0; i < providers.size(); ++i) {
            const auto done = importers[i]->wait();
            EXPECT_EQ(done.status, 0) << done.err;
            // Each child sees only its own provider variable, so each reports exactly one
            // provider.
            EXPECT_EQ(done.out, "Vault updated (1 providers): " + providers[i].second + "\n");
        }
        // Reading the vault here shows whether any import lost a key that another one stored.
        const auto keys = vault.loadKeys();
        ASSERT_TRUE(keys) << keys.error().description();
        EXPECT_EQ(*keys, expected);
    }

    const std::string before = readAll(vaultFile);
    {
        // This process holds the data folder's lock until the block ends, so the import below must
        // find the folder busy.
        const auto held = velmo::core::DataFolderLock::acquire(gateway.dataFolder());
        ASSERT_TRUE(held);
        importers[0]->setEnv("XAI_API_KEY", "key-while-busy");
        const auto busy = importers[0]->runToEnd({"--load-vault"});
        EXPECT_EQ(busy.status, 1);
        EXPECT_EQ(busy.out, "Vault updated (0 providers): \n");
        EXPECT_NE(
            busy.err.find(velmo::core::text::concat({"Not saved: xai. Could not change the key vault: the "
                                                     "data folder ",
                                                     gateway.dataFolder().string(), " is busy"})),
            std::string::npos)
            << busy.err;
        EXPECT_NE(busy.err.find("was left unchanged."), std::string::npos) << busy.err;
    }
    // After the lock is released, the vault still has the bytes it had before the busy import.
    EXPECT_EQ(readAll(vaultFile), before);
}

TEST_F(GatewayE2ETest, KeysSavedWhileServingAreUsedAtOnceAndAnUnreadableVaultIsNamed) {
    // The home folder written with a trailing "/" is the same home: the vault still opens.
    gateway.setEnv("HOME", home.path().string() + "/");
    serve();
    upstream.enqueue(MockResponse::json(200, kOpenAIAnswer));
    ASSERT_EQ(httpRequest("POST", base + "/v1/chat/completions", chatBody("openai/gpt-4o", false)).status,
              200);
    EXPECT_EQ(upstream.requests().back().header("Authorization"), "Bearer sk-openai");

    // A key imported by another process while the server runs is used by the next request.
    GatewayProcess importer(home);
    importer.setEnv("OPENAI_API_KEY", "sk-rotated");
    ASSERT_EQ(importer.runToEnd({"--load-vault"}).status, 0);
    upstream.enqueue(MockResponse::json(200, kOpenAIAnswer));
    ASSERT_EQ(httpRequest("POST", base + "/v1/chat/completions", chatBody("openai/gpt-4o", false)).status,
              200);
    // The running server did not keep the key it read earlier; the next request used the rotated
    // key.
    EXPECT_EQ(upstream.requests().back().header("Authorization"), "Bearer sk-rotated");

    // A vault that does not open is answered as such, not as a key to add.
    const std::size_t sent = upstream.requestCount();
    // The vault is damaged while the server runs. The next request must fail with 500
    // vault_unreadable and never reach the upstream.
    std::ofstream(gateway.dataFolder() / "vault.vl", std::ios::binary | std::ios::trunc) << "damaged";
    auto r = httpRequest("POST", base + "/v1/chat/completions", chatBody("openai/gpt-4o", false));
    EXPECT_EQ(r.status, 500);
    auto error = bj::parse(r.body).at("error");
    EXPECT_EQ(error.at("type").as_string(), "api_error");
    EXPECT_EQ(error.at("code").as_string(), "vault_unreadable");
    EXPECT_EQ(upstream.requestCount(), sent);

    // Deleting the vault makes every key absent.
    std::filesystem::remove(gateway.dataFolder() / "vault.vl");
    // With no vault file, the request is refused with 401 missing_provider_key, unlike the 500 for
    // a vault that exists but does not open.
    auto missing = httpRequest("POST", base + "/v1/chat/completions", chatBody("openai/gpt-4o", false));
    EXPECT_EQ(missing.status, 401);
    EXPECT_EQ(bj::parse(missing.body).at("error").at("code").as_string(), "missing_provider_key");
}

TEST_F(GatewayE2ETest, TerminationEndsAStreamWithItsClosingFramesAndExitsZero) {
    serve();
    // The answer without its "message_stop", then nothing: the stream never ends by itself.
    const std::string stream = kAnthropicStream;
    // The Anthropic stream, cut just before its message_stop event, so no end frame ever arrives
    // from upstream.
    MockResponse held = MockResponse::sse(stream.substr(0, stream.find("event: message_stop")));
    // End::hold keeps the upstream response open, which leaves the gateway mid-stream.
    held.end = MockResponse::End::hold;
    upstream.enqueue(held);
    HTTPResponse streamed;
    // The request runs on its own thread because it returns only when the gateway ends the stream.
    // streamed is read only after join().
    std::thread client([&] {
        streamed = httpRequest("POST", base + "/v1/chat/completions",
                               chatBody("anthropic/claude-opus-5", true), {"Content-Type: application/json"});
    });
    // Waiting until the upstream sees the request makes SIGTERM arrive while the stream is open,
    // not before it starts.
    ASSERT_TRUE(upstream.waitForRequests(1));
    const auto finished = gateway.stop(SIGTERM);
    client.join();
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_EQ(streamed.status, 200);
    const auto lines = dataLines(streamed.body);
    ASSERT_GE(lines.size(), 2u) << streamed.body;
    EXPECT_EQ(lines.back(), "[DONE]");
    // Before the final [DONE], the gateway sends one error chunk saying that it is shutting down.
    EXPECT_EQ(bj::parse(lines[lines.size() - 2]).at("error").at("message"), "The router is shutting down.");
}

// Request bodies and upstream answers above a quarter of a megabyte are parsed, built and shaped on
// the offload pool. Clients that reset at every step of that work (the body's parse, the upstream
// body's build for each retry and fallback, the shaping of a large whole answer; whole and
// streamed) end only their own requests: the gateway goes on answering, and exits cleanly.
TEST_F(GatewayE2ETest, ClientsThatResetDuringOffloadedWorkEndOnlyTheirOwnRequests) {
    // The same fallback chain as the fallback test: openai/gpt-4o falls back to
    // deepseek/deepseek-v4-flash.
    writeDataFile("router-config.json",
                  R"({"aliases":{},"disabledIDs":[],"favoriteIDs":[],)"
                  R"("fallbackChains":{"openai/gpt-4o":["deepseek/deepseek-v4-flash"]}})");
    // 320 KiB is 327680 bytes, above the quarter megabyte of 262144 bytes, so DeepSeek's whole
    // answer is shaped on the offload pool.
    const std::string largeText(320 * 1024, 'a');
    // Paths pick the provider. OpenAI always fails with 500, and Anthropic's /v1/messages streams.
    // DeepSeek streams when the body asks for a stream and otherwise returns the large whole
    // answer.
    upstream.setHandler([&](const MockRequest& r) {
        if (r.target == "/v1/chat/completions")  // openai: retried at once, then its fallback
            return MockResponse::json(500, R"({"error":{"message":"boom"}})").withHeader("Retry-After", "0");
        if (r.target == "/v1/messages") return MockResponse::sse(kAnthropicStream);
        if (r.body.find("\"stream\":true") != std::string::npos)
            return MockResponse::sse(
                "data: {\"id\":\"d\",\"object\":\"chat.completion.chunk\",\"created\":1,\"model\":\"m\","
                "\"choices\":[{\"index\":0,\"delta\":{\"content\":\"streamed\"},\"finish_reason\":\"stop\"}]}"
                "\n\ndata: [DONE]\n\n");
        return MockResponse::json(
            200, R"({"id":"d","object":"chat.completion","created":1,"model":"deepseek-v4-flash",)"
                 R"("choices":[{"index":0,"message":{"role":"assistant","content":")" +
                     largeText + R"("},"finish_reason":"stop"}]})");
    });
    serve();

    // 400 KiB of content makes the request body itself larger than a quarter megabyte.
    const std::string largeContent(400 * 1024, 'q');
    // content is a reference. The last case binds it to a 10-character substring, which gives a
    // small body whose answer is still large.
    struct Case {
        const char* name;
        std::string model;
        bool stream;
        const std::string& content;
    } cases[] = {
        {"whole: large body, retries, a fallback with a large answer", "openai/gpt-4o", false, largeContent},
        {"stream: large body, retries, a fallback", "openai/gpt-4o", true, largeContent},
        {"stream: large body built as a tree", "anthropic/claude-opus-5", true, largeContent},
        {"whole: small body, large answer", "deepseek/deepseek-v4-flash", false, largeText.substr(0, 10)},
    };
    // Resets are spread from 0 to 300 ms after the request is sent, so they land on different
    // steps of the offloaded work.
    const std::chrono::milliseconds delays[] = {
        std::chrono::milliseconds(0),   std::chrono::milliseconds(1),  std::chrono::milliseconds(3),
        std::chrono::milliseconds(8),   std::chrono::milliseconds(20), std::chrono::milliseconds(50),
        std::chrono::milliseconds(120), std::chrono::milliseconds(300)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string body = R"({"model":")" + c.model + R"(","messages":[{"role":"user","content":")" +
                                 c.content + R"("}],"stream":)" + (c.stream ? "true" : "false") + "}";
        // A hand-written HTTP/1.1 request with Content-Length, because sendThenReset writes raw
        // bytes to the socket.
        const std::string request =
            "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body;
        // Each round starts eight clients at once, one per delay, and waits for all of them to
        // reset.
        for (int round = 0; round < 2; ++round) {
            std::vector<std::thread> clients;
            for (const auto delay : delays)
                clients.emplace_back([&, delay] { sendThenReset(port, request, delay); });
            for (auto& t : clients) t.join();
        }
        // The same request, waited for, is still answered whole.
        const auto answered = httpRequest("POST", base + "/v1/chat/completions", body);
        EXPECT_EQ(answered.status, 200) << answered.body.substr(0, 300);
    }
    // After all the resets, the gateway must still answer /health and exit with 0 on SIGTERM.
    EXPECT_EQ(httpRequest("GET", base + "/health").status, 200);
    const auto finished = gateway.stop(SIGTERM);
    EXPECT_EQ(finished.status, 0) << finished.err;
}
