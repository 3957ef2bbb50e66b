#pragma once

#include "app/JSONFileSaver.h"
#include "app/StoreError.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace velmo::app {

// What a JSON store shows beside what its file holds, and the store's last error: the bookkeeping
// around JSONFileSaver that every such store shares. A change is shown once it is saved or waiting
// for the folder (the last error then says it is not saved yet); a save that fails, at once or when
// its turn comes, puts back what the file holds and says so. Main thread only.
template <typename Value>
class SavedState {
public:
    // `changed` runs after every change of current(), `errorChanged` after every change of
    // lastError(); `saver` writes the store's file and must outlive the state's use.
    SavedState(const JSONFileSaver& saver, std::function<void()> changed, std::function<void()> errorChanged)
        : m_saver(saver), m_changed(std::move(changed)), m_errorChanged(std::move(errorChanged)) {}

    const Value& current() const { return m_current; }
    const Value& saved() const { return m_saved; }
    const std::optional<std::string>& lastError() const { return m_lastError; }

    // What the file holds now (read from it, or empty for a file that cannot be used), shown too.
    void load(Value value) {
        m_saved = value;
        if (value == m_current) return;
        m_current = std::move(value);
        m_changed();
    }

    // After the saver wrote `value` or keeps it waiting: shown, and on disk when saved. A failed
    // outcome undoes instead.
    StoreResult settle(Value value, const JSONFileSaver::Outcome& outcome) {
        if (outcome.kind == JSONFileSaver::Outcome::Kind::failed) return undo(outcome.reason);
        m_current = std::move(value);
        if (outcome.kind == JSONFileSaver::Outcome::Kind::saved) m_saved = m_current;
        m_changed();
        setLastError(m_saver.waitingNote(outcome));
        return std::monostate{};
    }

    // The outcome of a save that waited for the folder.
    void retried(const JSONFileSaver::Outcome& outcome) {
        if (outcome.kind == JSONFileSaver::Outcome::Kind::failed) {
            (void)undo(outcome.reason);
            return;
        }
        m_saved = m_current;
        setLastError(std::nullopt);
    }

    void setLastError(std::optional<std::string> error) {
        if (error == m_lastError) return;
        m_lastError = std::move(error);
        m_errorChanged();
    }

    // `message` as the last error, and as the error returned.
    StoreError failure(std::string message) {
        setLastError(message);
        return StoreError{std::move(message)};
    }

private:
    // A save that failed: back to what the file holds, and the error.
    StoreError undo(const std::string& reason) {
        const bool unsaved = m_current != m_saved;
        if (unsaved) {
            m_current = m_saved;
            m_changed();
        }
        return failure(m_saver.notSaved(reason) +
                       (unsaved ? ". The changes not saved yet were undone." : ". Nothing was changed."));
    }

    const JSONFileSaver& m_saver;
    std::function<void()> m_changed;
    std::function<void()> m_errorChanged;
    Value m_current{};
    Value m_saved{};
    std::optional<std::string> m_lastError;
};

}  // namespace velmo::app
