/*
 * Stacks the clean frame view and the native movie layer in one QStackedLayout and picks between
 * them by the model's native movie key: a key shows the native layer, no key the clean view. Frame
 * changes refresh only the clean view; key changes rebind the layer, switch the page and refresh
 * the frame too.
 */
#include "WickUI/Window/PresentationOutputView.h"

#include "WickUI/Model/WickModel.h"
#include "WickUI/Movie/NativeMovieLayer.h"
#include "WickUI/Movie/TimelineMoviePlayer.h"
#include "WickUI/Window/CleanOutputView.h"

#include <QStackedLayout>

namespace wick {

PresentationOutputView::PresentationOutputView(WickModel* model, bool reportsCleanGeometry, QWidget* parent)
    : QWidget(parent), m_model(model), m_reportsCleanGeometry(reportsCleanGeometry)
{
    // No background is painted here; the stacked child fills the whole area.
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    setAccessibleName(QStringLiteral("Clean presentation output"));
    auto* layout = new QStackedLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_clean = new CleanOutputView(model->cleanFrame(), this);
    m_native = new NativeMovieLayer(model->movie()->nativeOutput(), reportsCleanGeometry, this);
    layout->addWidget(m_clean);
    layout->addWidget(m_native);
    connect(model, &WickModel::cleanFrameChanged, this, &PresentationOutputView::followFrame);
    connect(model, &WickModel::nativeMovieKeyChanged, this, &PresentationOutputView::followKey);
    // followKey also calls followFrame, so this one call sets the layer's key, the shown page and
    // the clean frame.
    followKey();
}

bool PresentationOutputView::showsNativeMovie() const
{
    return static_cast<QStackedLayout*>(layout())->currentWidget() == m_native;
}

void PresentationOutputView::followFrame()
{
    if (m_model)
        m_clean->setFrame(m_model->cleanFrame());
}

void PresentationOutputView::followKey()
{
    if (!m_model)
        return;
    const std::optional<NativeMovieKey> key = m_model->nativeMovieKey();
    // The layer makes its surface, binds it at every new key and removes it when the key clears.
    m_native->setKey(key);
    auto* stack = static_cast<QStackedLayout*>(layout());
    stack->setCurrentWidget(key ? static_cast<QWidget*>(m_native) : m_clean);
    // The clean view gets the latest frame even while the native layer is shown, so it is current
    // when the key clears.
    followFrame();
}

} // namespace wick
