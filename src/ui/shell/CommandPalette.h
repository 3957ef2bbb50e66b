#pragma once

#include "ui/shell/CommandPaletteModel.h"

#include <QPainterPath>
#include <QWidget>

#include <functional>
#include <vector>

class QLineEdit;

namespace velmo::ui {

class PaletteRowsView;

// The command palette: a search field over at most nine command rows, on a rounded card with a
// soft shadow. Typing filters, the arrow keys move the highlight, Return runs the highlighted
// command, a click runs the clicked one, and Escape or Ctrl+K asks the host to close it. The widget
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
    const std::vector<PaletteAction>& rows() const { return m_rows; }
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

private:
    friend class PaletteRowsView;
    void refresh();
    void runRow(int row);

    CommandPaletteModel m_model;
    std::vector<PaletteAction> m_rows;
    QLineEdit* m_field;
    PaletteRowsView* m_rowsView;
};

}  // namespace velmo::ui
