#include "ui/components/CopyButton.h"

#include "ui/icons/SystemSymbol.h"
#include "ui/theme/Transition.h"
#include "ui/theme/VelmoColor.h"

#include <QPainter>
#include <QTimer>

namespace velmo::ui {

namespace {

constexpr double kSymbolSize = 13;  // the symbol at a 10.5 px font's cap height and a bit
constexpr int kHitSize = 20;

void timerScheduler(std::chrono::milliseconds delay, QObject* context, std::function<void()> job) {
    QTimer::singleShot(delay, context, std::move(job));
}

CopyButton::Scheduler& scheduler() {
    static CopyButton::Scheduler current = timerScheduler;
    return current;
}

}  // namespace

void CopyButton::setScheduler(Scheduler s) {
    scheduler() = s ? std::move(s) : Scheduler(timerScheduler);
}

CopyButton::CopyButton(const QString& value, QWidget* parent)
    : CopyButton(value, ClipboardContent::plain, parent) {}

CopyButton::CopyButton(const QString& value, ClipboardContent content, QWidget* parent)
    : QAbstractButton(parent), m_value(value), m_content(content), m_swap(new Transition(this)) {
    m_swap->setObjectName(QStringLiteral("symbolSwap"));
    setToolTip(QStringLiteral("Copy"));
    setAccessibleName(QStringLiteral("Copy"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(sizeHint());
    connect(this, &QAbstractButton::clicked, this, &CopyButton::copy);
}

QSize CopyButton::sizeHint() const {
    return {kHitSize, kHitSize};
}

void CopyButton::copy() {
    copyToClipboard(m_value, m_content);
    setCopied(true);
    // Each press resets on its own schedule; a reset that finds the state already false does
    // nothing. The timer belongs to the button, so a button that goes away takes it along.
    scheduler()(kFeedback, this, [this] { setCopied(false); });
}

void CopyButton::setCopied(bool copied) {
    if (copied == m_copied) return;
    m_copied = copied;
    m_swap->run(VelmoMotion::state);
    update();
    emit copiedChanged(copied);
}

void CopyButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (hasFocus()) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(VelmoColor::accent.withOpacity(0.6), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
    }
    const QPointF centre = QRectF(rect()).center();
    // `shown` of the way in, from 70 % of its size to the full symbol.
    const auto symbol = [&](bool copied, double shown) {
        if (shown <= 0) return;
        QColor color = copied ? VelmoColor::success.resolve() : VelmoColor::textSecondary.resolve();
        if (!copied && isDown()) color = VelmoColor::textPrimary.resolve();
        const double side = kSymbolSize * (0.7 + 0.3 * shown);
        p.setOpacity(shown);
        paintSystemSymbol(p, copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"),
                          QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side), color,
                          SymbolWeight::medium);
    };
    const double t = m_swap->progress();
    symbol(!m_copied, 1 - t);
    symbol(m_copied, t);
}

}  // namespace velmo::ui
