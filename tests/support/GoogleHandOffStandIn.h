#pragma once

#include "WickUI/Model/GoogleHandOff.h"

namespace wick::test {

// The Google Slides workspace as the application model sees it, played by the test: a live
// window goes on air and off air as the real workspace reports it, and pausing follows the same
// rule (one call of the online-frame handler, no frame and false, only when on air).
class GoogleHandOffStandIn final : public GoogleHandOff {
public:
    QString link() const override { return m_link; }
    void setLink(const QString& link) override { m_link = link; }
    void setOnOfflineSnapshot(OfflineSnapshotHandler handler) override { onOfflineSnapshot = std::move(handler); }
    void setOnOfflineSlides(OfflineSlidesHandler handler) override { onOfflineSlides = std::move(handler); }
    void setOnOnlineFrame(OnlineFrameHandler handler) override { onOnlineFrame = std::move(handler); }
    void pauseOnline() override
    {
        ++pauses;
        if (!onAir)
            return;
        onAir = false;
        if (onOnlineFrame)
            onOnlineFrame(std::nullopt, QSize(), false);
    }

    // The approved window goes on air with FRAME of SIZE (as the capture encoded it; empty when
    // unknown), or delivers it while on air.
    void frame(const QByteArray& png, QSize size)
    {
        onAir = true;
        if (onOnlineFrame)
            onOnlineFrame(png, size, true);
    }

    OfflineSnapshotHandler onOfflineSnapshot;
    OfflineSlidesHandler onOfflineSlides;
    OnlineFrameHandler onOnlineFrame;
    bool onAir = false;
    int pauses = 0;

private:
    QString m_link;
};

} // namespace wick::test
