#pragma once

#include <QString>
#include <QWidget>

class QPlainTextEdit;

namespace velmo::ui {

class CopyButton;
class TokenLabel;

// One titled text pane of the Playground: the caption (small capitals, tertiary) with a copy
// button for the whole text while there is text, over a scrolling, selectable monospaced text on
// a rounded surface with a hairline border. While the text is empty the placeholder shows in the
// tertiary colour.
//
// The text is meant to grow at its end (an answer arriving): append() costs what it adds, not
// what is already there.
class PlaygroundPane final : public QWidget {
    Q_OBJECT
public:
    PlaygroundPane(const QString& title, const QString& placeholder, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    void append(const QString& more);
    QString placeholder() const;
    void setPlaceholder(const QString& placeholder);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyColors();
    void textChanged();

    QString m_text;
    TokenLabel* m_caption;
    CopyButton* m_copy;
    QPlainTextEdit* m_body;
};

}  // namespace velmo::ui
