#pragma once

#include <QAbstractButton>

namespace velmo::ui {

// A model's favourite star: "star.fill" in the warning colour for a favourite, else "star" in the
// tertiary text colour, drawn at the given opacity (faint while the row is not hovered). Read by
// assistive technology as a check box "Favourite", checked for a favourite; a click only asks
// (clicked), the checked state follows setState.
class StarButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit StarButton(QWidget* parent = nullptr);

    void setState(bool favorite, double opacity);
    bool isFavorite() const { return m_favorite; }
    double opacity() const { return m_opacity; }
    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override {}

private:
    bool m_favorite = false;
    double m_opacity = 0.25;
};

}  // namespace velmo::ui
