/*
 * Holds at most one MarkdownText, reparented under a private hidden widget so it outlives its
 * screen; take() hands it back only for identical markdown, and keep() deletes any earlier one.
 */
#include "ui/docs/DocsPageCache.h"

#include "ui/docs/MarkdownText.h"

#include <QWidget>

namespace velmo::ui {

DocsPageCache::DocsPageCache() : m_shelf(std::make_unique<QWidget>()) {}

DocsPageCache::~DocsPageCache() = default;

MarkdownText* DocsPageCache::take(const QString& markdown) {
    if (!m_kept || m_kept->markdown() != markdown) return nullptr;
    MarkdownText* document = m_kept;
    m_kept.clear();
    return document;
}

void DocsPageCache::keep(MarkdownText* document) {
    if (document == m_kept) return;
    delete m_kept.data();
    document->hide();
    document->setParent(m_shelf.get());
    m_kept = document;
}

}  // namespace velmo::ui
