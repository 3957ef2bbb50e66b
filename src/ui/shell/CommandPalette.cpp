/*
 * Builds the command palette as a translucent widget holding a frameless field, a hairline and a
 * list view between two spacers, all inset by the shadow margin, and paints the card behind them
 * itself. Typing sets the model's query, a model reset resizes the list to its rows, and the
 * model's highlight drives the view's current index. While shown, the palette filters the
 * application's events so its keys win over fields and window shortcuts anywhere in its window;
 * hiding removes the filter. A command closes the palette only when the model reports that it ran.
 */
#include "ui/shell/CommandPalette.h"

#include "app/AppSettings.h"
#include "app/ServerController.h"
#include "ui/components/VelmoHairline.h"
#include "ui/shell/PaletteRowDelegate.h"
#include "ui/theme/ContinuousShape.h"
#include "ui/theme/DeviceScale.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoFont.h"
#include "ui/theme/VelmoShadow.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QVBoxLayout>

namespace velmo::ui {

namespace {

// Space above and below the rows; fitRows drops both to zero when there are no rows.
constexpr int kRowsPaddingY = 4;

// Same pattern as the view's own factory: only this class is answered, as a dialog with that name.
QAccessibleInterface* paletteFactory(const QString& className, QObject* object) {
    if (className != QLatin1String(CommandPalette::staticMetaObject.className())) return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Dialog,
                                 QStringLiteral("Command Palette"));
}

bool isControlK(const QKeyEvent& key) {
    // The keypad flag is ignored; Shift or any other extra modifier means the key is not Ctrl+K.
    return (key.modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier && key.key() == Qt::Key_K;
}

}  // namespace

CommandPalette::CommandPalette(app::ServerController& server, const core::ModelCatalog& catalog,
                               app::AppSettings& settings, std::function<void(const QString&)> copy,
                               QWidget* parent)
    : QWidget(parent), m_model(server, catalog, settings, std::move(copy)) {
    // Installed once per process by the first palette.
    static const bool installed = (QAccessible::installFactory(paletteFactory), true);
    (void)installed;
    // Lets the shadow margin show what lies behind the palette.
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kShadowMargin, kShadowMargin, kShadowMargin, kShadowMargin);
    layout->setSpacing(0);

    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("paletteField"));
    m_field->setFrame(false);
    m_field->setPlaceholderText(QStringLiteral("Type a command or model\u2026"));
    m_field->setAccessibleName(QStringLiteral("Command"));
    m_field->setAccessibleDescription(m_field->placeholderText());
    m_field->setFont(VelmoFont::system(15));
    m_field->setTextMargins(16, 16, 16, 16);
    m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
    // The field is transparent so the card painted in paintEvent shows through.
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    layout->addWidget(m_field);
    layout->addWidget(new VelmoHairline(this));

    m_rowsView = new QListView(this);
    m_rowsView->setObjectName(QStringLiteral("paletteRows"));
    m_rowsView->setAccessibleName(QStringLiteral("Commands"));
    m_rowsView->setModel(&m_model);
    // The delegate gets the panel's outline in viewport coordinates: panelShape moved by the
    // viewport's offset inside the palette, computed at each call so it follows resizes.
    m_rowsView->setItemDelegate(new PaletteRowDelegate(
        [this] {
            return panelShape().translated(-QPointF(m_rowsView->viewport()->mapTo(this, QPoint(0, 0))));
        },
        m_rowsView));
    m_rowsView->setUniformItemSizes(true);
    m_rowsView->setSelectionMode(QAbstractItemView::SingleSelection);
    // The list never takes focus, so typing stays in the field.
    m_rowsView->setFocusPolicy(Qt::NoFocus);
    // Mouse tracking makes the view emit entered on hover without a pressed button.
    m_rowsView->setMouseTracking(true);
    m_rowsView->setFrameShape(QFrame::NoFrame);
    m_rowsView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rowsView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rowsView->setAutoFillBackground(false);
    m_rowsView->viewport()->setAutoFillBackground(false);
    // These spacers are layout items 2 and 4 (field 0, hairline 1, list 3); fitRows resizes them
    // by those indices, so this order must hold.
    layout->addSpacing(kRowsPaddingY);
    layout->addWidget(m_rowsView);
    layout->addSpacing(kRowsPaddingY);
    // 520 plus 16 on each side: 552 px.
    setFixedWidth(kPanelWidth + 2 * kShadowMargin);

    connect(m_field, &QLineEdit::textChanged, this, [this](const QString& text) { m_model.setQuery(text); });
    connect(&m_model, &QAbstractItemModel::modelReset, this, &CommandPalette::fitRows);
    // The view's current row is the highlight, so that assistive technology follows it.
    connect(&m_model, &CommandPaletteModel::highlightedChanged, this, [this](int row) {
        // An invalid index, such as when nothing is highlighted, clears the selection instead.
        const QModelIndex index = m_model.index(row);
        if (index.isValid())
            m_rowsView->setCurrentIndex(index);
        else
            m_rowsView->clearSelection();
    });
    connect(m_rowsView, &QListView::entered, this,
            [this](const QModelIndex& index) { m_model.hover(index.row()); });
    connect(m_rowsView, &QListView::clicked, this, [this](const QModelIndex& index) { runRow(index.row()); });
    fitRows();
    // Starts the view at the model's current highlight.
    m_rowsView->setCurrentIndex(m_model.index(m_model.highlighted()));
}

