#pragma once

#include <QFont>
#include <QRectF>
#include <QString>

#include <vector>

class QWidget;

namespace velmo::test {

// One run of text as a widget painted it, in the widget's own coordinates.
struct PaintedRun {
    QString text;
    QFont font;
    QRectF box;   // the run's advance by its ascent and descent
    QRectF clip;  // what the painting could reach: the widget's rectangle and the painter's clip
};

// Paints `widget` alone (not its children, not its background) into a device that keeps every run
// of text drawn, wherever it was drawn from (a label, a style, an item delegate, a text layout).
std::vector<PaintedRun> paintedRuns(QWidget& widget);

// Whether `run` shows whole: its box lies inside its clip, give or take `slack` pixels across and
// a fraction of a line down (a line's descent may touch a tight frame; a line cut off does not).
bool showsWhole(const PaintedRun& run, double slack = 1.0);

// Whether `text` has a number shortened with "…": a word that is a number but for its "…".
bool cutsNumber(const QString& text);

}  // namespace velmo::test
