#pragma once

#include <QWidget>

namespace velmo::ui {

class SymbolView;
class TokenLabel;

// A centred message for an empty screen or pane: a system symbol (28 px, light, tertiary), the
// title (heading font, primary) and the message (13 px, secondary, centred lines wrapping at
// 380 px), 12 px apart. It fills the space it is given and sits in its centre.
class EmptyState : public QWidget {
    Q_OBJECT
public:
    EmptyState(const QString& systemImage, const QString& title, const QString& message,
               QWidget* parent = nullptr);

    static constexpr int kMessageWidth = 380;

    QString systemImage() const;
    QString title() const;
    QString message() const;

private:
    SymbolView* m_symbol;
    TokenLabel* m_title;
    TokenLabel* m_message;
};

}  // namespace velmo::ui
