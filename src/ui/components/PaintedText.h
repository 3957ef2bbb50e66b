#pragma once

#include <QString>

class QWidget;

namespace velmo::ui {

// A widget that paints its text itself (a badge, a chart legend, a numbered disc) is read by
// assistive technology as a label with `text`: the text a sighted user sees. Call again whenever
// the painted text changes. Main thread only.
void setPaintedText(QWidget* widget, const QString& text);

}  // namespace velmo::ui
