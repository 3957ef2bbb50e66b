/*
 * Builds the Playground screen and keeps it in step with the server and one request session. The
 * constructor puts a header above a stack holding the "stopped" empty state and the controls, and
 * serverStateChanged picks the page on every server state change. Send and the Ctrl shortcuts both
 * go through sendOrCancel, which reads the controls with currentRequest and hands the request to
 * the session along with the running server's port and token. The session's changed signal drives
 * sessionChanged, which updates the button and error line and then either syncs the panes at once
 * or arms a single-shot timer so streamed text is shown in batches. syncTexts appends only the
 * bytes past m_shownOutputBytes and m_shownRawBytes, and resets both counters when the session's
 * run number moves on.
 */
#include "ui/playground/PlaygroundView.h"

#include "app/PlaygroundSession.h"
#include "app/ServerController.h"
#include "core/ModelCatalog.h"
#include "ui/components/ElidedComboBox.h"
#include "ui/components/EmptyState.h"
#include "ui/components/SectionHeader.h"
#include "ui/components/SymbolView.h"
#include "ui/components/TextSize.h"
#include "ui/components/TokenLabel.h"
#include "ui/components/VelmoHairline.h"
#include "ui/components/WrappedText.h"
#include "ui/playground/PlaygroundPane.h"
#include "ui/playground/PlaygroundPromptEditor.h"
#include "ui/theme/Appearance.h"
#include "ui/theme/VelmoColor.h"
#include "ui/theme/VelmoFont.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace velmo::ui {

namespace {

// Only the model picker's cap goes through scaledWidth; the other widths and the prompt height are
// fixed pixel sizes set once.
constexpr int kMargin = 20;
constexpr int kModelPickerMaxWidth = 340;
constexpr int kSliderWidth = 120;
constexpr int kMaxTokensWidth = 64;
constexpr int kReasoningWidth = 92;
constexpr int kPromptHeight = 90;
constexpr int kSideMinWidth = 260;
// The slider works in tenths: 0 to 20 is 0.0 to 2.0 in steps of 0.1.
constexpr int kTemperatureSteps = 20;

// Converts s from byte offset `from` to its end, so syncTexts decodes only the part not yet shown;
// both callers call it only when s.size() is greater than from.
QString fromUTF8(const std::string& s, std::size_t from) {
    return QString::fromUtf8(s.data() + from, static_cast<qsizetype>(s.size() - from));
}

// A parameter label: 11 px monospaced, secondary.
TokenLabel* parameterLabel(const QString& text, QWidget* parent) {
    return new TokenLabel(text, VelmoFont::monospaced(11), VelmoColor::textSecondary, parent);
}

}  // namespace

// The session is created with this view as its parent, so it goes when the view goes. buildContent
// must run before the stack gets its pages, and the calls at the end set the page, button and
// temperature row from the current state, because no signal has fired yet.
PlaygroundView::PlaygroundView(app::ServerController& server, const core::ModelCatalog& catalog,
                               QWidget* parent)
    : QWidget(parent), m_server(server), m_catalog(catalog), m_session(new app::PlaygroundSession(this)) {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto* header = new QVBoxLayout;
    header->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    header->addWidget(new SectionHeader(QString::fromUtf8(kTitle), QString::fromUtf8(kSubtitle), this));
    root->addLayout(header);
    root->addWidget(new VelmoHairline(this));

    // Page order matters only for the start: the empty state is added first, so it shows until
    // serverStateChanged picks a page.
    m_stack = new QStackedWidget(this);
    m_empty = new EmptyState(QStringLiteral("bolt.slash"), QString::fromUtf8(kStoppedTitle),
                             QString::fromUtf8(kStoppedMessage), m_stack);
    m_empty->setObjectName(QStringLiteral("stopped"));
    m_content = buildContent();
    m_stack->addWidget(m_empty);
    m_stack->addWidget(m_content);
    root->addWidget(m_stack, 1);

    // Single-shot and restarted only when inactive: while a stream runs, syncTexts runs at most
    // once per kTextRefreshMilliseconds, about 30 times a second at 33 ms.
    m_textRefresh.setSingleShot(true);
    m_textRefresh.setInterval(kTextRefreshMilliseconds);
    connect(&m_textRefresh, &QTimer::timeout, this, &PlaygroundView::syncTexts);
    connect(m_session, &app::PlaygroundSession::changed, this, &PlaygroundView::sessionChanged);
    connect(&m_server, &app::ServerController::stateChanged, this, &PlaygroundView::serverStateChanged);
    connect(&CurrentAppearance::instance(), &CurrentAppearance::changed, this, &PlaygroundView::applyColors);
    applyColors();
    // Without this call the stack would stay on the empty state even if the server is already
    // running when the view is built.
    serverStateChanged();
    updateSendButton();
    updateTemperature();
}

