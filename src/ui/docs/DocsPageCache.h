#pragma once

#include <QPointer>
#include <QString>

#include <memory>

class QWidget;

namespace velmo::ui {

class MarkdownText;

// The Docs screen's document, kept from one visit to the next. Laying out a few hundred wrapped
// rich-text views is most of what showing that screen costs, and the reference it shows does not
// change while the program runs: a screen that goes away leaves its document here, and the next
// one takes it back when it reads the very same text (an edited file is built afresh). While it
// waits, the document follows changes of appearance and text size as every view does. One
// document is kept; it goes with the cache.
class DocsPageCache final {
public:
    DocsPageCache();
    ~DocsPageCache();
    DocsPageCache(const DocsPageCache&) = delete;
    DocsPageCache& operator=(const DocsPageCache&) = delete;

    // The kept document when it was built from `markdown`, handed over to the caller (hidden, still
    // on the cache's shelf: the caller places and shows it); null otherwise.
    MarkdownText* take(const QString& markdown);
    // Keeps `document`, taken out of its screen, in place of any kept before.
    void keep(MarkdownText* document);

private:
    std::unique_ptr<QWidget> m_shelf;  // the hidden parent of the kept document
    QPointer<MarkdownText> m_kept;
};

}  // namespace velmo::ui
