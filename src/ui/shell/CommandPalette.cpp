#include "ui/shell/CommandPalette.h"

#include "app/AppSettings.h"
#include "app/ServerController.h"
#include "ui/components/VelmoHairline.h"
#include "ui/icons/SystemSymbol.h"
#include "ui/theme/ContinuousShape.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoFont.h"
#include "ui/theme/VelmoShadow.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace velmo::ui {

namespace {

constexpr int kRowPaddingX = 16;
constexpr int kRowPaddingY = 8;
constexpr int kRowsPaddingY = 4;
constexpr int kSymbolWidth = 18;
constexpr int kSpacing = 12;

bool isModelRow(const PaletteAction& action) {
    return action.id.startsWith(QLatin1String("model-"));
}

}  // namespace

// The rows, painted in one widget: the highlight follows the pointer, a click runs the row.
class PaletteRowsView final : public QWidget {
public:
    explicit PaletteRowsView(CommandPalette& palette) : QWidget(&palette), m_palette(palette) {
        setMouseTracking(true);
        setAttribute(Qt::WA_Hover);
    }

    static int rowHeight() {
        const QFontMetrics fm(VelmoFont::system(13));
        return fm.height() + 2 * kRowPaddingY;
    }
    QSize sizeHint() const override {
        const int rows = static_cast<int>(m_palette.m_rows.size());
        return {CommandPalette::kPanelWidth, rows == 0 ? 0 : rows * rowHeight() + 2 * kRowsPaddingY};
    }
    int rowAt(QPoint at) const {
        const int y = at.y() - kRowsPaddingY;
        if (y < 0) return -1;
        const int row = y / rowHeight();
        return row < static_cast<int>(m_palette.m_rows.size()) ? row : -1;
    }

protected:
    void mouseMoveEvent(QMouseEvent* event) override {
        const int row = rowAt(event->position().toPoint());
        if (row >= 0 && row != m_palette.m_model.highlighted()) {
            m_palette.m_model.hover(row);
            update();
        }
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        const int row = rowAt(event->position().toPoint());
        if (row >= 0) m_palette.runRow(row);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A highlighted last row stays inside the panel's rounded corners.
        p.setClipPath(m_palette.panelShape().translated(-QPointF(pos())));
        const int h = rowHeight();
        const QFont titleFont = VelmoFont::system(13);
        const QFont modelFont = VelmoFont::monospaced(12.5);
        const QFont captionFont = VelmoFont::caption();
        const auto& rows = m_palette.m_rows;
        for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
            const PaletteAction& row = rows[static_cast<std::size_t>(i)];
            const QRect box(0, kRowsPaddingY + i * h, width(), h);
            const bool highlighted = i == m_palette.m_model.highlighted();
            if (highlighted) p.fillRect(box, VelmoColor::accentSubtle.resolve());

            const QRect content = box.adjusted(kRowPaddingX, kRowPaddingY, -kRowPaddingX, -kRowPaddingY);
            const QRectF symbol(content.left(), content.center().y() - 6.0, kSymbolWidth, 12.0);
            paintSystemSymbol(p, row.systemImage, symbol,
                              (highlighted ? VelmoColor::accent : VelmoColor::textSecondary).resolve());

            int right = content.right();
            if (!row.subtitle.isEmpty()) {
                p.setFont(captionFont);
                p.setPen(VelmoColor::textTertiary.resolve());
                const int w = QFontMetrics(captionFont).horizontalAdvance(row.subtitle);
                p.drawText(QRect(right - w, content.top(), w + 1, content.height()),
                           Qt::AlignRight | Qt::AlignVCenter, row.subtitle);
                right -= w + kSpacing;
            }
            const QFont& font = isModelRow(row) ? modelFont : titleFont;
            p.setFont(font);
            p.setPen(VelmoColor::textPrimary.resolve());
            const int left = content.left() + kSymbolWidth + kSpacing;
            const QString title = QFontMetrics(font).elidedText(row.title, Qt::ElideMiddle, right - left);
            p.drawText(QRect(left, content.top(), right - left, content.height()),
                       Qt::AlignLeft | Qt::AlignVCenter, title);
        }
    }

