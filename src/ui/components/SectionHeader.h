#pragma once

#include <QWidget>

#include <optional>

namespace velmo::ui {

class TokenLabel;

// A screen's header: the title (title font, primary) and, only when given, the subtitle under it
// (13 px, secondary), 2 px apart, leading-aligned. No margins of its own: the screen places it.
class SectionHeader : public QWidget {
    Q_OBJECT
public:
    SectionHeader(const QString& title, const std::optional<QString>& subtitle, QWidget* parent = nullptr);

    QString title() const;
    std::optional<QString> subtitle() const;
    void setSubtitle(const std::optional<QString>& subtitle);

private:
    TokenLabel* m_title;
    TokenLabel* m_subtitle;
};

}  // namespace velmo::ui
