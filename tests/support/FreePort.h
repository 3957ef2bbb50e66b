#pragma once

namespace velmo::test {

// A loopback TCP port that was free a moment ago, for a server that must be told its port (the
// program's `--serve PORT`, the server controller's setting). It is drawn from below the system's
// ephemeral range, so the port-0 listeners and outgoing connections of tests running in parallel
// (which the system places in that range) cannot take it before the server binds it.
int freeLoopbackPort();

}  // namespace velmo::test
