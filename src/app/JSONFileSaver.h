#pragma once

#include "app/SaveRetry.h"
#include "core/PersistenceService.h"

#include <boost/json/value.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::app {

// Writes a store's JSON file in the data folder from the main thread without ever waiting there for
// the folder's lock. When another process holds it, the document waits in memory and a retry (see
// SaveRetry) writes it once the folder is free; a newer document replaces a waiting one, so the
// file always ends with the store's latest state and an older state never lands after a newer one.
// At quit the application ends the wait itself (finish(), discard()). A document still waiting
// when the saver is destroyed anyway is written then, waiting for the lock as long as any writer
// does; one that still cannot be written is reported on standard error.
//
// Main thread only.
class JSONFileSaver final {
public:
    struct Outcome {
        enum class Kind {
            saved,    // on disk
            waiting,  // another process holds the folder's lock: written by a later retry
            failed,   // not written, and no longer waiting (see `reason`)
        };
        Kind kind = Kind::saved;
        std::string reason;  // for failed: a clause ("Permission denied", the lock's description)
    };

    // `subject` names the content for the report at quit ("the routing configuration");
    // `retried` gets the outcome (saved or failed) of every retry that wrote or gave up.
    JSONFileSaver(core::PersistenceService persistence, std::string_view fileName, std::string subject,
                  std::function<void(const Outcome&)> retried);
    ~JSONFileSaver();
    JSONFileSaver(const JSONFileSaver&) = delete;
    JSONFileSaver& operator=(const JSONFileSaver&) = delete;

    // Writes `document` now when the folder's lock is free, else keeps it waiting. A failure drops
    // a waiting document too.
    Outcome save(const boost::json::value& document);
    // The same for a caller that already holds the folder's lock.
    Outcome save(const core::DataFolderLock& lock, const boost::json::value& document);

    bool waiting() const { return m_waiting.has_value(); }
    // "`subject` could not be saved to `file` (`reason`)": how every report of a save that did not
    // happen begins; the caller says what became of the changes.
    std::string notSaved(std::string_view reason) const;
    // What a store shows after `outcome`: while its document waits for the folder, that its latest
    // changes are not saved yet (SaveRetry::waitingMessage); otherwise nothing.
    std::optional<std::string> waitingNote(const Outcome& outcome) const;
    // Forgets a waiting document.
    void discard();
    // Ends the wait of a waiting document now, for the end of the process: writes it, waiting up to
    // `wait` for the folder (on the calling thread: only once no window is left to freeze), and
    // forgets it when it still cannot be written. The store hears the outcome as it hears a
    // retry's; one that stayed busy fails. Returns, for a document that was lost, "`subject` could
    // not be saved to `file` (`reason`): the latest changes are lost."; nothing when none waited.
    std::optional<std::string> finish(std::chrono::milliseconds wait);
    const std::string& subject() const { return m_subject; }
    std::filesystem::path file() const { return m_persistence.fileURL(m_fileName); }

private:
    Outcome tryLocked(const boost::json::value& document, std::chrono::milliseconds wait);
    Outcome write(const core::DataFolderLock& lock, const boost::json::value& document);
    void retry();
    // Writes the waiting document, waiting up to `wait`; drops it when the folder stayed busy.
    Outcome writeOrDrop(std::chrono::milliseconds wait);
    std::string lost(const Outcome& outcome) const;

    core::PersistenceService m_persistence;
    std::string m_fileName;
    std::string m_subject;
    std::function<void(const Outcome&)> m_retried;
    std::optional<boost::json::value> m_waiting;
    SaveRetry m_retry;
};

}  // namespace velmo::app
