/*
 * Builds the Keys screen: a header holding a title and a segmented picker with one segment per
 * entry of kAllTabs, a hairline under it, and below that the widget of the current tab. The
 * picker's currentChanged signal goes to setTab, which records the tab, keeps the picker in step
 * and calls showTab. showTab destroys any existing tab widget and builds a new one for m_tab from
 * the stores passed to the constructor, so no tab keeps state once it is left.
 */
#include "ui/keys/KeysView.h"

#include "ui/components/SectionHeader.h"
#include "ui/components/SegmentedControl.h"
#include "ui/components/VelmoHairline.h"
#include "ui/keys/LocalKeysTab.h"
#include "ui/keys/ProviderKeysTab.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace velmo::ui {

// These strings are both the picker's segment titles and, through kAllTabs order, the link from
// segment index to tab.
QString KeysView::rawValue(Tab tab) {
    switch (tab) {
        case Tab::provider:
            return QStringLiteral("Provider Keys");
        case Tab::local:
            return QStringLiteral("Local API Keys");
    }
    // A value the switch does not name gets an empty title.
    return {};
}

KeysView::KeysView(app::KeyVaultStore& vault, const core::ModelCatalog& catalog,
                   app::LocalKeysStore& localKeys, QWidget* parent)
    : QWidget(parent), m_vault(vault), m_catalog(catalog), m_localKeys(localKeys) {
    setAutoFillBackground(true);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 20, 20, 20);
    headerRow->addWidget(new SectionHeader(QStringLiteral("Keys"), std::nullopt, header), 0,
                         Qt::AlignVCenter);
    headerRow->addStretch(1);
    QStringList titles;
    // Segment i is titled after kAllTabs[i]; setTab later converts a tab to an index by its enum
    // value, so the enum and kAllTabs must stay in the same order.
    for (Tab tab : kAllTabs) titles << rawValue(tab);
    m_picker = new SegmentedControl(titles, SegmentedControl::Role::pageTabs, header);
    m_picker->setObjectName(QStringLiteral("tabPicker"));
    m_picker->setFixedWidth(kPickerWidth);
    m_picker->setAccessibleName(QStringLiteral("Keys tab"));
    headerRow->addWidget(m_picker, 0, Qt::AlignVCenter);

    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    m_column->addWidget(header);
    m_column->addWidget(new VelmoHairline(this));

    connect(m_picker, &SegmentedControl::currentChanged, this,
            [this](int index) { setTab(kAllTabs.at(static_cast<std::size_t>(index))); });
    // The constructor builds the initial tab itself because setTab returns early when the tab is
    // unchanged.
    showTab();
}

void KeysView::setTab(Tab tab) {
    // The early return also stops the loop if setCurrentIndex below emits currentChanged back into
    // this method.
    if (tab == m_tab) return;
    m_tab = tab;
    // Needed when setTab is called from code rather than by the picker, so the highlighted segment
    // matches the tab shown.
    m_picker->setCurrentIndex(static_cast<int>(tab));
    showTab();
}

void KeysView::showTab() {
    // The tab left goes with all of its view state.
    delete m_providerTab;
    // Pointers are nulled right after deletion so the next call's delete is a no-op for the tab
    // that was absent.
    m_providerTab = nullptr;
    delete m_localTab;
    m_localTab = nullptr;
    QWidget* shown = nullptr;
    if (m_tab == Tab::local) {
        shown = m_localTab = new LocalKeysTab(m_localKeys, this);
        shown->setObjectName(QStringLiteral("localTab"));
    } else {
        shown = m_providerTab = new ProviderKeysTab(m_vault, m_catalog, this);
        shown->setObjectName(QStringLiteral("providerTab"));
    }
    // The new tab goes below the header and hairline with stretch 1, so it takes all the remaining
    // height.
    m_column->addWidget(shown, 1);
}

}  // namespace velmo::ui
