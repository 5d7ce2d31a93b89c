#include "WickUI/Movie/MovieLayerView.h"

#include "Platform/Media/PictureScaler.h"
#include "Platform/Threads/Coroutines.h"

#include <QPainter>
#include <QScreen>
#include <QWindow>

namespace wick {

namespace {

// RECT's largest centred part with the proportions of SOURCE.
QRectF aspectFit(QSizeF source, const QRectF& rect)
{
    if (source.isEmpty() || rect.isEmpty())
        return {};
    const QSizeF fitted = source.scaled(rect.size(), Qt::KeepAspectRatio);
    return QRectF(rect.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
}

} // namespace

MovieLayerView::MovieLayerView(NativeMovieOutput* output, bool reportsCleanGeometry, QWidget* parent)
    : QWidget(parent), m_output(output), m_surface(new NativeMovieSurface(reportsCleanGeometry, this))
{
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    setAccessibleName(QStringLiteral("Clean native movie output"));
    m_pace.setInterval(kPaceMilliseconds);
    m_pace.setTimerType(Qt::PreciseTimer);
    connect(&m_pace, &QTimer::timeout, this, &MovieLayerView::pace);
    connect(m_surface, &NativeMovieSurface::changed, this, &MovieLayerView::surfaceChanged);
    surfaceChanged();
}

MovieLayerView::~MovieLayerView()
{
    m_pace.stop();
}

void MovieLayerView::connectTo(const NativeMovieKey& key)
{
    if (m_output)
        m_output->bind(m_surface, key);
    reportGeometryLater();
}

void MovieLayerView::disconnectFromOutput()
{
    m_watchingReadiness = false;
    m_pace.stop();
    if (m_output)
        m_output->detach(m_surface);
}

QSizeF MovieLayerView::devicePixelSize() const
{
    return QSizeF(size()) * devicePixelRatioF();
}

void MovieLayerView::reportGeometry()
{
    if (!m_output || !m_surface->key())
        return;
    m_output->observeGeometry(m_surface, *m_surface->key(), devicePixelSize());
}

void MovieLayerView::reportGeometryLater()
{
    QPointer<MovieLayerView> self(this);
    QMetaObject::invokeMethod(
        this, [self] { if (self) self->reportGeometry(); }, Qt::QueuedConnection);
}

void MovieLayerView::surfaceChanged()
{
    const bool videoShown = m_surface->videoPlayer() && !m_surface->videoHidden();
    if (videoShown && m_watchingReadiness) {
        if (!m_pace.isActive())
            m_pace.start();
    } else {
        m_pace.stop();
    }
    const bool ready = m_surface->videoReadyForDisplay();
    if (ready != m_wasReady) {
        m_wasReady = ready;
        if (m_watchingReadiness)
            reportGeometryLater();
    }
    followOpacity(paintsWhole());
    update();
}

void MovieLayerView::pace()
{
    const auto& player = m_surface->videoPlayer();
    if (!player)
        return;
    const quint64 serial = player->pictureSerial();
    if (serial != m_shownSerial) {
        m_shownSerial = serial;
        requestScaling();
    }
    const bool ready = m_surface->videoReadyForDisplay();
    if (ready != m_wasReady) {
        m_wasReady = ready;
        reportGeometryLater();
    }
}

MovieLayerView::Wanted MovieLayerView::wanted() const
{
    const auto& player = m_surface->videoPlayer();
    if (!player || m_surface->videoHidden() || !m_surface->maskHidden())
        return {};
    const QSizeF shape = shownShape();
    const QSizeF pictureShape = shape.isEmpty() ? QSizeF(player->pictureSize()) : shape;
    const QRectF target = aspectFit(pictureShape, rect());
    return Wanted{player, (target.size() * devicePixelRatioF()).toSize(), shape};
}

bool MovieLayerView::scaledMatches(const Wanted& wanted, quint64 serial) const
{
    return wanted.player && m_scaledEngine == wanted.player->identity() && m_scaledSerial == serial &&
           m_scaledPixels == wanted.pixels && m_scaledShape == wanted.shape;
}

void MovieLayerView::requestScaling()
{
    // A scaling under way looks again for the newest picture when it is done.
    if (!m_scaling)
        scaleLatest();
}

QCoro::Task<void> MovieLayerView::scaleLatest()
{
    m_scaling = true;
    QPointer<MovieLayerView> self(this);
    for (;;) {
        const Wanted want = wanted();
        const quint64 serial = want.player ? want.player->pictureSerial() : 0;
        if (want.pixels.isEmpty() || serial == 0) {
            m_fullDemand.release();
            break;
        }
        if (scaledMatches(want, serial))
            break;
        // A surface no larger than the engine's reduced picture starts from that one: less to scale.
        QImage source = want.player->currentReduced();
        const bool full = source.isNull() || want.pixels.width() > source.width() || want.pixels.height() > source.height();
        m_fullDemand.follow(*want.player, full);
        if (full) {
            source = want.player->currentPicture();
            // Not converted yet: the engine does so on the demand just made, and the pacing looks
            // again until it has.
            if (source.isNull()) {
                m_shownSerial = 0;
                break;
            }
        }
        QImage scaled;
        if (source.size() == want.pixels) {
            // Already the size shown (the reduced picture on a surface of its size): nothing to
            // scale, so no trip to a worker and back for every picture.
            scaled = std::move(source);
        } else {
            auto work = [picture = std::move(source), pixels = want.pixels] {
                return platform::scaledPicture(picture, pixels);
            };
            scaled = co_await platform::runOnThreadPool(std::move(work));
            if (!self)
                co_return;
        }
        m_scaled = std::move(scaled);
        m_scaled.setDevicePixelRatio(devicePixelRatioF());
        m_scaledSerial = serial;
        m_scaledPixels = want.pixels;
        m_scaledEngine = want.player->identity();
        m_scaledShape = want.shape;
        followOpacity(paintsWhole());
        update();
    }
    m_scaling = false;
}

void MovieLayerView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF bounds = rect();
    if (!m_surface->maskHidden()) {
        // The mask lies on top of the other two layers and is opaque.
        painter.fillRect(bounds, Qt::black);
        return;
    }
    // Pictures carry the decoded pixels; a movie whose pixels are not square (1440 x 1080 shown
    // as 16:9) is shown in the shape the output was promoted with, as players show it.
    const QSizeF shape = shownShape();
    auto drawFitted = [&](const QImage& picture) {
        const QRectF target = aspectFit(shape.isEmpty() ? picture.deviceIndependentSize() : shape, bounds);
        if (!target.isEmpty())
            painter.drawImage(target, picture);
    };
    if (const Wanted want = wanted(); want.player) {
        if (!scaledMatches(want, want.player->pictureSerial()))
            requestScaling();
        // Until the newest picture is scaled the one before stays, but only ever a picture of this
        // very engine: a picture of an earlier movie never shows after a Take.
        if (!m_scaled.isNull() && m_scaledEngine == want.player->identity()) {
            drawFitted(m_scaled);
            if (m_scaledSerial != m_paintedSerial || m_scaledEngine != m_paintedEngine) {
                m_paintedSerial = m_scaledSerial;
                m_paintedEngine = m_scaledEngine;
                ++m_paintedPictures;
            }
        }
    }
    if (!m_surface->imageHidden() && !m_surface->image().isNull())
        drawFitted(m_surface->image());
    // Marked whole after a change this view did not see coming: the parts left unpainted now
    // must have what lies beneath drawn at once.
    if (testAttribute(Qt::WA_OpaquePaintEvent) && !paintsWhole()) {
        followOpacity(false);
        update();
    }
}

bool MovieLayerView::paintsWhole() const
{
    if (!m_surface->maskHidden())
        return true;
    const Wanted want = wanted();
    if (!want.player || m_scaled.isNull() || m_scaled.hasAlphaChannel() || m_scaledEngine != want.player->identity())
        return false;
    const QSizeF shape = shownShape();
    const QRectF bounds = rect();
    const QRectF target = aspectFit(shape.isEmpty() ? m_scaled.deviceIndependentSize() : shape, bounds);
    constexpr double kEdge = 1e-6;
    return target.left() <= bounds.left() + kEdge && target.top() <= bounds.top() + kEdge &&
           target.right() >= bounds.right() - kEdge && target.bottom() >= bounds.bottom() - kEdge;
}

void MovieLayerView::followOpacity(bool whole)
{
    if (testAttribute(Qt::WA_OpaquePaintEvent) != whole)
        setAttribute(Qt::WA_OpaquePaintEvent, whole);
}

QSizeF MovieLayerView::shownShape() const
{
    if (!m_output || !m_surface->key() || m_output->key() != m_surface->key())
        return {};
    const QSizeF source(m_output->sourceWidth(), m_output->sourceHeight());
    return source.isEmpty() ? QSizeF() : source;
}

void MovieLayerView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    followOpacity(paintsWhole());
    update();
    reportGeometry();
}

void MovieLayerView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    watchScreen();
    updateGeometry();
}

void MovieLayerView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ParentChange) {
        watchScreen();
        updateGeometry();
    }
}

void MovieLayerView::watchScreen()
{
    // Qt 6.4 sends no event when the device pixel ratio changes; a move to another screen does.
    QWindow* window = this->window() ? this->window()->windowHandle() : nullptr;
    disconnect(m_screenConnection);
    if (window)
        m_screenConnection = connect(window, &QWindow::screenChanged, this, [this] {
            update();
            reportGeometry();
        });
}

} // namespace wick
