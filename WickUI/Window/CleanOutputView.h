#pragma once

#include "WickCore/Show/CleanFrame.h"

#include <QImage>
#include <QWidget>

namespace wick {

// Draws one clean frame and nothing else, over whatever lies beneath it: in slide mode the
// picture, fitted and centred with its own proportions (the margins left transparent); in
// blackout opaque black over the whole rectangle, a picture or not; otherwise nothing. A slide
// whose bytes do not decode also draws nothing, never a broken picture.
//
// Each distinct picture is decoded once and scaled once per size, to this widget's device pixels,
// so a repaint is a plain copy however often the model hands the same frame again.
class CleanOutputView : public QWidget {
    Q_OBJECT
public:
    explicit CleanOutputView(const CleanFrame& frame = {}, QWidget* parent = nullptr);

    const CleanFrame& frame() const { return m_frame; }
    void setFrame(const CleanFrame& frame);

    // The decoded picture of the current frame; null when nothing is drawn from it.
    const QImage& picture() const { return m_picture; }

    // Where a picture of SOURCE pixels lands when fitted into AREA: centred, proportions kept.
    static QRectF fitted(QSizeF source, const QRectF& area);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CleanFrame m_frame;
    QByteArray m_pictureBytes;
    QImage m_picture;
    QImage m_scaled;
};

} // namespace wick
