// Process entry: chooses the mode from the arguments before any Qt object exists, so "--serve" and
// "--load-vault" run without a display.
#include "gateway/CommandLine.h"
#include "gateway/Headless.h"

#include <cstdio>

int main(int argc, char** argv) {
    using velmo::gateway::CommandLine;
    const auto cl =
        CommandLine::parse({const_cast<const char* const*>(argv), static_cast<std::size_t>(argc)});
    switch (cl.mode) {
        case CommandLine::Mode::loadVault:
            return velmo::gateway::runLoadVault();
        case CommandLine::Mode::serve:
            return velmo::gateway::runHeadless(cl.port);
        case CommandLine::Mode::windowed:
            break;
    }
    std::fputs(
        "velmo-router: the desktop application is not built yet; run with --serve [port] or --load-vault.\n",
        stderr);
    return 1;
}
