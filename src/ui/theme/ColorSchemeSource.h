#pragma once

#include <QObject>

#include <cstdint>
#include <optional>

namespace velmo::ui {

// Where the desktop's light/dark preference comes from (the XDG desktop portal in the application;
// a fake in tests).
class ColorSchemeSource : public QObject {
    Q_OBJECT
public:
    // The portal's "color-scheme" values.
    enum class Scheme : std::uint8_t { noPreference = 0, preferDark = 1, preferLight = 2 };

    using QObject::QObject;
    ~ColorSchemeSource() override = default;

    // The current preference; none when nothing answers.
    virtual std::optional<Scheme> colorScheme() const = 0;

signals:
    // The preference changed (read it again with colorScheme()).
    void colorSchemeChanged();
};

}  // namespace velmo::ui
