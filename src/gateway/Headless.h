#pragma once

#include <cstdint>

namespace velmo::gateway {

// "--load-vault": imports provider keys from the environment into the vault at its default place,
// prints the summary line and returns the exit status (always 0).
int runLoadVault();

// "--serve": builds the gateway from the data folder and serves on 127.0.0.1:`port` until the
// process is terminated (SIGINT or SIGTERM end it cleanly with status 0). Prints
// "Velmo Router serving on http://127.0.0.1:<port>/v1" once listening; on a start failure (port
// in use, a port outside 1–65535, an unusable local-keys file) writes the reason to standard error
// and returns 1. Creates no Qt object.
int runHeadless(std::int64_t port);

}  // namespace velmo::gateway
