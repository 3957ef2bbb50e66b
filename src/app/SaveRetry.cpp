/*
 * Implements the retry timer: schedule() arms one single-shot try whose delay doubles with each
 * call up to the cap, and cancel() starts it over.
 */
#include "app/SaveRetry.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace velmo::app {

SaveRetry::SaveRetry(std::function<void()> attempt) {
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, [attempt = std::move(attempt)] { attempt(); });
}

void SaveRetry::schedule() {
    if (m_timer.isActive()) return;
    // Successive tries wait 25, 50, 100, 200, 400 and 800 ms, then 1000 ms each, until cancel()
    // restores 25.
    m_timer.start(m_nextDelay);
    m_nextDelay = std::min(m_nextDelay * 2, kLongestDelay);
}

void SaveRetry::cancel() {
    m_timer.stop();
    m_nextDelay = kFirstDelay;
}

std::string SaveRetry::waitingMessage(const std::filesystem::path& folder) {
    return "The latest changes are not saved yet: the data folder " + folder.string() +
           " is busy with another process's changes. They are saved as soon as it is free.";
}

void SaveRetry::reportAtQuit(std::string_view message) {
    std::string line = "velmo-router: ";
    line += message;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace velmo::app
