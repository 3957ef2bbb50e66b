#include "core/crypto/Random.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <set>

using namespace velmo::core;

TEST(Random, UUIDFormAndUniqueness) {
    const std::regex form("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto u = makeUUID();
        EXPECT_TRUE(std::regex_match(u, form)) << u;
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 200u);
    auto hex = randomHex(12);
    EXPECT_TRUE(std::regex_match(hex, std::regex("^[0-9a-f]{12}$"))) << hex;
    hex = randomHex(7);  // an odd count uses half of the last byte
    EXPECT_TRUE(std::regex_match(hex, std::regex("^[0-9a-f]{7}$"))) << hex;
    EXPECT_EQ(randomBytes(24).size(), 24u);
}

// Identifiers come from per-thread batches; a forked child must not hand out the parent's next ones.
TEST(Random, ForkedChildDrawsDifferentIdentifiers) {
    (void)makeUUID();  // the calling thread now holds a partly used batch
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string u = makeUUID() + randomHex(12);
        const auto written = write(fds[1], u.data(), u.size());
        _exit(written == static_cast<ssize_t>(u.size()) ? 0 : 1);
    }
    close(fds[1]);
    const std::string mine = makeUUID() + randomHex(12);
    std::string theirs(mine.size(), '\0');
    std::size_t got = 0;
    while (got < theirs.size()) {
        const auto n = read(fds[0], theirs.data() + got, theirs.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(got, mine.size());
    EXPECT_NE(theirs.substr(0, 36), mine.substr(0, 36));
    EXPECT_NE(theirs.substr(36), mine.substr(36));
}
