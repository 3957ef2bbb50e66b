#include "ui/docs/TableCard.h"

#include "ui/docs/DocsParts.h"
#include "ui/docs/MarkdownText.h"
#include "ui/theme/ContinuousShape.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoFont.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace velmo::ui {

namespace {

constexpr double kRadius = 16;
constexpr int kFirstColumnMaxWidth = 190;

}  // namespace

TableCard::TableCard(QStringList header, std::vector<QStringList> rows, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_lines.push_back(row(header, true));
    column->addWidget(m_lines.back());
    for (const QStringList& cells : rows) {
        column->addWidget(new docs::Hairline(this));
        m_lines.push_back(row(cells, false));
        column->addWidget(m_lines.back());
    }
}

QWidget* TableCard::row(const QStringList& cells, bool isHeader) {
    auto* line = new QWidget(this);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(12);
    for (qsizetype i = 0; i < cells.size(); ++i) {
        QLabel* label;
        if (isHeader) {
            label = new QLabel(cells[i].toUpper(), line);
            label->setTextFormat(Qt::PlainText);
            label->setFont(VelmoFont::smallCaps());
            MarkdownText::setTextColor(label, VelmoColor::textTertiary);
        } else {
            label = MarkdownText::styledLabel(cells[i], VelmoFont::system(12), 2, line);
        }
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        if (i == 0) label->setMaximumWidth(kFirstColumnMaxWidth);
        layout->addWidget(label, 1, Qt::AlignTop);
    }
    if (cells.isEmpty()) layout->addStretch(1);
    return line;
}

void TableCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect());
    p.setClipPath(continuousRoundedRect(bounds, kRadius));
    p.fillRect(bounds, VelmoColor::surface.resolve());
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        const QRectF area = QRectF(m_lines[i]->geometry());
        if (i == 0)
            p.fillRect(area, VelmoColor::surfaceSecondary.resolve());
        else if ((i - 1) % 2 == 1)
            p.fillRect(area, VelmoColor::surfaceSecondary.withOpacity(0.5));
    }
    p.setClipping(false);
    p.setPen(QPen(VelmoColor::border.resolve(), 0.5));
    p.setBrush(Qt::NoBrush);
    p.drawPath(continuousRoundedRect(bounds.adjusted(0.25, 0.25, -0.25, -0.25), kRadius - 0.25));
}

}  // namespace velmo::ui
