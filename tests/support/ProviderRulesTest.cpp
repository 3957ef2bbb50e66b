// The mock upstream's copy of the providers' request rules: each documented refusal is refused, and
// the nearest accepted body is accepted, so a regression in a translation fails the test that sent
// it rather than reach a real provider.
#include "support/ProviderRules.h"

#include "core/json/Json.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <functional>
#include <string>

namespace bj = boost::json;

namespace {

// Each case text must be a JSON object. This helper adds no check of its own, so a malformed case
// fails inside value() or as_object() rather than showing up as a refusal.
bj::object body(std::string_view text) {
    return velmo::core::json::parse(text).value().as_object();
}

}  // namespace

TEST(ProviderRules, AnthropicMessages) {
    // A three-message tool loop: the user's question, an assistant turn ending in tool_use "t",
    // and the user's tool_result for "t". The text starts at "messages" with no brace, so the
    // cases wrap it in the rest of the body. %s marks where a block goes ahead of the tool_use,
    // and any block put there must end with a comma.
    const std::string loop =
        R"("messages":[{"role":"user","content":"q"},{"role":"assistant","content":[%s{"type":"tool_use","id":"t","name":"f","input":{}}]},
                       {"role":"user","content":[{"type":"tool_result","tool_use_id":"t","content":"r"}]}])";
    // Only the first "%s" is replaced; withLoop("") leaves the assistant content as just the
    // tool_use block.
    const auto withLoop = [&](std::string_view first) {
        std::string s = loop;
        s.replace(s.find("%s"), 2, first);
        return s;
    };
    // refused says whether anthropicMessagesRefusal must return a message; name is streamed out
    // when a case fails so it can be found.
    struct Case {
        const char* name;
        std::string body;
        bool refused;
    };
    // Refused bodies sit beside the nearest accepted ones. top_p 0.9 is refused and 0.95 accepted
    // with the same thinking settings. budget_tokens 2048 with max_tokens 2048 is refused, while
    // the other thinking cases use max_tokens 4096. The unsigned tool loop is accepted when
    // thinking is off. A stop sequence with spaces around "END" is accepted, but "\n" alone and ""
    // are refused.
    const Case cases[] = {
        {"plain", R"({"model":"m","max_tokens":10,"messages":[{"role":"user","content":"q"}]})", false},
        {"none with parallel switch",
         R"({"model":"m","max_tokens":10,"messages":[{"role":"user","content":"q"}],"tool_choice":{"type":"none","disable_parallel_tool_use":true}})",
         true},
        {"budget not below max_tokens",
         R"({"model":"m","max_tokens":2048,"messages":[{"role":"user","content":"q"}],"thinking":{"type":"enabled","budget_tokens":2048}})",
         true},
        {"temperature beside thinking",
         R"({"model":"m","max_tokens":4096,"temperature":0.5,"messages":[{"role":"user","content":"q"}],"thinking":{"type":"enabled","budget_tokens":2048}})",
         true},
        {"low top_p beside thinking",
         R"({"model":"m","max_tokens":4096,"top_p":0.9,"messages":[{"role":"user","content":"q"}],"thinking":{"type":"enabled","budget_tokens":2048}})",
         true},
        {"top_p 0.95 beside thinking",
         R"({"model":"m","max_tokens":4096,"top_p":0.95,"messages":[{"role":"user","content":"q"}],"thinking":{"type":"enabled","budget_tokens":2048}})",
         false},
        {"forced tool beside thinking",
         R"({"model":"m","max_tokens":4096,"tool_choice":{"type":"any"},"messages":[{"role":"user","content":"q"}],"thinking":{"type":"enabled","budget_tokens":2048}})",
         true},
        {"tool loop without its thinking",
         R"({"model":"m","max_tokens":4096,"thinking":{"type":"enabled","budget_tokens":2048},)" +
             withLoop("") + "}",
         true},
        {"tool loop with its thinking",
         R"({"model":"m","max_tokens":4096,"thinking":{"type":"enabled","budget_tokens":2048},)" +
             withLoop(R"({"type":"thinking","thinking":"x","signature":"s"},)") + "}",
         false},
        {"thinking block without signature",
         R"({"model":"m","max_tokens":4096,"thinking":{"type":"enabled","budget_tokens":2048},)" +
             withLoop(R"({"type":"thinking","thinking":"x"},)") + "}",
         true},
        {"tool loop without thinking on", R"({"model":"m","max_tokens":4096,)" + withLoop("") + "}", false},
        {"line break as stop sequence",
         R"({"model":"m","max_tokens":10,"messages":[{"role":"user","content":"q"}],"stop_sequences":["END","\n"]})",
         true},
        {"empty stop sequence",
         R"({"model":"m","max_tokens":10,"messages":[{"role":"user","content":"q"}],"stop_sequences":[""]})",
         true},
        {"stop sequence with spaces around text",
         R"({"model":"m","max_tokens":10,"messages":[{"role":"user","content":"q"}],"stop_sequences":[" END\n"]})",
         false},
        {"image media type in another spelling",
         R"({"model":"m","max_tokens":10,"messages":[{"role":"user","content":[{"type":"image","source":{"type":"base64","media_type":"image/jpg","data":"AA"}}]}]})",
         true},
        {"image media type as documented",
         R"({"model":"m","max_tokens":10,"messages":[{"role":"user","content":[{"type":"image","source":{"type":"base64","media_type":"image/webp","data":"AA"}}]}]})",
         false},
    };
    // Only whether a refusal came back is compared; its message text is not checked.
    for (const auto& c : cases)
        EXPECT_EQ(velmo::test::anthropicMessagesRefusal(body(c.body)).has_value(), c.refused) << c.name;
}