private:
    CommandPalette& m_palette;
};

CommandPalette::CommandPalette(app::ServerController& server, const core::ModelCatalog& catalog,
                               app::AppSettings& settings, std::function<void(const QString&)> copy,
                               QWidget* parent)
    : QWidget(parent), m_model(server, catalog, settings, std::move(copy)) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kShadowMargin, kShadowMargin, kShadowMargin, kShadowMargin);
    layout->setSpacing(0);

    m_field = new QLineEdit(this);
    m_field->setFrame(false);
    m_field->setPlaceholderText(QStringLiteral("Type a command or model\u2026"));
    m_field->setFont(VelmoFont::system(15));
    m_field->setTextMargins(16, 16, 16, 16);
    m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    m_field->installEventFilter(this);
    layout->addWidget(m_field);
    layout->addWidget(new VelmoHairline(this));
    m_rowsView = new PaletteRowsView(*this);
    layout->addWidget(m_rowsView);
    setFixedWidth(kPanelWidth + 2 * kShadowMargin);

    connect(m_field, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_model.setQuery(text);
        refresh();
    });
    // The server command's title and the port in the first two rows follow the server and settings.
    connect(&server, &app::ServerController::stateChanged, this, &CommandPalette::refresh);
    connect(&settings, &app::AppSettings::changed, this, &CommandPalette::refresh);
    refresh();
}

void CommandPalette::refresh() {
    m_rows = m_model.rows();
    m_rowsView->setFixedHeight(m_rowsView->sizeHint().height());
    adjustSize();
    m_rowsView->update();
}

void CommandPalette::runRow(int row) {
    m_model.hover(row);
    if (m_model.run(row)) emit closeRequested();
}

bool CommandPalette::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const auto mods = key->modifiers() & ~Qt::KeypadModifier;
        if (mods == Qt::NoModifier) {
            switch (key->key()) {
                case Qt::Key_Down:
                    m_model.moveDown();
                    m_rowsView->update();
                    return true;
                case Qt::Key_Up:
                    m_model.moveUp();
                    m_rowsView->update();
                    return true;
                case Qt::Key_Escape:
                    emit closeRequested();
                    return true;
                case Qt::Key_Return:
                case Qt::Key_Enter:
                    // Nothing highlighted: nothing runs and the palette stays open.
                    if (m_model.runHighlighted()) emit closeRequested();
                    return true;
                default:
                    break;
            }
        }
        if (mods == Qt::ControlModifier && key->key() == Qt::Key_K) {
            emit toggleRequested();
            return true;
        }
    }
    // The field would take Ctrl+K as "delete to end of line" before the window's shortcut sees it.
    if (watched == m_field && event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier && key->key() == Qt::Key_K) {
            event->accept();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CommandPalette::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_field->setFocus(Qt::OtherFocusReason);
}

QPainterPath CommandPalette::panelShape() const {
    return continuousRoundedRect(panelRect(), kCornerRadius);
}

QRectF CommandPalette::panelRect() const {
    return QRectF(rect()).adjusted(kShadowMargin, kShadowMargin, -kShadowMargin, -kShadowMargin);
}

void CommandPalette::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF panel = panelRect();
    const QPainterPath shape = panelShape();
    VelmoShadow::paint(p, shape, VelmoShadow::soft());
    p.fillPath(shape, VelmoColor::surface.resolve());
    // A 0.5 px border drawn inside the edge.
    p.setPen(QPen(VelmoColor::border.resolve(), 0.5));
    p.drawPath(continuousRoundedRect(panel.adjusted(0.25, 0.25, -0.25, -0.25), kCornerRadius));
}

}  // namespace velmo::ui
