#pragma once

#include "app/PlaygroundAnswerReader.h"
#include "app/PlaygroundRequest.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <string>

class QNetworkAccessManager;
class QNetworkReply;

namespace velmo::app {

// The Playground's request and what came back: sends one chat-completions request to the running
// gateway over loopback HTTP, the way any outside client does (it never calls the gateway's code),
// and reads the answer as an event stream or whole into a transcript that the screen shows.
//
// Main thread only. One request at a time: send() while one runs does nothing. A request that is
// cancelled or timed out is detached at once, so nothing it would still report reaches the state.
// A request still running when the session is destroyed (the user left the screen) is not
// cancelled: it runs to its end unseen, so the gateway answers and logs it as it would any client.
// Every refusal or error answer of the gateway (in either mode) and every transport failure ends
// up in the error line; only a cancellation is silent.
class PlaygroundSession final : public QObject {
    Q_OBJECT
public:
    // Longest wait for the connection, the answer's head or the next bytes of its body.
    static constexpr std::chrono::milliseconds kIdleTimeout{60'000};
    static constexpr const char* kTimedOutMessage = "The request timed out.";

    explicit PlaygroundSession(QObject* parent = nullptr);
    ~PlaygroundSession() override;

    // Replaces the idle time-out (tests).
    void setIdleTimeout(std::chrono::milliseconds timeout);

    // Starts a request unless one runs: clears the transcript, sets `requestJSON` to the body as
    // shown, and POSTs the body (compact) to http://127.0.0.1:<port>/v1/chat/completions with
    // "Content-Type: application/json" and, when `bearerToken` is not empty, "Authorization:
    // Bearer <bearerToken>".
    void send(const PlaygroundRequest& request, std::int64_t port, const std::string& bearerToken);
    // Stops the running request: `running` is false at once and the transcript keeps what it holds.
    void cancel();

    bool running() const { return m_running; }
    const std::string& requestJSON() const { return m_requestJSON; }
    const PlaygroundAnswerReader::Transcript& transcript() const { return m_reader.transcript(); }
    // Counts the requests sent: while it stays the same, the output and raw texts only grow
    // (a whole answer's raw text aside), so a view may append what is new.
    std::uint64_t run() const { return m_run; }

signals:
    // Anything above changed.
    void changed();

private:
    enum class Mode { undecided, events, whole };

    void onReadyRead();
    void onFinished();
    void onIdleTimeout();
    void decideMode(const QNetworkReply& reply);
    // Detaches and aborts the reply; nothing it reports afterwards reaches this object.
    void abandonReply();
    // Detaches the reply without aborting it; it and the network manager end once it is done.
    void letFinishUnseen();
    void end();

    QNetworkAccessManager* m_network;
    QPointer<QNetworkReply> m_reply;
    QTimer m_idleTimer;
    PlaygroundAnswerReader m_reader;
    std::string m_requestJSON;
    std::string m_body;  // a whole answer, until it is complete
    Mode m_mode = Mode::undecided;
    bool m_streaming = false;
    bool m_running = false;
    std::uint64_t m_run = 0;
};

}  // namespace velmo::app
