#include "ui/docs/CodeCard.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace velmo;

namespace {

TEST(CodeCard, LanguageLabels) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"from openai import OpenAI\nclient = OpenAI()", "javascript"},  // the first test wins
        {"const r = await client.chat.completions.create({})", "javascript"},
        {"import openai\nclient = openai.OpenAI()", "python"},
        {"from openai import types", "python"},
        {"curl http://localhost:8787/health", "bash"},
        {"\ncurl http://localhost:8787/health", "code"},
        {"CURL http://x", "code"},
        {" {\"a\": 1}", "code"},
        {"{\"a\": 1}", "json"},
        {"[1, 2]", "json"},
        {"export OPENAI_BASE_URL=x", "code"},
    };
    for (const auto& [code, label] : cases)
        EXPECT_EQ(ui::CodeCard::language(QString::fromUtf8(code)), label) << code;
}

}  // namespace
