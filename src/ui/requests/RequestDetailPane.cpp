/*
 * Shows one request-log entry in a scroll area. The constructor stacks, on a surface-coloured
 * page, the model id, a timing bar with two labels computed from the entry's latency and time to
 * first byte, an error row when the entry has a message, the reveal switch, and two body sections
 * whose widgets are kept in m_bodies. showBodies is the only place the bodies are filled: it runs
 * once at construction and again on each logBodiesRevealed change reported by the settings. It
 * swaps the redacted notice for the text and rebuilds the copy buttons.
 */
#include "ui/requests/RequestDetailPane.h"

#include "app/AppSettings.h"
#include "ui/components/CopyButton.h"
#include "ui/components/RoundedSurface.h"
#include "ui/components/SwitchToggle.h"
#include "ui/components/SymbolView.h"
#include "ui/components/TokenLabel.h"
#include "ui/components/WrappedText.h"
#include "ui/requests/RequestText.h"
#include "ui/theme/ContinuousShape.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoFont.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace velmo::ui {

namespace {

// The pane's page: the surface colour of the appearance it is painted under.
class SurfacePage final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The colour is resolved at each paint, so the current appearance shows at the next repaint
    // without a stored palette.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), VelmoColor::surface.resolve()); }
};

}  // namespace

