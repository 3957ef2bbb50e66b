#pragma once

#include <QObject>

#include <cstdint>

namespace velmo::ui {

// The colour scheme everything is drawn under.
enum class Appearance : std::uint8_t { light, dark };

// The appearance the application draws under now. Colour tokens resolve against it at the moment
// they are drawn; `Theme` sets it. Light until something sets it. Main thread only.
class CurrentAppearance final : public QObject {
    Q_OBJECT
public:
    static CurrentAppearance& instance();

    Appearance get() const { return m_appearance; }
    // Emits `changed` when the value differs from the current one.
    void set(Appearance appearance);

signals:
    void changed(velmo::ui::Appearance appearance);

private:
    CurrentAppearance() = default;
    Appearance m_appearance = Appearance::light;
};

inline Appearance currentAppearance() {
    return CurrentAppearance::instance().get();
}

}  // namespace velmo::ui
