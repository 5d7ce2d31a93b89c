/*
 * Pairs a caption with a horizontal slider of integer steps and converts between fractions and
 * steps in both directions. An operator's move turns a step into a fraction for onMoved. setValue
 * turns a model fraction into a step without signalling back.
 */
#include "WickUI/Google/CropSlider.h"

#include "WickUI/Window/Theme.h"

#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace wick {

CropSlider::CropSlider(QString edge, QWidget* parent)
    : QWidget(parent), m_edge(std::move(edge)), m_caption(new QLabel(this)), m_slider(new QSlider(Qt::Horizontal, this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_caption->setFont(theme::font(theme::TextStyle::caption));
    m_caption->setAlignment(Qt::AlignHCenter);
    // 3500 steps at 10000 per unit reach exactly the 0.35 maximum.
    m_slider->setRange(0, steps);
    m_slider->setSingleStep(10);
    m_slider->setPageStep(250);
    m_slider->setAccessibleName(m_edge);
    column->addWidget(m_caption);
    column->addWidget(m_slider);
    setValue(0);
    connect(m_slider, &QSlider::valueChanged, this, [this](int step) {
        // For example, step 1250 gives 0.125.
        const double value = double(step) / stepsPerUnit;
        if (onMoved)
            onMoved(value);
    });
}

void CropSlider::setValue(double value)
{
    m_caption->setText(captionFor(m_edge, value));
    // Out-of-range values are clamped, and NaN or infinity become step 0. The caption above uses
    // the unclamped value, so 0.5 puts the slider at 3500 but reads "50%".
    const int step = std::isfinite(value) ? int(std::lround(std::clamp(value, 0.0, maximum) * stepsPerUnit)) : 0;
    if (m_slider->value() != step) {
        // Blocking keeps a model update from echoing back to the model as an operator move through
        // onMoved.
        const QSignalBlocker quiet(m_slider);
        m_slider->setValue(step);
    }
}

QString CropSlider::captionFor(const QString& edge, double value)
{
    const int percent = std::isfinite(value) ? static_cast<int>(value * 100.0) : 0;
    return QStringLiteral("%1 %2%").arg(edge).arg(percent);
}

} // namespace wick
