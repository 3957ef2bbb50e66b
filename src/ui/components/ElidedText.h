#pragma once

#include <QFont>
#include <QString>

class QHelpEvent;
class QWidget;

namespace velmo::ui {

// A text as it shows in a given width: whole when it fits, else shortened with "…" at `mode`,
// keeping as many characters as fit (in the middle: the first and the last alike, the first one
// more when the count is odd), never cutting a character in two. Shortened, it is read whole in its
// tooltip. Every text of the windows that shortens itself is fitted here, so they shorten alike.
class ElidedText {
public:
    ElidedText(QString whole, const QFont& font, double width, Qt::TextElideMode mode);

    const QString& whole() const { return m_whole; }
    const QString& shown() const { return m_shown; }
    // How wide the shown text is drawn in the font.
    double shownWidth() const { return m_shownWidth; }
    bool isShortened() const { return m_shown != m_whole; }
    // The whole text while shortened, else none.
    QString toolTip() const { return isShortened() ? m_whole : QString(); }
    // Answers a tooltip request over `widget`: the whole text while shortened, else no tooltip.
    void showToolTip(const QHelpEvent& event, QWidget* widget) const;

private:
    QString m_whole;
    QString m_shown;
    double m_shownWidth = 0;
};

}  // namespace velmo::ui
