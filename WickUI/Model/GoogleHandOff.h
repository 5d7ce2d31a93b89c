#pragma once

#include "Platform/Core/Uuid.h"
#include "WickCore/Google/GoogleSnapshot.h"
#include "WickCore/Show/Slide.h"

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <functional>
#include <optional>

namespace wick {

// What the application model needs of the Google Slides workspace, and all it may touch: the
// deck-link field it fills before it asks for the Google sheet, the three callbacks through which
// offline copies and live window frames reach the timeline, and pausing the live window before
// the output changes. The Google Slides model implements it; everything is on the main thread.
class GoogleHandOff {
public:
    // An accepted offline copy with its manifest, one slide per page; may throw an
    // OperatorError, which the workspace reports as a failed Google operation.
    using OfflineSnapshotHandler = std::function<void(const GoogleSnapshot& manifest, const QList<Slide>& slides)>;
    // The page slides alone, only when no snapshot handler is installed; may throw likewise.
    using OfflineSlidesHandler = std::function<void(const QList<Slide>& slides)>;
    // The live window: a frame with its pixel size and true while on air; no frame and false once
    // when it leaves. The size is the one the capture encoded the frame at (empty when unknown):
    // learning it from the PNG would mean decoding every frame on the main thread.
    using OnlineFrameHandler =
        std::function<void(const std::optional<QByteArray>& png, QSize size, bool onAir)>;

    virtual ~GoogleHandOff() = default;

    virtual QString link() const = 0;
    virtual void setLink(const QString& link) = 0;

    virtual void setOnOfflineSnapshot(OfflineSnapshotHandler handler) = 0;
    virtual void setOnOfflineSlides(OfflineSlidesHandler handler) = 0;
    virtual void setOnOnlineFrame(OnlineFrameHandler handler) = 0;

    // Takes the live window off air and withdraws its approval; calls the online-frame handler
    // (no frame, no size, false) synchronously when the window was on air.
    virtual void pauseOnline() = 0;
};

// The workspace while no Google Slides model is present: it keeps the link and the handlers and
// never goes on air, so pausing does nothing.
class NullGoogleHandOff final : public GoogleHandOff {
public:
    QString link() const override { return m_link; }
    void setLink(const QString& link) override { m_link = link; }
    void setOnOfflineSnapshot(OfflineSnapshotHandler handler) override { m_onOfflineSnapshot = std::move(handler); }
    void setOnOfflineSlides(OfflineSlidesHandler handler) override { m_onOfflineSlides = std::move(handler); }
    void setOnOnlineFrame(OnlineFrameHandler handler) override { m_onOnlineFrame = std::move(handler); }
    void pauseOnline() override { }

    const OfflineSnapshotHandler& onOfflineSnapshot() const { return m_onOfflineSnapshot; }
    const OfflineSlidesHandler& onOfflineSlides() const { return m_onOfflineSlides; }
    const OnlineFrameHandler& onOnlineFrame() const { return m_onOnlineFrame; }

private:
    QString m_link;
    OfflineSnapshotHandler m_onOfflineSnapshot;
    OfflineSlidesHandler m_onOfflineSlides;
    OnlineFrameHandler m_onOnlineFrame;
};

} // namespace wick
