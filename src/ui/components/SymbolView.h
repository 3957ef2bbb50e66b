#pragma once

#include "ui/icons/SystemSymbol.h"
#include "ui/theme/VelmoColor.h"

#include <QWidget>

namespace velmo::ui {

// One system symbol drawn in a square of `size` logical pixels, coloured by a token at paint time.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(const QString& name, double size, DynamicColor color,
               SymbolWeight weight = SymbolWeight::regular, QWidget* parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString& name);
    void setColor(DynamicColor color);
    DynamicColor color() const { return m_color; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    double m_size;
    DynamicColor m_color;
    SymbolWeight m_weight;
};

}  // namespace velmo::ui
