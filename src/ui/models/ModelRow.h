#pragma once

#include "core/AIModel.h"

#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QHBoxLayout;
class QPushButton;

namespace velmo::app {
class RouterConfigStore;
}

namespace velmo::ui {

class CapabilityBadge;
class CopyButton;
class ElidedLabel;
class StarButton;
class SwitchToggle;
class TokenLabel;
class VelmoHairline;

// One catalog model in the Models list: favourite star, namespaced id (copyable while hovered) with
// its FEATURED / LEGACY / CHAIN badges, provider and display name, then "Fallbacks…" (while
// hovered), the capability badges, the context size, the prices and the enable switch. The star
// and the switch write the routing configuration at once; an edit the store could not save is not
// shown as made (the row keeps showing the stored state) and the screen shows the store's error.
// The row is built once per model and refreshed from the store (refresh()), never rebuilt. Its
// divider (a hairline indented 20 points) is part of it, under the hover fill. The keyboard's focus
// on one of its controls shows the row as hovered, so the copy button and "Fallbacks…" join the
// Tab order while the focus is in the row.
class ModelRow final : public QWidget {
    Q_OBJECT
public:
    using EditChain = std::function<void(const std::string& namespacedID)>;

    ModelRow(core::AIModel model, EditChain editChain, app::RouterConfigStore& routerConfig,
             QWidget* parent = nullptr);

    const core::AIModel& model() const { return m_model; }
    const std::string& namespacedID() const { return m_namespacedID; }
    // The model is in the configuration's disabled set.
    bool disabled() const;
    bool favorite() const;
    bool hovering() const { return m_hovering; }
    // Enter or leave as the pointer does (the tests drive it directly).
    void setHovering(bool hovering);
    // Takes the store's current configuration (favourite, disabled, chain length).
    void refresh();

    // For the tests and the screenshots.
    StarButton* starButton() const { return m_star; }
    ElidedLabel* idLabel() const { return m_id; }
    CopyButton* copyButton() const { return m_copy; }
    QPushButton* fallbacksButton() const { return m_fallbacks; }
    SwitchToggle* enableSwitch() const { return m_switch; }
    // Labels of the badges shown, first line then capability column ("FEATURED", "CHAIN +2", "TOOLS").
    QStringList badgeLabels() const;
    QString contextText() const;
    QString pricesText() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    core::AIModel m_model;
    std::string m_namespacedID;
    EditChain m_editChain;
    app::RouterConfigStore& m_routerConfig;
    bool m_hovering = false;
    double m_hoverFill = 0;  // 0...1, the hover background's opacity as it fades
    QVariantAnimation m_hoverAnimation;

    StarButton* m_star;
    ElidedLabel* m_id;
    CopyButton* m_copy;
    CapabilityBadge* m_chainBadge = nullptr;
    QHBoxLayout* m_firstLine;
    int m_chainBadgeIndex = 0;  // where the chain badge goes in the first line
    int m_chainLength = -1;     // the length the chain badge shows
    QPushButton* m_fallbacks;
    TokenLabel* m_context;
    TokenLabel* m_prices;
    SwitchToggle* m_switch;
    std::vector<CapabilityBadge*> m_badges;
};

}  // namespace velmo::ui