void CommandPalette::fitRows() {
    const int rows = m_model.rowCount();
    // Height is row count times the delegate's row height; five rows give five row heights, and no
    // rows give zero.
    m_rowsView->setFixedHeight(rows * PaletteRowDelegate::rowHeight());
    // No rows: no padding under the field either.
    m_rowsView->setVisible(rows > 0);
    if (auto* layout = qobject_cast<QVBoxLayout*>(this->layout())) {
        const int padding = rows > 0 ? kRowsPaddingY : 0;
        // Both spacers together: 4 px each with rows, 0 without.
        layout->itemAt(2)->spacerItem()->changeSize(0, padding, QSizePolicy::Fixed, QSizePolicy::Fixed);
        layout->itemAt(4)->spacerItem()->changeSize(0, padding, QSizePolicy::Fixed, QSizePolicy::Fixed);
        layout->invalidate();
    }
    // Resizes the palette to its layout, so it grows and shrinks with the row count.
    adjustSize();
}

void CommandPalette::runRow(int row) {
    // Hovering first highlights the clicked row before it runs.
    m_model.hover(row);
    // Stays open when the model reports the row did not run.
    if (m_model.run(row)) emit closeRequested();
}

bool CommandPalette::handleKey(const QKeyEvent& key) {
    // Arrow and Enter keys can carry the keypad flag, so it is masked out before checking for no
    // modifiers.
    const auto mods = key.modifiers() & ~Qt::KeypadModifier;
    if (isControlK(key)) {
        emit toggleRequested();
        return true;
    }
    // Any other modified key is left to the field.
    if (mods != Qt::NoModifier) return false;
    switch (key.key()) {
        case Qt::Key_Down:
            m_model.moveDown();
            return true;
        case Qt::Key_Up:
            m_model.moveUp();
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
            return false;
    }
}

bool CommandPalette::eventFilter(QObject* watched, QEvent* event) {
    // Installed on the application while the palette shows: the keys sent to any widget of its
    // window are the palette's first.
    const auto type = event->type();
    // Only key presses and shortcut overrides concern the palette; every other event passes on.
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride)
        return QWidget::eventFilter(watched, event);
    auto* target = qobject_cast<QWidget*>(watched);
    // Keys for other windows, or while the palette is hidden, pass through untouched.
    if (!target || target->window() != window() || !isVisible()) return QWidget::eventFilter(watched, event);
    const auto& key = static_cast<const QKeyEvent&>(*event);
    // Accepting a ShortcutOverride stops the key from triggering a shortcut and sends it on as a
    // KeyPress, which this filter then handles.
    if (type == QEvent::ShortcutOverride) {
        // A field would take Ctrl+K as "delete to end of line", and Escape or Return would go to
        // a window shortcut or default button, before the palette sees them.
        const bool ours = isControlK(key) || (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (ours && (isControlK(key) || key.key() == Qt::Key_Escape || key.key() == Qt::Key_Return ||
                     key.key() == Qt::Key_Enter || key.key() == Qt::Key_Up || key.key() == Qt::Key_Down)) {
            event->accept();
            return true;
        }
        return false;
    }
    // A handled key is consumed here, so the focused widget does not also get it; other keys pass
    // on.
    return handleKey(key);
}

void CommandPalette::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The filter is active only between show and hide.
    qApp->installEventFilter(this);
    m_field->setFocus(Qt::OtherFocusReason);
}

void CommandPalette::hideEvent(QHideEvent* event) {
    // Removed before the base hide, so no key is filtered once the palette is hidden.
    qApp->removeEventFilter(this);
    QWidget::hideEvent(event);
}

QPainterPath CommandPalette::panelShape() const {
    return continuousRoundedRect(panelRect(), kCornerRadius);
}

QRectF CommandPalette::panelRect() const {
    // For a 552-px-wide widget the panel spans x = 16 to 536.
    return QRectF(rect()).adjusted(kShadowMargin, kShadowMargin, -kShadowMargin, -kShadowMargin);
}

void CommandPalette::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF panel = panelRect();
    const QPainterPath shape = panelShape();
    // Shadow first, then the fill over it, then the border on top.
    VelmoShadow::paint(p, shape, VelmoShadow::soft());
    p.fillPath(shape, VelmoColor::surface.resolve());
    // The card's border: a hairline (at least one device pixel) drawn inside the edge.
    const double width = hairlineWidth(p);
    // The stroke is inset by half its width so it lies wholly inside the fill, and the radius
    // shrinks by the same amount to stay concentric: a 1-px line is inset 0.5 with radius 21.5.
    const double half = width / 2;
    p.setPen(QPen(VelmoColor::border.resolve(), width));
    p.setBrush(Qt::NoBrush);
    p.drawPath(continuousRoundedRect(panel.adjusted(half, half, -half, -half), kCornerRadius - half));
}

}  // namespace velmo::ui
