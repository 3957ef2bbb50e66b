#pragma once

#include <QPlainTextEdit>

namespace velmo::ui {

// The Playground's prompt editor: plain multi-line text in the 12.5 px monospaced font on a
// rounded secondary surface, with an inner margin of 8 and no placeholder. Return and Shift+Return
// both break the line; Tab and Shift+Tab move the focus on.
class PlaygroundPromptEditor final : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit PlaygroundPromptEditor(QWidget* parent = nullptr);

    // The text as typed: line breaks as "\n", every other character as it is (toPlainText() would
    // turn no-break spaces into spaces and U+2028 into a line feed).
    QString prompt() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyColors();
};

}  // namespace velmo::ui