// The session (a child) goes first, so nothing it reports while going reaches the widgets.
PlaygroundView::~PlaygroundView() {
    // Passing nullptr for both signal and slot drops every connection from the session to this
    // view, including changed → sessionChanged.
    disconnect(m_session, nullptr, this, nullptr);
}

// The builders store the widgets in members, and connectControls needs them all, so it runs last.
// Only the panes get stretch 1, so they take whatever height the fixed-height rows leave.
QWidget* PlaygroundView::buildContent() {
    auto* content = new QWidget(m_stack);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(16);
    column->addLayout(buildModelRow(content));
    column->addLayout(buildParameters(content));
    m_prompt = new PlaygroundPromptEditor(content);
    m_prompt->setObjectName(QStringLiteral("prompt"));
    m_prompt->setFixedHeight(kPromptHeight);
    m_prompt->setAccessibleName(QStringLiteral("Prompt"));
    column->addWidget(m_prompt);
    column->addWidget(buildErrorLine(content));
    column->addWidget(buildPanes(content), 1);
    connectControls(content);
    return content;
}

QLayout* PlaygroundView::buildModelRow(QWidget* content) {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    // A long id shows shortened in the middle, whole in the pop-up, the tooltip and what a screen
    // reader reads.
    m_model = new ElidedComboBox(Qt::ElideMiddle, content);
    m_model->setObjectName(QStringLiteral("model"));
    m_model->setAccessibleName(QStringLiteral("Model"));
    followFont(m_model, [this] { m_model->setMaximumWidth(scaledWidth(kModelPickerMaxWidth)); });
    m_model->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Text and data are both the namespaced id; currentRequest and updateSendButton read the data,
    // so an empty catalog leaves no current data and Send stays disabled.
    for (const auto& model : m_catalog.all()) {
        const QString id = QString::fromUtf8(model.namespacedID());
        m_model->addItem(id, id);
    }
    // If the default model's id is not in the list, findData returns -1 and setCurrentIndex(-1)
    // clears the selection, which also disables Send.
    if (auto preferred = m_catalog.defaultModel())
        m_model->setCurrentIndex(m_model->findData(QString::fromUtf8(preferred->namespacedID())));
    m_stream = new QCheckBox(QStringLiteral("Stream"), content);
    m_stream->setObjectName(QStringLiteral("streamSwitch"));
    m_stream->setChecked(true);
    m_send = new QPushButton(QStringLiteral("Send"), content);
    m_send->setObjectName(QStringLiteral("send"));
    m_send->setAutoDefault(false);
    // NativeText gives the platform's spelling of the shortcut; on macOS Qt maps Qt::CTRL to the
    // Command key.
    const QString shortcut = QKeySequence(Qt::CTRL | Qt::Key_Return).toString(QKeySequence::NativeText);
    m_send->setToolTip(QStringLiteral("Send or cancel (%1)").arg(shortcut));
    row->addWidget(m_model, 1);
    row->addWidget(m_stream);
    row->addStretch(1);
    row->addWidget(m_send);
    return row;
}

