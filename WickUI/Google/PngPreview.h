#pragma once

#include <QByteArray>
#include <QImage>
#include <QLabel>

#include <qcorotask.h>

#include <optional>

namespace wick {

// A picture held as PNG bytes, shown fitted within its aspect ratio at a fixed height, and hidden
// while there is none or the bytes do not decode. The live window hands it a new frame up to
// fifteen times a second and redraws it every half second with the same one, so it decodes only
// when the bytes change: it keeps a reference to the bytes it was given last, which keeps their
// buffer alive, so the same buffer (or equal bytes) is known without decoding again.
//
// Bytes are decoded and scaled on the work pool, one picture at a time: a live frame of 1920 x
// 1080 costs more than 20 ms to decode, which the main thread cannot give up to fifteen times a
// second. Until a picture comes back the one before stays shown; frames handed on meanwhile
// replace each other, and only the latest is decoded next (latest wins).
class PngPreview final : public QLabel {
public:
    explicit PngPreview(int height, QWidget* parent = nullptr);

    void setPng(const std::optional<QByteArray>& png);

    // Whether the bytes given last decoded, i.e. whether a picture is shown, once they came back
    // from the pool (the widget's own visibility also depends on its parents).
    bool hasPicture() const { return m_hasPicture; }
    // Whether bytes are being decoded away from the main thread.
    bool decoding() const { return m_decoding; }
    // How many times bytes were decoded; at most one per distinct picture.
    int decodes() const { return m_decodes; }

private:
    QCoro::Task<void> decodeLatest();
    void present(const QImage& picture, qreal ratio);

    int m_height;
    std::optional<QByteArray> m_shown;    // the bytes given last
    std::optional<QByteArray> m_waiting;  // the bytes to decode next
    bool m_decoding = false;
    bool m_hasPicture = false;
    int m_decodes = 0;
};

} // namespace wick
