#pragma once

#include "ui/theme/VelmoColor.h"

#include <QAbstractButton>
#include <QString>
#include <QWidget>

class QLabel;

// Small drawing parts of the Docs screen: the brand glyph, the copy button, the badge, the hairline,
// the empty state and the dots of list items and code cards. Each draws with the colour tokens
// resolved at paint time.
namespace velmo::ui::docs {

// The brand glyph: a rounded square in the accent colour with a white "V" of two strokes.
class RouterVGlyph final : public QWidget {
public:
    explicit RouterVGlyph(int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A plain icon button that puts `value` on the clipboard as plain text, then shows a checkmark in
// the success colour instead of its two-sheets symbol for 1.2 seconds. Help text "Copy".
class CopyButton final : public QAbstractButton {
public:
    explicit CopyButton(QString value, QWidget* parent = nullptr);

    const QString& value() const { return m_value; }
    void setValue(QString value) { m_value = std::move(value); }
    bool showsCheckmark() const { return m_copied; }
    QSize sizeHint() const override { return {22, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void copy();

    QString m_value;
    bool m_copied = false;
    bool m_hovered = false;
    int m_generation = 0;  // the newest press; an older press's timer changes nothing
};

// A small label in the tint colour on a rounded background of the tint at low opacity.
class CapabilityBadge final : public QWidget {
public:
    CapabilityBadge(QString label, DynamicColor tint, QWidget* parent = nullptr);

    const QString& label() const { return m_label; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
    DynamicColor m_tint;
};

// A horizontal line in the border colour across the width offered.
class Hairline final : public QWidget {
public:
    explicit Hairline(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A filled circle of `diameter` in `color`, `top` pixels below the widget's top edge.
class Dot final : public QWidget {
public:
    Dot(int diameter, int top, DynamicColor color, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_diameter;
    int m_top;
    DynamicColor m_color;
};

// A centred symbol, title and message. The only symbol drawn is "book" (an open book).
class EmptyState final : public QWidget {
public:
    EmptyState(QString systemImage, QString title, QString message, QWidget* parent = nullptr);

    const QString& systemImage() const { return m_systemImage; }
    QString title() const;
    QString message() const;

private:
    QString m_systemImage;
    QLabel* m_title;
    QLabel* m_message;
};

}  // namespace velmo::ui::docs
