#pragma once

#include <QPointer>
#include <QWidget>

namespace wick {

class CleanOutputView;
class MonitorView;
class NativeOutputStatus;
class PresentationOutputView;
class LineLimitedLabel;
class SlideThumbnailCache;
class WickModel;

// The monitor row at the top of the operator window: PREVIEW, with the item in Preview and its
// title, beside OUTPUT, with the clean program picture (the native movie surface while a movie
// plays), what is live, and the native output's sizes. Reads the model and changes nothing.
//
// The Preview's picture comes from THUMBNAILS, the window's slide picture cache shared with the
// timeline strip (a cache of its own when none is given).
class TimelineMonitors : public QWidget {
    Q_OBJECT
public:
    static inline const QString kNoPreview = QStringLiteral("Select an item");

    explicit TimelineMonitors(WickModel* model, SlideThumbnailCache* thumbnails = nullptr, QWidget* parent = nullptr);

    MonitorView* preview() const { return m_preview; }
    MonitorView* output() const { return m_output; }
    CleanOutputView* previewPicture() const { return m_previewPicture; }
    PresentationOutputView* outputPicture() const { return m_outputPicture; }
    NativeOutputStatus* nativeStatus() const { return m_nativeStatus; }
    SlideThumbnailCache* thumbnails() const { return m_thumbnails; }

private:
    void followPreview();
    void followOutput();

    QPointer<WickModel> m_model;
    SlideThumbnailCache* m_thumbnails;
    CleanOutputView* m_previewPicture;
    MonitorView* m_preview;
    PresentationOutputView* m_outputPicture;
    MonitorView* m_output;
    NativeOutputStatus* m_nativeStatus;
};

} // namespace wick
