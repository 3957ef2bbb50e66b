#include "gateway/CommandLine.h"

#include <gtest/gtest.h>

#include <vector>

using velmo::gateway::CommandLine;
using Mode = CommandLine::Mode;

namespace {
CommandLine parse(std::vector<const char*> args) {
    return CommandLine::parse(args);
}
}  // namespace

TEST(CommandLine, ModeChoice) {
    struct Case {
        std::vector<const char*> args;
        Mode mode;
        std::int64_t port;
    } cases[] = {
        {{"velmo-router"}, Mode::windowed, 8787},
        {{"velmo-router", "--serve"}, Mode::serve, 8787},
        {{"velmo-router", "--serve", "9000"}, Mode::serve, 9000},
        {{"velmo-router", "--serve", "9000", "--serve", "1"}, Mode::serve, 9000},
        {{"velmo-router", "--serve", "--load-vault"}, Mode::loadVault, 8787},
        {{"velmo-router", "--load-vault", "--serve", "1"}, Mode::loadVault, 8787},
        {{"--load-vault"}, Mode::loadVault, 8787},  // argument 0 counts
        {{"velmo-router", "--Serve"}, Mode::windowed, 8787},
        {{"velmo-router", "-serve"}, Mode::windowed, 8787},
        {{"velmo-router", "--serve=9000"}, Mode::windowed, 8787},
        {{"velmo-router", "--unknown", "--serve", "+42"}, Mode::serve, 42},
    };
    for (const auto& c : cases) {
        auto cl = parse(c.args);
        EXPECT_EQ(cl.mode, c.mode) << c.args.back();
        if (c.mode == Mode::serve) {
            EXPECT_EQ(cl.port, c.port) << c.args.back();
        }
    }
}

TEST(CommandLine, PortText) {
    struct Case {
        const char* text;
        std::int64_t port;
    } cases[] = {
        {"8080", 8080},
        {"+8080", 8080},
        {"-1", -1},
        {"0", 0},
        {"70000", 70000},
        {"", 8787},
        {"+", 8787},
        {"-", 8787},
        {"abc", 8787},
        {"80a", 8787},
        {" 80", 8787},
        {"80 ", 8787},
        {"++1", 8787},
        {"9223372036854775807", 9223372036854775807},
        {"9223372036854775808", 8787},
        {"-9223372036854775808", INT64_MIN},
        {"-9223372036854775809", 8787},
    };
    for (const auto& c : cases)
        EXPECT_EQ(velmo::gateway::parsePortText(c.text), c.port) << '"' << c.text << '"';
}