TEST(ProviderRules, Gemini) {
    // Two parallel calls, f and g, are answered by two functionResponses. %s sits inside the first
    // part right after its functionCall value, so a signature becomes a sibling of functionCall in
    // that part, and g's part always stays unsigned.
    const std::string loop =
        R"({"contents":[{"role":"user","parts":[{"text":"q"}]},{"role":"model","parts":[{"functionCall":{"name":"f","args":{}}%s},{"functionCall":{"name":"g","args":{}}}]},
                        {"role":"user","parts":[{"functionResponse":{"name":"f","response":{}}},{"functionResponse":{"name":"g","response":{}}}]}]})";
    const auto withSignature = [&](std::string_view signature) {
        std::string s = loop;
        s.replace(s.find("%s"), 2, signature);
        return s;
    };
    struct Case {
        const char* name;
        const char* model;
        std::string body;
        bool refused;
    };
    // The same unsigned loop is refused for a 3.x model and accepted for 2.5. In "earlier turn is
    // not checked", the unsigned call is followed by a model text turn and a fresh user turn, and
    // that body is accepted. The thinking cases differ only in model name: budget 0 is refused on
    // the Pro model and accepted on Flash.
    const Case cases[] = {
        {"unsigned step on 3.x", "gemini-3.6-flash", withSignature(""), true},
        {"signed step on 3.x", "gemini-3.6-flash", withSignature(R"(,"thoughtSignature":"abc")"), false},
        {"unsigned step on 2.5", "gemini-2.5-flash", withSignature(""), false},
        {"earlier turn is not checked", "gemini-3.6-flash",
         R"({"contents":[{"role":"user","parts":[{"text":"q"}]},{"role":"model","parts":[{"functionCall":{"name":"f","args":{}}}]},
                         {"role":"user","parts":[{"functionResponse":{"name":"f","response":{}}}]},
                         {"role":"model","parts":[{"text":"done"}]},{"role":"user","parts":[{"text":"next"}]}]})",
         false},
        {"level and budget", "gemini-3.6-flash",
         R"({"contents":[],"generationConfig":{"thinkingConfig":{"thinkingLevel":"low","thinkingBudget":1024}}})",
         true},
        {"level on 2.5", "gemini-2.5-flash",
         R"({"contents":[],"generationConfig":{"thinkingConfig":{"thinkingLevel":"low"}}})", true},
        {"minimal on a Pro", "gemini-3.1-pro-preview",
         R"({"contents":[],"generationConfig":{"thinkingConfig":{"thinkingLevel":"minimal"}}})", true},
        {"budget 0 on a Pro", "gemini-2.5-pro",
         R"({"contents":[],"generationConfig":{"thinkingConfig":{"thinkingBudget":0}}})", true},
        {"budget 0 on Flash", "gemini-2.5-flash",
         R"({"contents":[],"generationConfig":{"thinkingConfig":{"thinkingBudget":0}}})", false},
        {"calling config without declarations", "gemini-2.5-flash",
         R"({"contents":[],"toolConfig":{"functionCallingConfig":{"mode":"AUTO"}}})", true},
        {"calling config beside declarations", "gemini-2.5-flash",
         R"({"contents":[],"tools":[{"functionDeclarations":[{"name":"f"}]}],"toolConfig":{"functionCallingConfig":{"mode":"NONE"}}})",
         false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(velmo::test::geminiRefusal(c.model, body(c.body)).has_value(), c.refused) << c.name;
}

TEST(ProviderRules, DashScope) {
    // With enable_thinking true, both stream false and a missing stream are refused; only stream
    // true is accepted. With enable_thinking false, a non-streaming body passes.
    EXPECT_TRUE(velmo::test::dashScopeRefusal(body(R"({"enable_thinking":true,"stream":false})")));
    EXPECT_TRUE(velmo::test::dashScopeRefusal(body(R"({"enable_thinking":true})")));
    EXPECT_FALSE(velmo::test::dashScopeRefusal(body(R"({"enable_thinking":true,"stream":true})")));
    EXPECT_FALSE(velmo::test::dashScopeRefusal(body(R"({"enable_thinking":false,"stream":false})")));

    // Built positionally with empty headers. providerRefusal picks its rule from target, and this
    // /compatible-mode/ path reaches the DashScope check.
    velmo::test::MockRequest request{
        "POST", "/compatible-mode/v1/chat/completions", {}, R"({"enable_thinking":true})"};
    const auto refusal = velmo::test::providerRefusal(request);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->status, 400);
    request.target = "/v1/chat/completions";  // another provider: no such rule
    EXPECT_FALSE(velmo::test::providerRefusal(request));
}
