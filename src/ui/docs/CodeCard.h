#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace velmo::ui {

class CopyButton;

// The card of a fenced code block: a title bar with three dots, a guessed language label and a copy
// button for the whole block, a hairline, and the code verbatim in a fixed-pitch font, selectable,
// unwrapped (long lines scroll sideways).
class CodeCard final : public QWidget {
public:
    explicit CodeCard(QString code, QWidget* parent = nullptr);

    const QString& code() const { return m_code; }
    // The label of `code`, from the first of these tests that holds: "import OpenAI" or
    // "await client" inside gives "javascript", "from openai" or "client =" inside "python", a
    // start with "curl" "bash", a start with "{" or "[" "json", else "code". Case-sensitive, on the
    // raw text (leading white space counts).
    static QString language(const QString& code);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_code;
    QWidget* m_titleBar;
    CopyButton* m_copy;
};

}  // namespace velmo::ui
