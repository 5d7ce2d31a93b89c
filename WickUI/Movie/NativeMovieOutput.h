#pragma once

#include "Platform/Media/MovieEngine.h"
#include "Platform/Core/Uuid.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSizeF>

#include <memory>
#include <optional>

namespace wick {

// Names what the native output shows: the playback token of the Take (generation) and the
// preparation that built the player (instance). Made only by NativeMovieOutput::promote.
struct NativeMovieKey {
    platform::Uuid generation;
    platform::Uuid instance;
    friend bool operator==(const NativeMovieKey&, const NativeMovieKey&) = default;
};

// What one output surface shows, as three layers painted in the order video, image, mask (the
// black mask on top). Each change is applied whole and then announced once by changed(), so the
// view repaints once per change and a switch between player, image, black and nothing never shows
// a half state.
class NativeMovieSurface : public QObject {
    Q_OBJECT
public:
    explicit NativeMovieSurface(bool reportsCleanGeometry, QObject* parent = nullptr);

    const platform::Uuid& id() const { return m_id; }
    bool reportsCleanGeometry() const { return m_reportsCleanGeometry; }
    const std::optional<NativeMovieKey>& key() const { return m_key; }

    // The layers.
    const std::shared_ptr<platform::MovieEngine>& videoPlayer() const { return m_videoPlayer; }
    bool videoHidden() const { return m_videoHidden; }
    const QImage& image() const { return m_image; }
    bool imageHidden() const { return m_imageHidden; }
    bool maskHidden() const { return m_maskHidden; }
    // How many times the video layer was handed a player: a rebind of the same one never counts.
    int playerAssignments() const { return m_playerAssignments; }

    // The video layer can show its player's picture.
    bool videoReadyForDisplay() const;

    // No picture, no image, the mask exactly when BLACKOUT, no key.
    void clear(bool blackout);

signals:
    void changed();

private:
    friend class NativeMovieOutput;
    void showVideo(const NativeMovieKey& key, const std::shared_ptr<platform::MovieEngine>& player);
    void showImage(const NativeMovieKey& key, const QImage& image);

    const platform::Uuid m_id = platform::Uuid::random();
    const bool m_reportsCleanGeometry;
    std::optional<NativeMovieKey> m_key;
    std::shared_ptr<platform::MovieEngine> m_videoPlayer;
    bool m_videoHidden = true;
    QImage m_image;
    bool m_imageHidden = true;
    bool m_maskHidden = true;
    int m_playerAssignments = 0;
};

// The taken movie's picture on every output surface, straight from the shared engine, or the
// held final frame. Main thread only. Observers are notified only when a value changes.
class NativeMovieOutput : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 sourceWidth READ sourceWidth NOTIFY sourceWidthChanged)
    Q_PROPERTY(qint64 sourceHeight READ sourceHeight NOTIFY sourceHeightChanged)
    Q_PROPERTY(qint64 decodedWidth READ decodedWidth NOTIFY decodedWidthChanged)
    Q_PROPERTY(qint64 decodedHeight READ decodedHeight NOTIFY decodedHeightChanged)
    Q_PROPERTY(qint64 cleanPixelWidth READ cleanPixelWidth NOTIFY cleanPixelWidthChanged)
    Q_PROPERTY(qint64 cleanPixelHeight READ cleanPixelHeight NOTIFY cleanPixelHeightChanged)
    Q_PROPERTY(bool cleanReady READ cleanReady NOTIFY cleanReadyChanged)
    Q_PROPERTY(bool holdingFinalImage READ holdingFinalImage NOTIFY holdingFinalImageChanged)
public:
    explicit NativeMovieOutput(QObject* parent = nullptr);
    ~NativeMovieOutput() override;

    const std::optional<NativeMovieKey>& key() const { return m_key; }
    qint64 sourceWidth() const { return m_sourceWidth; }
    qint64 sourceHeight() const { return m_sourceHeight; }
    qint64 decodedWidth() const { return m_decodedWidth; }
    qint64 decodedHeight() const { return m_decodedHeight; }
    qint64 cleanPixelWidth() const { return m_cleanPixelWidth; }
    qint64 cleanPixelHeight() const { return m_cleanPixelHeight; }
    bool cleanReady() const { return m_cleanReady; }
    bool holdingFinalImage() const { return m_holdingFinalImage; }

    void promote(std::shared_ptr<platform::MovieEngine> player, const platform::Uuid& generation,
                 const platform::Uuid& instance, QSizeF size);
    void hold(const QImage& image, const NativeMovieKey& key);
    void pauseLive();
    void revoke(bool blackout);
    void noteDecoded(qint64 width, qint64 height, const NativeMovieKey& key);
    bool bind(NativeMovieSurface* surface, const NativeMovieKey& key);
    void detach(NativeMovieSurface* surface);
    void observeGeometry(NativeMovieSurface* surface, const NativeMovieKey& key, QSizeF pixels);

    // The bound surfaces still alive.
    QList<NativeMovieSurface*> boundSurfaces() const;

signals:
    void keyChanged();
    void sourceWidthChanged();
    void sourceHeightChanged();
    void decodedWidthChanged();
    void decodedHeightChanged();
    void cleanPixelWidthChanged();
    void cleanPixelHeightChanged();
    void cleanReadyChanged();
    void holdingFinalImageChanged();

private:
    void setKey(const std::optional<NativeMovieKey>& key);
    void setValue(qint64& field, qint64 value, void (NativeMovieOutput::*signal)());
    void setFlag(bool& field, bool value, void (NativeMovieOutput::*signal)());

    std::optional<NativeMovieKey> m_key;
    qint64 m_sourceWidth = 0;
    qint64 m_sourceHeight = 0;
    qint64 m_decodedWidth = 0;
    qint64 m_decodedHeight = 0;
    qint64 m_cleanPixelWidth = 0;
    qint64 m_cleanPixelHeight = 0;
    bool m_cleanReady = false;
    bool m_holdingFinalImage = false;
    std::shared_ptr<platform::MovieEngine> m_livePlayer;
    QImage m_finalImage;
    std::optional<platform::Uuid> m_cleanSurfaceID;
    bool m_revokedBlackout = false;
    QList<QPointer<NativeMovieSurface>> m_surfaces;
};

// Sizes are whole pixels rounded half away from zero; what does not fit counts as 0.
qint64 roundedSide(double value);

} // namespace wick
