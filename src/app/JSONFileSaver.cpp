/*
 * Every save goes through tryLocked, which either writes under the data folder's lock or, when the
 * lock is busy, parks the document in m_waiting and schedules m_retry. write() first clears any
 * parked document, so only the newest one survives. retry() runs tryLocked again without waiting,
 * and tells the store through m_retried only once the document was written or given up. finish()
 * and the destructor end a remaining wait through writeOrDrop, which waits for the lock and drops
 * the document when the folder stays busy.
 */
#include "app/JSONFileSaver.h"

#include <chrono>
#include <utility>

namespace velmo::app {

using Kind = JSONFileSaver::Outcome::Kind;

JSONFileSaver::JSONFileSaver(core::PersistenceService persistence, std::string_view fileName,
                             std::string subject, std::function<void(const Outcome&)> retried)
    : m_persistence(std::move(persistence)),
      m_fileName(fileName),
      m_subject(std::move(subject)),
      m_retried(std::move(retried)),
      m_retry([this] { retry(); }) {}

JSONFileSaver::~JSONFileSaver() {
    if (!m_waiting) return;
    // At quit: the window is gone, so waiting here freezes nothing the user sees. The store is being
    // destroyed: it hears nothing.
    const Outcome last = writeOrDrop(core::DataFolderLock::kWait);
    if (last.kind != Kind::saved) SaveRetry::reportAtQuit(lost(last));
}

std::optional<std::string> JSONFileSaver::finish(std::chrono::milliseconds wait) {
    if (!m_waiting) return std::nullopt;
    const Outcome last = writeOrDrop(wait);
    // The store hears every outcome here, saved included, so it can clear its waiting note.
    if (m_retried) m_retried(last);
    if (last.kind == Kind::saved) return std::nullopt;
    return lost(last);
}

JSONFileSaver::Outcome JSONFileSaver::writeOrDrop(std::chrono::milliseconds wait) {
    // The document is taken out before the attempt. A busy lock parks it again, and the discard
    // below drops it and cancels the retry that parking scheduled.
    const boost::json::value document = std::move(*m_waiting);
    m_waiting.reset();
    const Outcome last = tryLocked(document, wait);
    if (last.kind != Kind::waiting) return last;
    discard();
    return {Kind::failed, "the data folder stayed busy"};
}

std::string JSONFileSaver::lost(const Outcome& outcome) const {
    return notSaved(outcome.reason) + ": the latest changes are lost.";
}

std::string JSONFileSaver::notSaved(std::string_view reason) const {
    return m_subject + " could not be saved to " + file().string() + " (" + std::string(reason) + ")";
}

std::optional<std::string> JSONFileSaver::waitingNote(const Outcome& outcome) const {
    if (outcome.kind != Kind::waiting) return std::nullopt;
    return SaveRetry::waitingMessage(m_persistence.rootDirectory());
}

JSONFileSaver::Outcome JSONFileSaver::save(const boost::json::value& document) {
    // A zero wait keeps the main thread from blocking on another process's lock.
    return tryLocked(document, std::chrono::milliseconds(0));
}

JSONFileSaver::Outcome JSONFileSaver::save(const core::DataFolderLock& lock,
                                           const boost::json::value& document) {
    // Any waiting document is dropped even when this write fails, because it is older than
    // `document`.
    return write(lock, document);
}

void JSONFileSaver::discard() {
    m_waiting.reset();
    m_retry.cancel();
}

JSONFileSaver::Outcome JSONFileSaver::tryLocked(const boost::json::value& document,
                                                std::chrono::milliseconds wait) {
    auto lock = m_persistence.lock(wait);
    if (lock) return write(*lock, document);
    if (lock.error().kind == core::DataFolderLock::Error::Kind::busy) {
        // This replaces any older waiting document.
        m_waiting = document;
        m_retry.schedule();
        return {Kind::waiting, {}};
    }
    // A lock error other than busy also drops a parked document, so an older state cannot land
    // after this failure.
    discard();
    return {Kind::failed, lock.error().description()};
}

JSONFileSaver::Outcome JSONFileSaver::write(const core::DataFolderLock& lock,
                                            const boost::json::value& document) {
    // Whatever waited is older than this document: it is replaced, saved or not.
    discard();
    if (const std::error_code ec = m_persistence.saveJSON(lock, m_fileName, document))
        return {Kind::failed, ec.message()};
    return {Kind::saved, {}};
}

void JSONFileSaver::retry() {
    if (!m_waiting) return;
    // The document is copied because write() calls discard(), which resets m_waiting; a reference
    // into it would dangle before saveJSON ran.
    const boost::json::value document = *m_waiting;
    const Outcome outcome = tryLocked(document, std::chrono::milliseconds(0));
    // A busy folder again leaves the store unaware, because tryLocked has rescheduled the retry
    // and the store already shows its waiting note.
    if (outcome.kind != Kind::waiting && m_retried) m_retried(outcome);
}

}  // namespace velmo::app
