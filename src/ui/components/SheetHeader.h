#pragma once

#include <QWidget>

namespace velmo::ui {

class RichTextLabel;
class TokenLabel;

// The head of a sheet: its title (title font, primary) and, 16 px under it, a description in
// inline Markdown (13 px, secondary, wrapped); code spans are tinted for the appearance of the
// moment, again at every change of it.
class SheetHeader final : public QWidget {
    Q_OBJECT
public:
    SheetHeader(const QString& title, const QString& markdown, QWidget* parent = nullptr);

    RichTextLabel* description() const { return m_description; }

private:
    TokenLabel* m_title;
    RichTextLabel* m_description;
};

}  // namespace velmo::ui