// Two segments 1 point apart over the full width: the wait for the first upstream byte (at least
// 2 points, graphite) and the rest of the response (accent).
class RequestDetailPane::TimingBar final : public QWidget {
public:
    // The share is stored as given; paintEvent does the clamping.
    TimingBar(double share, QWidget* parent) : QWidget(parent), m_share(share) {
        setFixedHeight(8);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    double share() const { return m_share; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double w = width();
        // For example, with width 200: share 0.004 gives 0.8, raised to 2; share 0.3 gives 60;
        // share 1.5 gives 300, capped at 200. With 60, the accent segment starts at 61 and is 139
        // wide.
        const double first = std::min(w, std::max(2.0, w * m_share));
        p.fillPath(continuousRoundedRect(QRectF(0, 0, first, height()), 2),
                   VelmoColor::graphite.withOpacity(0.55));
        const double rest = w - first - 1;
        // When the first segment reaches within 1 point of the width, rest is zero or less and
        // only the graphite segment is drawn.
        if (rest > 0)
            p.fillPath(continuousRoundedRect(QRectF(first + 1, 0, rest, height()), 2),
                       VelmoColor::accent.resolve());
    }

private:
    double m_share;
};

RequestDetailPane::RequestDetailPane(core::RequestLogStore::EntryPointer entry, app::AppSettings& settings,
                                     QWidget* parent)
    : QScrollArea(parent), m_entry(std::move(entry)), m_settings(settings) {
    // The page follows the viewport's width, and with no horizontal scroll bar, long texts must
    // wrap instead of scrolling sideways.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setAccessibleName(QStringLiteral("Request details"));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    auto* page = new SurfacePage(this);
    page->setObjectName(QStringLiteral("requestDetailPage"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);
    const core::RequestLogEntry& e = *m_entry;

    m_model = new WrappedText(VelmoFont::monospaced(13, QFont::Medium), VelmoColor::textPrimary,
                              WrappedText::Selection::mouse, page);
    m_model->setObjectName(QStringLiteral("modelText"));
    m_model->setPlainText(QString::fromStdString(e.namespacedModelID));
    m_model->setAccessibleName(m_model->toPlainText());
    column->addWidget(m_model);

    // The bar's share and both label texts come from one RequestText::timing call, so they always
    // describe the same numbers.
    const RequestText::Timing timing = RequestText::timing(e.latency, e.upstreamTTFB);
    auto* waterfall = new QVBoxLayout;
    waterfall->setSpacing(4);
    waterfall->addWidget(TokenLabel::caption(QStringLiteral("TIMING"), page));
    m_bar = new TimingBar(timing.firstShare, page);
    waterfall->addWidget(m_bar);
    auto* labels = new QHBoxLayout;
    m_timingLeft = new TokenLabel(timing.left, VelmoFont::monospaced(10.5), VelmoColor::textSecondary, page);
    m_timingLeft->setObjectName(QStringLiteral("timingLeftLabel"));
    m_timingRight =
        new TokenLabel(timing.right, VelmoFont::monospaced(10.5), VelmoColor::textSecondary, page);
    m_timingRight->setObjectName(QStringLiteral("timingRightLabel"));
    labels->addWidget(m_timingLeft);
    labels->addStretch(1);
    labels->addWidget(m_timingRight);
    waterfall->addLayout(labels);
    column->addLayout(waterfall);

    // The row is built only when the entry has a message; otherwise m_error stays null.
    if (e.errorMessage) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(new SymbolView(QStringLiteral("xmark.octagon"), 14, VelmoColor::danger,
                                      SymbolWeight::regular, page),
                       0, Qt::AlignTop);
        m_error =
            new WrappedText(VelmoFont::system(13), VelmoColor::danger, WrappedText::Selection::mouse, page);
        m_error->setObjectName(QStringLiteral("errorText"));
        m_error->setPlainText(QString::fromStdString(*e.errorMessage));
        m_error->setAccessibleName(m_error->toPlainText());
        row->addWidget(m_error, 1);
        column->addLayout(row);
    }

    auto* revealRow = new QHBoxLayout;
    revealRow->setSpacing(8);
    m_reveal = new SwitchToggle(page);
    m_reveal->setObjectName(QStringLiteral("revealSwitch"));
    m_reveal->setChecked(m_settings.logBodiesRevealed());
    const QString revealText = QStringLiteral("Reveal request/response bodies (this session)");
    m_reveal->setAccessibleName(revealText);
    revealRow->addWidget(m_reveal);
    auto* revealLabel = new TokenLabel(revealText, VelmoFont::caption(), VelmoColor::textPrimary, page);
    revealLabel->setWordWrap(true);  // so the text does not set the pane's width
    revealRow->addWidget(revealLabel, 1);
    column->addLayout(revealRow);
    // The switch only writes the setting; the changed handler below then calls showBodies, so a
    // change from here or from elsewhere takes the same path.
    connect(m_reveal, &SwitchToggle::toggled, this, [this](bool on) { m_settings.setLogBodiesRevealed(on); });

    const QString titles[2] = {QStringLiteral("REQUEST"), QStringLiteral("RESPONSE")};
    const QString bodyNames[2] = {QStringLiteral("Request body"), QStringLiteral("Response body")};
    // Index 0 is the request and 1 the response, the same order as bodies[] in showBodies and
    // bodyText's argument.
    for (int i = 0; i < 2; ++i) {
        auto* section = new QVBoxLayout;
        section->setSpacing(4);
        auto* header = new QWidget(page);
        auto* headerRow = new QHBoxLayout(header);
        headerRow->setContentsMargins(0, 0, 0, 0);
        headerRow->addWidget(TokenLabel::caption(titles[i], header));
        headerRow->addStretch(1);
        // A fixed height keeps the row the same whether or not showBodies has added a copy button
        // to it.
        header->setFixedHeight(20);
        section->addWidget(header);
        auto* box = new RoundedSurface(VelmoColor::surfaceSecondary, page);  // the body's box
        auto* boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(8, 8, 8, 8);
        auto* redacted = new TokenLabel(QStringLiteral("Redacted \u2014 enable reveal above to inspect."),
                                        VelmoFont::caption(), VelmoColor::textTertiary, box);
        redacted->setWordWrap(true);
        boxLayout->addWidget(redacted);
        auto* text = new WrappedText(VelmoFont::monospaced(10.5), VelmoColor::textPrimary,
                                     WrappedText::Selection::mouseAndKeys, box);
        text->setAccessibleName(bodyNames[i]);
        boxLayout->addWidget(text);
        section->addWidget(box);
        column->addLayout(section);
        // No copy button yet; showBodies adds one when the body is revealed and not empty.
        m_bodies[i] = {header, redacted, text, nullptr};
    }
    column->addStretch(1);
    setWidget(page);
    // Must come after m_bodies is filled, since showBodies uses every section's widgets.
    showBodies();

    connect(&m_settings, &app::AppSettings::changed, this, [this](app::AppSettings::Key key) {
        // Other settings keys are ignored, so unrelated changes do not rebuild the bodies.
        if (key != app::AppSettings::Key::logBodiesRevealed) return;
        m_reveal->setChecked(m_settings.logBodiesRevealed());
        showBodies();
    });
}

QSize RequestDetailPane::minimumSizeHint() const {
    // For example, content 300 plus a 12-wide scroll bar gives 312, raised to 320; content 400
    // gives 412.
    const int content = widget()->minimumSizeHint().width() + verticalScrollBar()->sizeHint().width();
    return {std::max(kMinimumWidth, content), QScrollArea::minimumSizeHint().height()};
}

QString RequestDetailPane::bodyText(int section) const {
    const BodySection& s = m_bodies[section];
    // While the bodies are hidden, this returns the redacted notice, so it always reports what is
    // on screen.
    return s.text->isHidden() ? s.redacted->text() : s.text->toPlainText();
}

double RequestDetailPane::timingShare() const {
    return m_bar->share();
}

void RequestDetailPane::showBodies() {
    const bool revealed = m_settings.logBodiesRevealed();
    const core::RequestLogBody* bodies[2] = {&m_entry->requestBody, &m_entry->responseBody};
    for (int i = 0; i < 2; ++i) {
        BodySection& s = m_bodies[i];
        // The old button is dropped on every call, so any button present was made from the current
        // text.
        delete s.copy;
        s.copy = nullptr;
        s.redacted->setVisible(!revealed);
        s.text->setVisible(revealed);
        if (!revealed) {
            // Clearing means the body text does not stay in the hidden widget once reveal is
            // turned off.
            s.text->clear();
            continue;
        }
        // The display text is made here, for the entry on show only.
        const QString text = QString::fromStdString(bodies[i]->text());
        // An empty body shows "(empty)" but gets no copy button, since there is nothing to copy.
        s.text->setPlainText(text.isEmpty() ? QStringLiteral("(empty)") : text);
        if (!text.isEmpty()) {
            s.copy = new CopyButton(text, s.header);
            s.copy->setObjectName(i == 0 ? QStringLiteral("requestCopyButton")
                                         : QStringLiteral("responseCopyButton"));
            s.copy->setAccessibleDescription(s.text->accessibleName());
            s.header->layout()->addWidget(s.copy);
            // Tab reaches the button where it shows, above its body, not after both bodies.
            QWidget::setTabOrder(s.copy, s.text);
        }
    }
}

}  // namespace velmo::ui
