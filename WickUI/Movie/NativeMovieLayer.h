#pragma once

#include "WickUI/Movie/MovieLayerView.h"

#include <QWidget>
#include <optional>

namespace wick {

// The place in an output window where the native movie picture appears. It holds a
// MovieLayerView while a key is published and none otherwise: the same view from one key to the
// next, connected again on every change. Key changes are taken at the end of the event-loop pass,
// so a Take's quick key change (old key, none, new key) neither destroys the surface nor flickers.
class NativeMovieLayer : public QWidget {
    Q_OBJECT
public:
    NativeMovieLayer(NativeMovieOutput* output, bool reportsCleanGeometry, QWidget* parent = nullptr);
    ~NativeMovieLayer() override;

    void setKey(const std::optional<NativeMovieKey>& key);
    const std::optional<NativeMovieKey>& key() const { return m_key; }

    // The hosted view, or nullptr while no key is published.
    MovieLayerView* view() const { return m_view; }

private:
    void apply();

    QPointer<NativeMovieOutput> m_output;
    const bool m_reportsCleanGeometry;
    std::optional<NativeMovieKey> m_key;
    bool m_scheduled = false;
    MovieLayerView* m_view = nullptr;
};

} // namespace wick
