#pragma once

#include <QLabel>
#include <QSlider>
#include <QWidget>

#include <functional>

namespace wick {

// One edge of the capture crop: "<edge> <per cent>%" above a slider from 0 to 0.35 of the
// window. The per cent is the value times 100 cut toward zero (0.125 reads 12 %), as the live
// window's instructions count it. The slider moves in steps of 1/10000, which is continuous at
// any width it is drawn.
class CropSlider final : public QWidget {
public:
    static constexpr double maximum = 0.35;
    // A step is 1/10000, so that values such as 0.125 are exact.
    static constexpr double stepsPerUnit = 10000;
    static constexpr int steps = 3500;

    explicit CropSlider(QString edge, QWidget* parent = nullptr);

    // Shows the model's value; sends nothing back.
    void setValue(double value);
    QString caption() const { return m_caption->text(); }
    QSlider* slider() const { return m_slider; }

    // Each movement by the operator, with the new fraction.
    std::function<void(double value)> onMoved;

    static QString captionFor(const QString& edge, double value);

private:
    QString m_edge;
    QLabel* m_caption;
    QSlider* m_slider;
};

} // namespace wick
