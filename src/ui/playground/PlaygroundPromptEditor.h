#pragma once

#include <QPlainTextEdit>

namespace velmo::ui {

// The Playground's prompt editor: plain multi-line text in the 12.5 px monospaced font on a
// rounded secondary surface, with an inner margin of 8 and no placeholder.
class PlaygroundPromptEditor final : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit PlaygroundPromptEditor(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyColors();
};

}  // namespace velmo::ui
