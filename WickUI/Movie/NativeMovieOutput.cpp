/*
 * Decides what the output shows (a key plus either the live engine or a held final image) and
 * pushes it into each NativeMovieSurface that binds to it. Surfaces join through bind() and leave
 * through detach() or revoke(). promote() starts a key, hold() replaces its player with a still
 * image, and revoke() clears every surface and value. Source, decoded and clean-geometry sizes are
 * properties set through setValue() and setFlag(), so each signal fires only on a real change.
 * Clean geometry comes from the last reporting surface seen by observeGeometry().
 */
#include "WickUI/Movie/NativeMovieOutput.h"

#include <cmath>

namespace wick {

// NaN, infinities and magnitudes of 9e18 or more give 0 before the qint64 cast, which could
// overflow near the type's limit. Halves round away from zero: 1919.5 gives 1920, and -2.5 gives
// -3.
qint64 roundedSide(double value)
{
    if (!std::isfinite(value) || std::abs(value) >= 9.0e18)
        return 0;
    return qint64(std::round(value));
}

NativeMovieSurface::NativeMovieSurface(bool reportsCleanGeometry, QObject* parent)
    : QObject(parent), m_reportsCleanGeometry(reportsCleanGeometry)
{
    // Starts with every layer hidden, no mask and no key.
    clear(false);
}

bool NativeMovieSurface::videoReadyForDisplay() const
{
    // A serial of 0 means the player has made no picture yet, so a freshly assigned player is not
    // ready.
    return m_videoPlayer && !m_videoHidden && m_videoPlayer->pictureSerial() != 0;
}

void NativeMovieSurface::clear(bool blackout)
{
    m_videoPlayer.reset();
    m_videoHidden = true;
    m_image = QImage();
    m_imageHidden = true;
    m_maskHidden = !blackout;
    m_key.reset();
    emit changed();
}

void NativeMovieSurface::showVideo(const NativeMovieKey& key, const std::shared_ptr<platform::MovieEngine>& player)
{
    m_key = key;
    m_maskHidden = true;
    m_image = QImage();
    m_imageHidden = true;
    // The same player stays: handing it over again would restart the layer's picture.
    if (m_videoPlayer != player) {
        m_videoPlayer = player;
        ++m_playerAssignments;
    }
    m_videoHidden = false;
    emit changed();
}

void NativeMovieSurface::showImage(const NativeMovieKey& key, const QImage& image)
{
    m_key = key;
    m_maskHidden = true;
    m_videoPlayer.reset();
    m_videoHidden = true;
    m_image = image;
    m_imageHidden = false;
    emit changed();
}

NativeMovieOutput::NativeMovieOutput(QObject* parent) : QObject(parent) {}

NativeMovieOutput::~NativeMovieOutput()
{
    revoke(false);
}

void NativeMovieOutput::setKey(const std::optional<NativeMovieKey>& key)
{
    // An equal key emits nothing, so promoting the same key again does not notify observers.
    if (m_key == key)
        return;
    m_key = key;
    emit keyChanged();
}

void NativeMovieOutput::setValue(qint64& field, qint64 value, void (NativeMovieOutput::*signal)())
{
    if (field == value)
        return;
    field = value;
    emit(this->*signal)();
}

void NativeMovieOutput::setFlag(bool& field, bool value, void (NativeMovieOutput::*signal)())
{
    if (field == value)
        return;
    field = value;
    emit(this->*signal)();
}

QList<NativeMovieSurface*> NativeMovieOutput::boundSurfaces() const
{
    QList<NativeMovieSurface*> result;
    for (const auto& surface : m_surfaces)
        if (surface)
            result.append(surface.data());
    return result;
}

void NativeMovieOutput::promote(std::shared_ptr<platform::MovieEngine> player, const platform::Uuid& generation,
                                const platform::Uuid& instance, QSizeF size)
{
    // Revoking first clears and forgets every surface bound to the previous key, so each must
    // bind() again to show the new one. For example, a size of 1920.4 x 1080.5 is published as
    // 1920 x 1081.
    revoke(false);
    m_livePlayer = std::move(player);
    setValue(m_sourceWidth, roundedSide(size.width()), &NativeMovieOutput::sourceWidthChanged);
    setValue(m_sourceHeight, roundedSide(size.height()), &NativeMovieOutput::sourceHeightChanged);
    setKey(NativeMovieKey{generation, instance});
}

void NativeMovieOutput::hold(const QImage& image, const NativeMovieKey& key)
{
    // A final image for a key that is no longer current (a superseded Take) is ignored.
    if (m_key != key)
        return;
    if (m_livePlayer)
        m_livePlayer->pause();
    m_livePlayer.reset();
    m_finalImage = image;
    setFlag(m_holdingFinalImage, true, &NativeMovieOutput::holdingFinalImageChanged);
    // Only surfaces already on this key are rebound; bind() now finds the image and switches them
    // from video to it.
    for (NativeMovieSurface* surface : boundSurfaces())
        if (surface->key() == key)
            bind(surface, key);
}

void NativeMovieOutput::pauseLive()
{
    if (m_livePlayer)
        m_livePlayer->pause();
}

void NativeMovieOutput::revoke(bool blackout)
{
    // Remembered so that surfaces binding later with a stale key are cleared to the same black or
    // empty state.
    m_revokedBlackout = blackout;
    if (m_livePlayer)
        m_livePlayer->pause();
    // The list is taken and emptied before any surface is cleared, so code reacting to changed()
    // finds no bound surfaces.
    const QList<NativeMovieSurface*> bound = boundSurfaces();
    m_surfaces.clear();
    for (NativeMovieSurface* surface : bound)
        surface->clear(blackout);
    m_livePlayer.reset();
    m_finalImage = QImage();
    setKey(std::nullopt);
    setValue(m_sourceWidth, 0, &NativeMovieOutput::sourceWidthChanged);
    setValue(m_sourceHeight, 0, &NativeMovieOutput::sourceHeightChanged);
    setValue(m_decodedWidth, 0, &NativeMovieOutput::decodedWidthChanged);
    setValue(m_decodedHeight, 0, &NativeMovieOutput::decodedHeightChanged);
    m_cleanSurfaceID.reset();
    setValue(m_cleanPixelWidth, 0, &NativeMovieOutput::cleanPixelWidthChanged);
    setValue(m_cleanPixelHeight, 0, &NativeMovieOutput::cleanPixelHeightChanged);
    setFlag(m_cleanReady, false, &NativeMovieOutput::cleanReadyChanged);
    setFlag(m_holdingFinalImage, false, &NativeMovieOutput::holdingFinalImageChanged);
}

void NativeMovieOutput::noteDecoded(qint64 width, qint64 height, const NativeMovieKey& key)
{
    if (m_key != key)
        return;
    setValue(m_decodedWidth, width, &NativeMovieOutput::decodedWidthChanged);
    setValue(m_decodedHeight, height, &NativeMovieOutput::decodedHeightChanged);
}

bool NativeMovieOutput::bind(NativeMovieSurface* surface, const NativeMovieKey& key)
{
    if (!surface)
        return false;
    // Binding succeeds only for the current key with a player or image to show; after revoke()
    // both are empty and every bind fails.
    if (m_key == key && (m_livePlayer || !m_finalImage.isNull())) {
        bool known = false;
        for (const auto& bound : m_surfaces)
            known = known || bound == surface;
        if (!known)
            m_surfaces.append(surface);
        // The still image always wins over the player.
        if (!m_finalImage.isNull())
            surface->showImage(key, m_finalImage);
        else
            surface->showVideo(key, m_livePlayer);
        return true;
    }
    // A failed bind leaves a surface untouched only if it already carries the output's current
    // key.
    if (!surface->key() || surface->key() != m_key)
        surface->clear(m_revokedBlackout);
    return false;
}

void NativeMovieOutput::detach(NativeMovieSurface* surface)
{
    if (!surface)
        return;
    surface->clear(false);
    // Also drops entries whose surfaces were destroyed.
    m_surfaces.removeIf([surface](const QPointer<NativeMovieSurface>& bound) { return !bound || bound == surface; });
    // Detaching the surface whose geometry was published withdraws the clean size and readiness.
    if (m_cleanSurfaceID == surface->id()) {
        m_cleanSurfaceID.reset();
        setValue(m_cleanPixelWidth, 0, &NativeMovieOutput::cleanPixelWidthChanged);
        setValue(m_cleanPixelHeight, 0, &NativeMovieOutput::cleanPixelHeightChanged);
        setFlag(m_cleanReady, false, &NativeMovieOutput::cleanReadyChanged);
    }
}

void NativeMovieOutput::observeGeometry(NativeMovieSurface* surface, const NativeMovieKey& key, QSizeF pixels)
{
    // Only a surface that reports clean geometry and shows the current key counts; the last one
    // observed replaces any earlier one.
    if (!surface || m_key != key || surface->key() != key || !surface->reportsCleanGeometry())
        return;
    m_cleanSurfaceID = surface->id();
    setValue(m_cleanPixelWidth, roundedSide(pixels.width()), &NativeMovieOutput::cleanPixelWidthChanged);
    setValue(m_cleanPixelHeight, roundedSide(pixels.height()), &NativeMovieOutput::cleanPixelHeightChanged);
    // A held image counts as ready at once; a video surface is ready only once its player has
    // produced a picture.
    setFlag(m_cleanReady, !m_finalImage.isNull() ? true : surface->videoReadyForDisplay(),
            &NativeMovieOutput::cleanReadyChanged);
}

} // namespace wick
