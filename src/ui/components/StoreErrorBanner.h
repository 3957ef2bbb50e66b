#pragma once

#include <QWidget>

#include <optional>
#include <string>

namespace velmo::ui {

class TokenLabel;

// Why the last change of a store was not made (or why its file cannot be used): a warning symbol
// and the store's sentence in the danger colour on a tinted rounded panel. Hidden while there is
// no error. A screen keeps it in step with its store's lastError().
class StoreErrorBanner : public QWidget {
    Q_OBJECT
public:
    explicit StoreErrorBanner(QWidget* parent = nullptr);

    void setMessage(const std::optional<std::string>& message);
    // The sentence shown; empty while hidden.
    QString message() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TokenLabel* m_text;
};

}  // namespace velmo::ui
