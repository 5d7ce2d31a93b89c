#include "WickUI/Movie/MovieLayerView.h"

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
        update();
    }
    const bool ready = m_surface->videoReadyForDisplay();
    if (ready != m_wasReady) {
        m_wasReady = ready;
        reportGeometryLater();
    }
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
    const qreal ratio = devicePixelRatioF();
    // Pictures carry the decoded pixels; a movie whose pixels are not square (1440 x 1080 shown
    // as 16:9) is shown in the shape the output was promoted with, as players show it.
    const QSizeF shape = shownShape();
    auto drawFitted = [&](const QImage& picture) {
        const QRectF target = aspectFit(shape.isEmpty() ? picture.deviceIndependentSize() : shape, bounds);
        if (!target.isEmpty())
            painter.drawImage(target, picture);
    };
    if (const auto& player = m_surface->videoPlayer(); player && !m_surface->videoHidden()) {
        const quint64 serial = player->pictureSerial();
        if (serial != 0) {
            if (serial != m_scaledSerial || m_scaledFor != size() || m_scaledPlayer != player.get() ||
                m_scaledShape != shape) {
                // One scaling per new picture, straight to this surface's device pixels.
                QImage picture = player->currentPicture();
                const QTransform orientation = player->orientation();
                if (!orientation.isIdentity())
                    picture = picture.transformed(orientation);
                const QRectF target = aspectFit(shape.isEmpty() ? QSizeF(picture.size()) : shape, bounds);
                const QSize pixels = (target.size() * ratio).toSize();
                m_scaled = pixels.isEmpty() ? QImage()
                                            : picture.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
                m_scaled.setDevicePixelRatio(ratio);
                m_scaledSerial = serial;
                m_scaledFor = size();
                m_scaledPlayer = player.get();
                m_scaledShape = shape;
            }
            if (!m_scaled.isNull())
                drawFitted(m_scaled);
        }
    }
    if (!m_surface->imageHidden() && !m_surface->image().isNull())
        drawFitted(m_surface->image());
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
