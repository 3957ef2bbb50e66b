#pragma once

#include "ui/shell/CommandPaletteModel.h"

#include <QPainterPath>
#include <QWidget>

#include <functional>
#include <vector>

class QLineEdit;
class QListView;

namespace velmo::ui {

// The command palette: a search field over at most nine command rows (a list view of its
// CommandPaletteModel), on a rounded card with a soft shadow. Typing filters, the arrow keys move
// the highlight, Return runs the highlighted command, a click runs the clicked one, and Escape or
// Ctrl+K asks the host to close it; Escape, the arrows and Return do so wherever the focus is in
// the palette's window while it is shown. Assistive technology reads it as a dialog "Command
// Palette" holding the field and the rows (title, and subtitle as description). The widget
// includes a transparent margin for the shadow: its panel is kPanelWidth wide and starts
// kShadowMargin in from the widget's left and top edges.
class CommandPalette final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPanelWidth = 520;
    static constexpr int kShadowMargin = 16;
    static constexpr double kCornerRadius = 22;

    // `server`, `catalog` and `settings` must outlive the palette.
    CommandPalette(app::ServerController& server, const core::ModelCatalog& catalog,
                   app::AppSettings& settings, std::function<void(const QString&)> copy,
                   QWidget* parent = nullptr);

    CommandPaletteModel& model() { return m_model; }
    QLineEdit& field() const { return *m_field; }
    // The rows shown now.
    const std::vector<PaletteAction>& rows() const { return m_model.rows(); }
    // The panel (the widget less its shadow margin) and its rounded outline.
    QRectF panelRect() const;
    QPainterPath panelShape() const;

signals:
    // The palette is done (a command ran, or Escape): the host hides it.
    void closeRequested();
    // Ctrl+K inside the palette: the host toggles it (closes it).
    void toggleRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The palette's own keys; true when `key` was one of them.
    bool handleKey(const QKeyEvent& key);
    void fitRows();
    void runRow(int row);

    CommandPaletteModel m_model;
    QLineEdit* m_field;
    QListView* m_rowsView;
};

}  // namespace velmo::ui
