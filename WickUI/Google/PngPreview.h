#pragma once

#include <QByteArray>
#include <QLabel>

#include <optional>

namespace wick {

// A picture held as PNG bytes, shown fitted within its aspect ratio at a fixed height, and hidden
// while there is none or the bytes do not decode. The live window hands it a new frame up to
// fifteen times a second and redraws it every half second with the same one, so it decodes only
// when the bytes change: it keeps a reference to the bytes it decoded last, which keeps their
// buffer alive, so the same buffer (or equal bytes) is known without decoding again.
class PngPreview final : public QLabel {
public:
    explicit PngPreview(int height, QWidget* parent = nullptr);

    void setPng(const std::optional<QByteArray>& png);

    // Whether the last bytes decoded, i.e. whether a picture is shown (the widget's own
    // visibility also depends on its parents).
    bool hasPicture() const { return m_hasPicture; }
    // How many times bytes were decoded; one per distinct picture.
    int decodes() const { return m_decodes; }

private:
    int m_height;
    std::optional<QByteArray> m_shown;
    bool m_hasPicture = false;
    int m_decodes = 0;
};

} // namespace wick
