#pragma once

#include "ui/components/TokenLabel.h"

namespace velmo::ui {

// A one-line TokenLabel that shortens its text with an ellipsis at `mode` when it is narrower than
// the text. The full text stays available as fullText() and, unless it is a secret, as the tooltip
// while shortened and as the accessible name, so a screen reader reads it whole.
class ElidedLabel : public TokenLabel {
    Q_OBJECT
public:
    ElidedLabel(const QString& text, const QFont& font, DynamicColor color, Qt::TextElideMode mode,
                QWidget* parent = nullptr);

    QString fullText() const { return m_full; }
    void setFullText(const QString& text);
    // A secret is shown only: no tooltip, no selection, and the text it replaces is wiped.
    void setSecret(bool secret);

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refit();

    QString m_full;
    Qt::TextElideMode m_mode;
    bool m_secret = false;
};

}  // namespace velmo::ui