QLayout* PlaygroundView::buildParameters(QWidget* content) {
    auto* parameters = new QHBoxLayout;
    parameters->setSpacing(16);
    m_useTemperature = new QCheckBox(QStringLiteral("temperature"), content);
    m_useTemperature->setObjectName(QStringLiteral("useTemperature"));
    m_useTemperature->setFont(VelmoFont::monospaced(11));
    m_temperature = new QSlider(Qt::Horizontal, content);
    m_temperature->setObjectName(QStringLiteral("temperature"));
    m_temperature->setAccessibleName(QStringLiteral("temperature"));
    // Range 0..20 with single and page steps of 1: a click on the track moves 0.1, and the start
    // value 10 reads as 1.0.
    m_temperature->setRange(0, kTemperatureSteps);
    m_temperature->setSingleStep(1);
    m_temperature->setPageStep(1);
    m_temperature->setValue(kTemperatureSteps / 2);
    m_temperature->setFixedWidth(kSliderWidth);
    // Left empty here; updateTemperature at the end of the constructor fills it.
    m_temperatureValue = parameterLabel(QString(), content);
    m_temperatureValue->setObjectName(QStringLiteral("temperatureValue"));
    auto* maxTokens = new QHBoxLayout;
    maxTokens->setSpacing(4);
    m_maxTokens = new QLineEdit(content);
    m_maxTokens->setObjectName(QStringLiteral("maxTokens"));
    m_maxTokens->setPlaceholderText(QStringLiteral("auto"));
    m_maxTokens->setAccessibleName(QStringLiteral("max_tokens"));
    m_maxTokens->setAccessibleDescription(m_maxTokens->placeholderText());
    m_maxTokens->setFont(VelmoFont::monospaced(11));
    m_maxTokens->setFixedWidth(kMaxTokensWidth);
    maxTokens->addWidget(parameterLabel(QStringLiteral("max_tokens"), content));
    maxTokens->addWidget(m_maxTokens);
    auto* reasoning = new QHBoxLayout;
    reasoning->setSpacing(4);
    m_reasoning = new QComboBox(content);
    m_reasoning->setObjectName(QStringLiteral("reasoning"));
    // The chosen text goes into the request as it is, "off" included; index 0 is the default.
    for (const char* effort : {"off", "low", "medium", "high"})
        m_reasoning->addItem(QString::fromLatin1(effort));
    m_reasoning->setFixedWidth(kReasoningWidth);
    auto* reasoningLabel = parameterLabel(QStringLiteral("reasoning"), content);
    reasoningLabel->setBuddy(m_reasoning);  // read as the picker's label
    reasoning->addWidget(reasoningLabel);
    reasoning->addWidget(m_reasoning);
    parameters->addWidget(m_useTemperature);
    parameters->addWidget(m_temperature);
    parameters->addWidget(m_temperatureValue);
    parameters->addLayout(maxTokens);
    parameters->addLayout(reasoning);
    parameters->addStretch(1);
    return parameters;
}

QWidget* PlaygroundView::buildErrorLine(QWidget* content) {
    m_errorLine = new QWidget(content);
    m_errorLine->setObjectName(QStringLiteral("errorLine"));
    auto* row = new QHBoxLayout(m_errorLine);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new SymbolView(QStringLiteral("xmark.octagon"), 13, VelmoColor::danger,
                                  SymbolWeight::regular, m_errorLine),
                   0, Qt::AlignTop);
    // An upstream's message may hold a run longer than the line: it wraps there too.
    m_errorText = new WrappedText(VelmoFont::system(13), VelmoColor::danger, WrappedText::Selection::mouse,
                                  m_errorLine);
    m_errorText->setObjectName(QStringLiteral("errorText"));
    row->addWidget(m_errorText, 1);
    // Hidden until sessionChanged finds an error in the transcript.
    m_errorLine->setVisible(false);
    return m_errorLine;
}

