#pragma once

#include "app/AppSection.h"

#include <QAbstractButton>
#include <QVariantAnimation>
#include <QWidget>

#include <array>
#include <functional>

namespace velmo::app {
class ServerController;
}

namespace velmo::ui {

// One section's row of the sidebar: its symbol and title, accent-coloured on an accent-tinted
// rounded background when selected, on the secondary surface while the pointer is over it.
class NavigatorRow final : public QAbstractButton {
    Q_OBJECT
public:
    NavigatorRow(app::AppSection section, QWidget* parent = nullptr);

    app::AppSection section() const { return m_section; }
    bool isSelectedRow() const { return m_selected; }
    void setSelectedRow(bool selected);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void animate(QVariantAnimation& animation, double to, int durationMs);

    app::AppSection m_section;
    bool m_selected = false;
    bool m_keyboardFocus = false;  // focus came by Tab: the ring shows
    double m_hover = 0;            // 0..1, animated
    double m_selection = 0;        // 0..1, animated
    QVariantAnimation m_hoverAnimation;
    QVariantAnimation m_selectionAnimation;
};

// The main window's sidebar: the brand, one row per section, and at the bottom the server status
// pill and the Settings button ("openSettings"). It shows a section as selected and reports the
// user's choice; the window decides what is selected. Each row's object name is its section's raw
// value ("Models").
class Navigator final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 240;

    Navigator(app::ServerController& server, std::function<void()> openSettings, QWidget* parent = nullptr);

    void setSelected(app::AppSection section);

signals:
    void sectionChosen(velmo::app::AppSection section);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::array<NavigatorRow*, app::kAllAppSections.size()> m_rows{};
};

}  // namespace velmo::ui
