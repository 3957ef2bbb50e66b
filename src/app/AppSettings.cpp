/*
 * Backs each typed preference with one QSettings store, either the platform's native store or an
 * INI file, and sends every setter through write(), which stores the value, syncs, and emits
 * changed only when the value differs from what the getter returned just before. Getters fall back
 * to their defaults when a key is absent or unreadable, so a default reaches the file only when a
 * setter writes it. The log-bodies flag lives only in a member and never touches the store.
 */
#include "app/AppSettings.h"

namespace velmo::app {

namespace {

const QString kOrganisation = QStringLiteral("VelmoRouter");
const QString kApplication = QStringLiteral("VelmoRouter");

}  // namespace

// This is the native-format store, located by the organisation and application names.
AppSettings::AppSettings(QObject* parent)
    : QObject(parent), m_settings(std::make_unique<QSettings>(kOrganisation, kApplication)) {}

AppSettings::AppSettings(const QString& path, QObject* parent)
    : QObject(parent), m_settings(std::make_unique<QSettings>(path, QSettings::IniFormat)) {}

AppSettings::~AppSettings() = default;

// For example, a stored "1" or " 2 " reads true, "0" reads false, and "yes" fails toInt, so it
// reads as `fallback`.
bool AppSettings::boolValue(const char* key, bool fallback) const {
    const QVariant v = m_settings->value(QLatin1String(key));
    if (!v.isValid()) return fallback;
    // INI files keep values as text: accept what QSettings itself writes ("true"/"false") and
    // numbers; anything else reads as the default.
    if (v.typeId() == QMetaType::Bool) return v.toBool();
    const QString text = v.toString().trimmed().toLower();
    if (text == QLatin1String("true")) return true;
    if (text == QLatin1String("false")) return false;
    bool ok = false;
    const int n = text.toInt(&ok);
    return ok ? n != 0 : fallback;
}

const char* AppSettings::storedName(Key key) {
    switch (key) {
        case Key::serverPort:
            return kServerPort;
        case Key::bindLAN:
            return kBindLAN;
        case Key::autoStartServer:
            return kAutoStartServer;
        case Key::keepServingWhenClosed:
            return kKeepServingWhenClosed;
        case Key::menuBarExtraEnabled:
            return kMenuBarExtraEnabled;
        case Key::selectedSection:
            return kSelectedSection;
        case Key::logBodiesRevealed:
            return kLogBodiesRevealed;
    }
    return "";
}

void AppSettings::write(Key key, const QVariant& value, const QVariant& before) {
    m_settings->setValue(QLatin1String(storedName(key)), value);
    // Syncing on every write puts the change in the file before the setter returns, rather than
    // whenever QSettings next flushes.
    m_settings->sync();
    // `before` was read by the caller before setValue ran, so it is the value a reader saw,
    // default included. For example, setBindLAN(false) on a fresh store writes the key but emits
    // nothing.
    if (value != before) emit changed(key);
}

std::int64_t AppSettings::serverPort() const {
    bool ok = false;
    // An absent key gives an invalid QVariant, and a value such as "abc" fails conversion; both
    // leave ok false and read as 8787.
    const qlonglong value = m_settings->value(QLatin1String(kServerPort)).toLongLong(&ok);
    return ok ? value : kDefaultServerPort;
}

void AppSettings::setServerPort(std::int64_t port) {
    write(Key::serverPort, QVariant::fromValue<qlonglong>(port),
          QVariant::fromValue<qlonglong>(serverPort()));
}

bool AppSettings::bindLAN() const {
    return boolValue(kBindLAN, false);
}
void AppSettings::setBindLAN(bool on) {
    write(Key::bindLAN, on, bindLAN());
}

bool AppSettings::autoStartServer() const {
    return boolValue(kAutoStartServer, false);
}
void AppSettings::setAutoStartServer(bool on) {
    write(Key::autoStartServer, on, autoStartServer());
}

bool AppSettings::keepServingWhenClosed() const {
    return boolValue(kKeepServingWhenClosed, true);
}
void AppSettings::setKeepServingWhenClosed(bool on) {
    write(Key::keepServingWhenClosed, on, keepServingWhenClosed());
}

bool AppSettings::menuBarExtraEnabled() const {
    return boolValue(kMenuBarExtraEnabled, true);
}
void AppSettings::setMenuBarExtraEnabled(bool on) {
    write(Key::menuBarExtraEnabled, on, menuBarExtraEnabled());
}

QString AppSettings::selectedSection() const {
    const QVariant v = m_settings->value(QLatin1String(kSelectedSection));
    // Any stored value is returned as written, even one naming no section; only an absent key
    // gives the default.
    return v.isValid() ? v.toString() : QString::fromLatin1(kDefaultSelectedSection);
}

void AppSettings::setSelectedSection(const QString& title) {
    write(Key::selectedSection, title, selectedSection());
}

void AppSettings::setLogBodiesRevealed(bool on) {
    // This bypasses write() on purpose, so the flag never reaches the file and emits only on a
    // real change.
    if (on == m_logBodiesRevealed) return;
    m_logBodiesRevealed = on;
    emit changed(Key::logBodiesRevealed);
}

// `key` is matched as given, so callers pass one of the stored names (the k* constants).
bool AppSettings::contains(const QString& key) const {
    return m_settings->contains(key);
}

QString AppSettings::fileName() const {
    return m_settings->fileName();
}

}  // namespace velmo::app
