#pragma once

namespace velmo::test {

// A loopback TCP port that was free a moment ago, for a server that must be told its port (the
// program's `--serve PORT`, the server controller's setting). It is drawn from below the system's
// ephemeral range, so the port-0 listeners and outgoing connections of tests running in parallel
// (which the system places in that range) cannot take it before the server binds it.
int freeLoopbackPort();

// A listener on a system-chosen loopback port, held until destroyed or closed: connections to it
// complete, but nothing reads or answers them (a port in use, an upstream that never answers).
class LoopbackListener {
public:
    LoopbackListener();
    ~LoopbackListener() { close(); }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int port() const { return m_port; }
    void close();

private:
    int m_fd = -1;
    int m_port = 0;
};

}  // namespace velmo::test
