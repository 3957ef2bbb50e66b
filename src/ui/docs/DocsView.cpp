/*
 * Builds the Docs screen as a QStackedLayout holding either a scroll area with the page or an
 * EmptyState. load(), run on every non-spontaneous show, reads the text and calls rebuild() unless
 * the same text is already on the page. rebuild() assembles a width-capped column of a DocsHero
 * and a MarkdownText, reusing the cache's document when it was built from the same text, and keeps
 * the scroll position. The destructor hands the current document to the cache.
 */
#include "ui/docs/DocsView.h"

#include "ui/components/EmptyState.h"
#include "ui/docs/DocsHero.h"
#include "ui/docs/DocsPageCache.h"
#include "ui/docs/MarkdownText.h"
#include "ui/theme/Appearance.h"
#include "ui/theme/VelmoColor.h"

#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QStackedLayout>
#include <QStringDecoder>
#include <QVBoxLayout>

namespace velmo::ui {

namespace {

// The column is at most 820 pixels wide; width beyond that goes to the row's trailing stretch.
constexpr int kColumnMaxWidth = 820;
constexpr int kMargin = 24;

// The whole file as text; nothing when it cannot be opened or is not valid UTF-8.
std::optional<QString> readUTF8(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    // The stateless decoder sets hasError on any invalid byte sequence, so a bad file counts as
    // unreadable instead of being shown with replacement characters.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

}  // namespace

DocsView::DocsView(app::ServerController& server, app::AppSettings& settings, QWidget* parent)
    : DocsView(server, settings, Sources{}, parent) {}

DocsView::DocsView(app::ServerController& server, app::AppSettings& settings, Sources sources,
                   QWidget* parent)
    : DocsView(server, settings, std::move(sources), nullptr, parent) {}

DocsView::DocsView(app::ServerController& server, app::AppSettings& settings, Sources sources,
                   DocsPageCache* pages, QWidget* parent)
    : QWidget(parent), m_server(server), m_settings(settings), m_sources(std::move(sources)), m_pages(pages) {
    m_stack = new QStackedLayout(this);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setAccessibleName(QStringLiteral("Docs"));  // a Tab stop: the keys scroll the page
    // The page follows the viewport's width, and there is no horizontal bar; code cards scroll
    // sideways on their own.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_stack->addWidget(m_scroll);
    // A change of appearance only repaints the background; the page is not rebuilt.
    connect(&CurrentAppearance::instance(), &CurrentAppearance::changed, this, &DocsView::applyBackground);
    // m_markdown is still empty here, so the empty state shows until the first load().
    rebuild();
}

DocsView::~DocsView() {
    // This runs before the base destructor deletes the children, so the document is moved to the
    // cache's shelf while it is still alive.
    if (m_pages && m_document) m_pages->keep(m_document);
}

void DocsView::applyBackground() {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, VelmoColor::background.resolve());
    setPalette(palette);
    setAutoFillBackground(true);
    m_scroll->viewport()->setPalette(palette);
    m_scroll->viewport()->setAutoFillBackground(true);
}

void DocsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous shows come from the window system, such as restoring a minimised window; only
    // shows from the application read the file again.
    if (!event->spontaneous()) load();
}

void DocsView::load() {
    std::optional<QString> text = readUTF8(m_sources.resource);
    // The fallback path is resolved against the working directory as it is at each load.
    if (!text) text = readUTF8(QDir::current().filePath(m_sources.workingDirectoryFile));
    // Returns only when text was read, a document is on the page and the text equals what is
    // shown; a failed read always goes on to rebuild the empty state.
    if (text && m_document && text == m_markdown) return;  // the page shows this text already
    m_markdown = std::move(text);
    rebuild();
}

void DocsView::rebuild() {
    applyBackground();
    if (m_empty) {
        // The old empty state leaves the stack and is hidden at once; deletion waits for the event
        // loop.
        m_stack->removeWidget(m_empty);
        m_empty->hide();
        m_empty->deleteLater();
        m_empty = nullptr;
    }
    if (!m_markdown) {
        // Taking the page out and deleting it also deletes its hero and document, so the pointer
        // is cleared with it.
        delete m_scroll->takeWidget();
        m_document = nullptr;
        m_empty = new EmptyState(QStringLiteral("book"), QString::fromUtf8(kUnavailableTitle),
                                 QString::fromUtf8(kUnavailableMessage), this);
        m_empty->setObjectName(QStringLiteral("emptyState"));
        m_stack->addWidget(m_empty);
        m_stack->setCurrentWidget(m_empty);
        return;
    }

    // Read before the page is replaced and set again at the end, so a rebuild keeps the reader's
    // place as far as the new page's range allows.
    const int scrolled = m_scroll->verticalScrollBar()->value();
    auto* page = new QWidget;
    page->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* columnWidget = new QWidget(page);
    columnWidget->setMaximumWidth(kColumnMaxWidth);
    auto* column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(16);
    auto* hero = new DocsHero(m_server, m_settings, columnWidget);
    hero->setObjectName(QStringLiteral("hero"));
    column->addWidget(hero);
    // A cached document waits hidden on the cache's shelf, so it must be reparented and shown;
    // otherwise a new one is built from the text.
    MarkdownText* document = m_pages ? m_pages->take(*m_markdown) : nullptr;
    if (document) {
        document->setParent(columnWidget);
        document->show();
    } else {
        document = new MarkdownText(*m_markdown, columnWidget);
        document->setObjectName(QStringLiteral("document"));
    }
    column->addWidget(document);
    column->addStretch(1);
    row->addWidget(columnWidget, 1);
    row->addStretch(0);

    // The old page's document is deleted with it and not handed to the cache; only the destructor
    // keeps a document.
    delete m_scroll->takeWidget();
    m_document = document;
    m_scroll->setWidget(page);
    m_stack->setCurrentWidget(m_scroll);
    m_scroll->verticalScrollBar()->setValue(scrolled);
}

}  // namespace velmo::ui