QWidget* PlaygroundView::buildPanes(QWidget* content) {
    m_split = new QSplitter(Qt::Horizontal, content);
    // No collapsing, together with the side column's minimum width, means dragging the handle can
    // never hide either pane.
    m_split->setChildrenCollapsible(false);
    m_split->setHandleWidth(12);
    m_response =
        new PlaygroundPane(QStringLiteral("Response"), QStringLiteral("Response appears here."), m_split);
    m_response->setObjectName(QStringLiteral("response"));
    auto* side = new QWidget(m_split);
    side->setMinimumWidth(kSideMinWidth);
    auto* sideColumn = new QVBoxLayout(side);
    sideColumn->setContentsMargins(0, 0, 0, 0);
    sideColumn->setSpacing(8);
    m_requestJSON = new PlaygroundPane(QStringLiteral("Request JSON"),
                                       QStringLiteral("The exact JSON sent to the router."), side);
    m_requestJSON->setObjectName(QStringLiteral("requestJSON"));
    m_raw =
        new PlaygroundPane(QStringLiteral("Raw response"), QString::fromUtf8(kRawStreamPlaceholder), side);
    m_raw->setObjectName(QStringLiteral("raw"));
    sideColumn->addWidget(m_requestJSON, 1);
    sideColumn->addWidget(m_raw, 1);
    m_split->addWidget(m_response);
    m_split->addWidget(side);
    // Extra width splits 3:2; for example, 500 spare pixels give 300 to Response and 200 to the
    // side column.
    m_split->setStretchFactor(0, 3);
    m_split->setStretchFactor(1, 2);
    return m_split;
}

void PlaygroundView::connectControls(QWidget* content) {
    connect(m_model, &QComboBox::currentIndexChanged, this, &PlaygroundView::updateSendButton);
    connect(m_prompt, &QPlainTextEdit::textChanged, this, &PlaygroundView::updateSendButton);
    connect(m_send, &QPushButton::clicked, this, &PlaygroundView::sendOrCancel);
    // The starting placeholder, kRawStreamPlaceholder, matches the box being checked by default;
    // after that, each toggle swaps the text.
    connect(m_stream, &QCheckBox::toggled, this, [this](bool on) {
        m_raw->setPlaceholder(QString::fromUtf8(on ? kRawStreamPlaceholder : kRawWholePlaceholder));
    });
    connect(m_useTemperature, &QCheckBox::toggled, this, &PlaygroundView::updateTemperature);
    connect(m_temperature, &QSlider::valueChanged, this, &PlaygroundView::updateTemperature);
    // Ctrl+Return and Ctrl+Enter (keypad) anywhere in the window while the controls are shown,
    // the prompt editor included.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* press = new QShortcut(QKeySequence(Qt::CTRL | key), content);
        press->setContext(Qt::WindowShortcut);
        connect(press, &QShortcut::activated, this, [this] {
            // A shortcut does nothing while the button is disabled, so the keys can do only what a
            // click could.
            if (m_send->isEnabled()) sendOrCancel();
        });
    }
}

bool PlaygroundView::showsContent() const {
    return m_stack->currentWidget() == m_content;
}

QString PlaygroundView::errorText() const {
    // isVisibleTo(m_content) judges the line relative to the controls page, so the answer holds
    // even while the whole page is hidden behind the empty state.
    return m_errorLine->isVisibleTo(m_content) ? m_errorText->toPlainText() : QString();
}

app::PlaygroundRequest PlaygroundView::currentRequest() const {
    app::PlaygroundRequest r;
    // The item's data (the id), not its displayed text, so the value is the same however the
    // picker shortens it.
    r.modelID = m_model->currentData().toString().toStdString();
    r.prompt = m_prompt->prompt().toStdString();
    r.streaming = m_stream->isChecked();
    r.useTemperature = m_useTemperature->isChecked();
    // Tenths to a value: slider 7 gives 0.7. The temperature is filled even when the box is off;
    // useTemperature carries whether it applies.
    r.temperature = m_temperature->value() / 10.0;
    // Sent as typed, with no parsing here; empty when the field shows its "auto" placeholder.
    r.maxTokens = m_maxTokens->text().toStdString();
    r.reasoningEffort = m_reasoning->currentText().toStdString();
    return r;
}

