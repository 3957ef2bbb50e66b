#pragma once

#include "ui/components/Clipboard.h"

#include <QWidget>

#include <optional>

namespace velmo::ui {

class CopyButton;
class ElidedLabel;

// A value in the monospaced font at `size` pixels with a copy button beside it. The text shows
// `display` when given (a masked key, say) and `value` otherwise, on one line, shortened in the
// middle when it does not fit, and selectable. The button always copies `value`.
//
// A `secret` value (a token) is shown but cannot be selected and has no tooltip, so the button,
// which copies it with the secret hint, is its only way out; a value replaced by setValue() is
// wiped.
class CopyField : public QWidget {
    Q_OBJECT
public:
    CopyField(const QString& value, const std::optional<QString>& display, double size,
              QWidget* parent = nullptr);
    CopyField(const QString& value, const std::optional<QString>& display, double size,
              ClipboardContent content, QWidget* parent = nullptr);

    QString value() const { return m_value; }
    // The text shown (before any shortening).
    QString shownText() const;
    void setValue(const QString& value, const std::optional<QString>& display = std::nullopt);
    CopyButton* copyButton() const { return m_button; }

private:
    QString m_value;
    ElidedLabel* m_label;
    CopyButton* m_button;
};

}  // namespace velmo::ui
