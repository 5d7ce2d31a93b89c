#pragma once

#include <QPointer>
#include <QWidget>

namespace wick {

class CleanOutputView;
class MonitorView;
class NativeOutputStatus;
class PresentationOutputView;
class LineLimitedLabel;
class WickModel;

// The monitor row at the top of the operator window: PREVIEW, with the item in Preview and its
// title, beside OUTPUT, with the clean program picture (the native movie surface while a movie
// plays), what is live, and the native output's sizes. Reads the model and changes nothing.
class TimelineMonitors : public QWidget {
    Q_OBJECT
public:
    static inline const QString kNoPreview = QStringLiteral("Select an item");

    explicit TimelineMonitors(WickModel* model, QWidget* parent = nullptr);

    MonitorView* preview() const { return m_preview; }
    MonitorView* output() const { return m_output; }
    CleanOutputView* previewPicture() const { return m_previewPicture; }
    PresentationOutputView* outputPicture() const { return m_outputPicture; }
    NativeOutputStatus* nativeStatus() const { return m_nativeStatus; }

private:
    void followPreview();
    void followOutput();

    QPointer<WickModel> m_model;
    CleanOutputView* m_previewPicture;
    MonitorView* m_preview;
    PresentationOutputView* m_outputPicture;
    MonitorView* m_output;
    NativeOutputStatus* m_nativeStatus;
};

} // namespace wick