void PlaygroundView::sendOrCancel() {
    // While a request runs, Send acts as Cancel; it never starts a second request.
    if (m_session->running()) {
        m_session->cancel();
        return;
    }
    const auto& state = m_server.state();
    // The enabled check covers an empty prompt or no model; the state check makes sure state.port
    // belongs to a server that is actually running.
    if (!m_send->isEnabled() || state.kind != app::ServerController::State::Kind::running) return;
    // The port the running server is bound to: the setting may already name another one, where
    // some other program could be listening.
    m_session->send(currentRequest(), state.port, m_server.applicationToken());
}

void PlaygroundView::serverStateChanged() {
    const bool running = m_server.state().kind == app::ServerController::State::Kind::running;
    // The cast gives both branches of the conditional the same type; EmptyState* and QWidget* have
    // no common type otherwise.
    m_stack->setCurrentWidget(running ? static_cast<QWidget*>(m_content) : m_empty);
}

void PlaygroundView::sessionChanged() {
    updateSendButton();
    const auto& error = m_session->transcript().errorText;
    // An unset error maps to an empty string and hides the line below.
    const QString shownError = error ? QString::fromUtf8(*error) : QString();
    // Writes only on a real change, so repeated changed signals with the same error do not reset
    // the text or its accessible name each time.
    if (m_errorText->toPlainText() != shownError) {
        m_errorText->setPlainText(shownError);
        m_errorText->setAccessibleName(shownError);
    }
    m_errorLine->setVisible(error.has_value());
    // A new request or the end of one shows at once; text arriving meanwhile is batched.
    if (m_shownRun != m_session->run() || !m_session->running()) {
        m_textRefresh.stop();
        syncTexts();
    } else if (!m_textRefresh.isActive()) {
        m_textRefresh.start();
    }
}

void PlaygroundView::syncTexts() {
    const auto& transcript = m_session->transcript();
    // A new run number means a new request: the counters go to zero and the panes are cleared
    // before anything is appended.
    if (m_shownRun != m_session->run()) {
        m_shownRun = m_session->run();
        m_shownOutputBytes = 0;
        m_shownRawBytes = 0;
        m_response->setText(QString());
        m_raw->setText(QString());
        // The request body is set when a request starts and stays for its run: converted once,
        // not again at every streamed chunk.
        m_requestJSON->setText(QString::fromUtf8(m_session->requestJSON()));
    }
    // Within one request both texts only grow, so what is new is appended.
    if (transcript.output.size() > m_shownOutputBytes) {
        m_response->append(fromUTF8(transcript.output, m_shownOutputBytes));
        m_shownOutputBytes = transcript.output.size();
    }
    if (transcript.rawResponse.size() > m_shownRawBytes) {
        m_raw->append(fromUTF8(transcript.rawResponse, m_shownRawBytes));
        m_shownRawBytes = transcript.rawResponse.size();
    }
}

void PlaygroundView::updateSendButton() {
    const bool running = m_session->running();
    m_send->setText(running ? QStringLiteral("Cancel") : QStringLiteral("Send"));
    const bool noModel = m_model->currentData().toString().isEmpty();
    // Enabled needs a model, plus either a running request (to cancel) or a non-empty prompt; with
    // no model, even Cancel is disabled.
    m_send->setEnabled(!noModel && (running || !m_prompt->toPlainText().isEmpty()));
}

void PlaygroundView::updateTemperature() {
    const bool on = m_useTemperature->isChecked();
    m_temperature->setVisible(on);
    m_temperatureValue->setVisible(on);
    // The label is set even while hidden, so it is correct the moment the box is ticked; slider 10
    // formats as "1.0".
    m_temperatureValue->setText(QString::number(m_temperature->value() / 10.0, 'f', 1));
}

// Runs again on every appearance change; auto-fill makes the view paint its Window colour behind
// the children.
void PlaygroundView::applyColors() {
    QPalette p = palette();
    p.setColor(QPalette::Window, VelmoColor::background.resolve());
    setPalette(p);
    setAutoFillBackground(true);
}

}  // namespace velmo::ui
