/*
 * Builds the operator window's monitor row: a preview monitor on the left and a column with the
 * output monitor above the native output status on the right, both given equal stretch and aligned
 * to the top. After construction the row is driven only by the model's signals: a new preview
 * frame runs followPreview, and a new clean frame or live label runs followOutput. Both methods
 * only read the model, and both return at once if the model has been destroyed, because it is held
 * through a QPointer.
 */
#include "WickUI/Window/TimelineMonitors.h"

#include "WickUI/Model/WickModel.h"
#include "WickUI/Movie/TimelineMoviePlayer.h"
#include "WickUI/Window/CleanOutputView.h"
#include "WickUI/Window/MonitorView.h"
#include "WickUI/Window/NativeOutputStatus.h"
#include "WickUI/Window/PresentationOutputView.h"
#include "WickUI/Window/SlideThumbnailCache.h"
#include "WickUI/Window/Theme.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace wick {

TimelineMonitors::TimelineMonitors(WickModel* model, SlideThumbnailCache* thumbnails, QWidget* parent)
    : QWidget(parent), m_model(model), m_thumbnails(thumbnails ? thumbnails : new SlideThumbnailCache(this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(18);

    m_previewPicture = new CleanOutputView(model->previewFrame());
    m_preview = new MonitorView(QStringLiteral("PREVIEW"), theme::green(), m_previewPicture, this);
    row->addWidget(m_preview, 1, Qt::AlignTop);

    auto* outputColumn = new QWidget(this);
    auto* column = new QVBoxLayout(outputColumn);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_outputPicture = new PresentationOutputView(model, false);
    // The live label takes the place of a monitor's caption.
    m_output = new MonitorView(QStringLiteral("OUTPUT"), theme::red(), m_outputPicture, outputColumn);
    column->addWidget(m_output);
    m_nativeStatus = new NativeOutputStatus(model->movie()->nativeOutput(), outputColumn);
    column->addWidget(m_nativeStatus);
    row->addWidget(outputColumn, 1, Qt::AlignTop);

    // Both the clean frame and the live label feed followOutput, so either change refreshes the
    // disabled badge and the subtitle together.
    connect(model, &WickModel::previewFrameChanged, this, &TimelineMonitors::followPreview);
    connect(model, &WickModel::cleanFrameChanged, this, &TimelineMonitors::followOutput);
    connect(model, &WickModel::liveLabelChanged, this, &TimelineMonitors::followOutput);
    // These calls fill the monitors from the model's current state, so they are right before any
    // signal arrives.
    followPreview();
    followOutput();
}

void TimelineMonitors::followPreview()
{
    if (!m_model)
        return;
    const std::optional<TimelineItem> item = m_model->show().previewItem();
    // With nothing in Preview, the picture gets no slide ID, and the subtitle below falls back to
    // kNoPreview.
    m_previewPicture->setSlideSource(m_thumbnails, item ? std::optional(item->id()) : std::nullopt);
    m_previewPicture->setFrame(m_model->previewFrame());
    m_preview->setSubtitle(item ? item->title() : kNoPreview);
    // On a long show the item Next brings is one the Preview has not shown yet.
    if (const std::optional<TimelineItem> next = m_model->show().nextItem())
        m_previewPicture->prepareSlide(next->id(), next->slide.png);
}

void TimelineMonitors::followOutput()
{
    if (!m_model)
        return;
    // The badge shows only when the clean frame's mode is disabled; any other mode clears it.
    m_output->setDisabledBadge(m_model->cleanFrame().mode == CleanFrame::Mode::disabled);
    m_output->setSubtitle(m_model->liveLabel());
}

} // namespace wick
