#pragma once

#include <QTimer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace velmo::app {

// Brings back a store's save that found the data folder busy (another process holds its lock), so
// that the main thread never waits for that lock: a single-shot timer, armed only while a save
// waits (nothing ticks while idle), first after 25 ms, then backing off to one try a second.
// Main thread only; the store owns it, so a try never outlives the store.
class SaveRetry final {
public:
    static constexpr std::chrono::milliseconds kFirstDelay{25};
    static constexpr std::chrono::milliseconds kLongestDelay{1000};

    explicit SaveRetry(std::function<void()> attempt);

    // Arms the next try unless one is armed already.
    void schedule();
    // Disarms; the next schedule() starts from the first delay again.
    void cancel();
    bool scheduled() const { return m_timer.isActive(); }

    // What a store shows while its latest changes wait: "The latest changes are not saved yet: the
    // data folder /home/u/.local/share/VelmoRouter is busy with another process's changes. They are
    // saved as soon as it is free."
    static std::string waitingMessage(const std::filesystem::path& folder);
    // At quit no window is left to show a save that could not be made: "velmo-router: `message`"
    // goes to standard error instead.
    static void reportAtQuit(std::string_view message);

private:
    QTimer m_timer;
    std::chrono::milliseconds m_nextDelay = kFirstDelay;
};

}  // namespace velmo::app
