/*
 * Keeps at most one MovieLayerView in a margin-free layout and creates, reconnects or deletes it
 * to match the last key set. setKey() only records the key and queues apply(), so several changes
 * within one event-loop pass are applied as one, using the last key.
 */
#include "WickUI/Movie/NativeMovieLayer.h"

#include <QVBoxLayout>

namespace wick {

NativeMovieLayer::NativeMovieLayer(NativeMovieOutput* output, bool reportsCleanGeometry, QWidget* parent)
    : QWidget(parent), m_output(output), m_reportsCleanGeometry(reportsCleanGeometry)
{
    setAttribute(Qt::WA_NoSystemBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

NativeMovieLayer::~NativeMovieLayer()
{
    if (m_view)
        m_view->disconnectFromOutput();
}

void NativeMovieLayer::setKey(const std::optional<NativeMovieKey>& key)
{
    m_key = key;
    // An apply() already queued reads m_key when it runs, so only the first change in a pass
    // queues one; the QPointer drops it if the layer is gone by then.
    if (m_scheduled)
        return;
    m_scheduled = true;
    QPointer<NativeMovieLayer> self(this);
    QMetaObject::invokeMethod(
        this, [self] { if (self) self->apply(); }, Qt::QueuedConnection);
}

void NativeMovieLayer::apply()
{
    m_scheduled = false;
    if (m_key) {
        if (!m_view) {
            m_view = new MovieLayerView(m_output, m_reportsCleanGeometry, this);
            layout()->addWidget(m_view);
            m_view->show();
        }
        m_view->connectTo(*m_key);
    } else if (m_view) {
        m_view->disconnectFromOutput();
        delete m_view;
        m_view = nullptr;
    }
}

} // namespace wick
