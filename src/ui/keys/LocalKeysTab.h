#pragma once

#include <QScrollArea>
#include <QString>

#include <optional>
#include <string>
#include <vector>

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace velmo::app {
class LocalKeysStore;
}

namespace velmo::ui {

class CopyField;
class ElidedLabel;
class StoreErrorBanner;
class LocalKeyRow;
class TokenLabel;
class VelmoHairline;

// The "Local API Keys" tab: a name field with "Create key", the one-time token banner after a key
// is created, and the list of local keys on a card (or a note when there are none).
//
// One deliberate press of "Create key" makes one key: a double-click is one press, and the focus
// leaves the button for the banner's copy button once a key is made. The banner names the key
// whose token it shows.
//
// The new key's token exists only in the banner: "Done", creating another key, or leaving the tab
// drops it (its text is overwritten before release), and its copy button copies it as a secret.
// A change the store could not save is not shown as made: no banner for a key that was not
// written, the list keeps showing the stored keys, and the store's error is shown above.
class LocalKeysTab : public QScrollArea {
    Q_OBJECT
public:
    static constexpr const char* kEmptyNote =
        "No local keys. Without keys, the router is open on localhost; LAN mode requires at least one "
        "enabled key.";
    static constexpr const char* kBannerText = "Copy this token now \u2014 it is shown only once.";

    explicit LocalKeysTab(app::LocalKeysStore& localKeys, QWidget* parent = nullptr);
    ~LocalKeysTab() override;

    // The token in the banner; none while no banner is shown.
    std::optional<QString> revealedToken() const { return m_revealedToken; }
    // The name of the key whose token the banner shows; empty while no banner is shown.
    QString revealedKeyName() const;
    // The rows in list order.
    std::vector<LocalKeyRow*> rows() const;
    bool showsEmptyNote() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createKey();
    void reveal(std::string token, const QString& keyName);
    void dismissToken();
    // Wipes and drops the token shown; the banner stays as it is.
    void forgetToken();
    void syncList();

    app::LocalKeysStore& m_localKeys;
    StoreErrorBanner* m_error;
    QLineEdit* m_name;
    QPushButton* m_create;
    std::optional<quint64> m_lastCreatePress;  // the time of the last press on "Create key"
    bool m_swallowingClick = false;            // a press of the same burst is on the button
    QWidget* m_banner;
    ElidedLabel* m_tokenOwner;
    CopyField* m_tokenField;
    QPushButton* m_done;
    std::optional<QString> m_revealedToken;
    TokenLabel* m_note;
    QWidget* m_card;
    QVBoxLayout* m_cardColumn;
    struct Entry {
        LocalKeyRow* row = nullptr;
        VelmoHairline* hairline = nullptr;
    };
    std::vector<Entry> m_entries;  // in list order
};

}  // namespace velmo::ui
