#pragma once

#include "ui/models/ModelRowDelegate.h"

#include <QListView>
#include <QPersistentModelIndex>
#include <QVariantAnimation>

namespace velmo::ui {

// The Models list: ModelRowDelegate's rows over a model whose roles are ModelListModel's (the
// model itself or a proxy of it). The list is one stop in the Tab order; the arrows, Page Up/Down,
// Home and End move the current row through every listed row, in view or not. On the current row
// Space flips the enable switch, F the favourite star, Return opens its fallback chain (as
// "Fallbacks…" does) and Ctrl+C (and the Edit menu's Copy) copies its namespaced id. With the
// mouse: the star and the switch, and on an open row (hovered, or current while the list has the
// focus) its copy button and "Fallbacks…". An edit the store could not save changes nothing.
//
// Assistive technology reads a list whose items are the rows, named and described by the model,
// each with two check boxes, "Favourite" and "Enabled", whose toggle acts as a click would.
class ModelListView final : public QListView {
    Q_OBJECT
public:
    explicit ModelListView(QWidget* parent = nullptr);

    // The row under the pointer (invalid: none); the view follows the pointer itself.
    void setHoveredIndex(const QModelIndex& index);
    // Whether the row shows its hover controls (at once), and how far its shade has faded in: the
    // hovered row's fades in, the row the pointer left fades out; the current row while the list
    // has the focus is shaded in full.
    bool isOpen(const QModelIndex& index) const;
    double shade(const QModelIndex& index) const;

    // Flip the favourite or the enable switch of the row at `index`; false when nothing changed
    // (the store could not save).
    bool toggleFavorite(const QModelIndex& index);
    bool toggleEnabled(const QModelIndex& index);
    // Puts the row's namespaced id on the clipboard; its copy button shows a checkmark for a while.
    void copyID(const QModelIndex& index);

public slots:
    // Copies the current row's namespaced id.
    void copy();

signals:
    // "Fallbacks…" (or Return) on the row of this namespaced id.
    void chainRequested(const QString& namespacedID);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    ModelRowDelegate::Part partAt(QPoint point) const;
    // Flips the boolean `role` of `index`'s row; `control` is the row's check box that shows it.
    bool toggle(const QModelIndex& index, int role, int control);
    // Tells assistive technology that the check box `control` (0 the star, 1 the switch) of the
    // row at `index` and the row's description changed.
    void announce(const QPersistentModelIndex& index, int control);
    void act(ModelRowDelegate::Part part, const QModelIndex& index);
    void updateRow(const QModelIndex& index);

    QPersistentModelIndex m_hovered;
    QPersistentModelIndex m_left;  // the row the pointer left last, fading out
    double m_leftShade = 0;        // its shade when the pointer left it
    double m_fade = 1;             // 0...1: the hovered row's shade in, the left row's out
    QVariantAnimation m_fadeAnimation;
    QPersistentModelIndex m_copied;
    int m_copyCount = 0;  // tells a copy's own feedback reset from an older one's
    QPersistentModelIndex m_pressed;
    ModelRowDelegate::Part m_pressedPart = ModelRowDelegate::Part::none;
};

}  // namespace velmo::ui
