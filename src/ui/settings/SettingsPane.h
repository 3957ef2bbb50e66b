#pragma once

#include "ui/theme/VelmoColor.h"

#include <QWidget>

class QFormLayout;
class QVBoxLayout;

namespace velmo::ui {

class SwitchToggle;
class TokenLabel;

// The frame every pane of the Settings window shares: a form padded by 24 px on all four sides,
// with rows for labelled fields, switches and captions. The rows stay at the top of the pane.
class SettingsPane : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPane(QWidget* parent = nullptr);

protected:
    QFormLayout* form() const { return m_form; }
    // A row with `label` before `field`.
    void addRow(const QString& label, QWidget* field);
    // A row with the widget `label` before `field`.
    void addRow(QWidget* label, QWidget* field);
    // A row of its own for `widget`, in the field column.
    void addRow(QWidget* widget);
    // A row of its own for `widget`, whose text wraps, in the field column at the width every
    // wrapping text of a pane takes (a field at its size hint would wrap at Qt's guess).
    void addWrappingRow(QWidget* widget);
    // `banner` under the form's rows, across the pane's whole width (inside its margins), as tall
    // as its text needs at that width.
    void addBanner(QWidget* banner);
    // A switch followed by its text, in the field column; clicking the text flips the switch.
    SwitchToggle* addSwitch(const QString& text);
    // Caption text (caption font) in `color`, wrapped to the pane's width.
    TokenLabel* addCaption(const QString& text, DynamicColor color = VelmoColor::textSecondary);

private:
    QVBoxLayout* m_outer;
    QFormLayout* m_form;
};

}  // namespace velmo::ui
