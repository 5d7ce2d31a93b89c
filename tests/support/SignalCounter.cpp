/*
 * Counts signal emissions by index. The constructor connects each signal declared by the watched
 * object's most-derived class to hit. fired() and count() then read the per-index tallies back as
 * signatures.
 */
#include "support/SignalCounter.h"

#include <QMetaMethod>

namespace wick::test {

SignalCounter::SignalCounter(QObject* watched) : m_watched(watched)
{
    const QMetaObject* meta = watched->metaObject();
    const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("hit()"));
    // Starting at methodOffset skips signals inherited from base classes, such as destroyed.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        if (meta->method(i).methodType() == QMetaMethod::Signal)
            QObject::connect(watched, meta->method(i), this, slot, Qt::DirectConnection);
    }
}

void SignalCounter::hit()
{
    // With a direct connection, senderSignalIndex is the emitting signal's index in the watched
    // object's meta-object, which is the range fired() walks.
    ++m_counts[senderSignalIndex()];
}

QStringList SignalCounter::fired() const
{
    QStringList names;
    const QMetaObject* meta = m_watched->metaObject();
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        if (m_counts.value(i) > 0)
            names.append(QString::fromLatin1(meta->method(i).methodSignature()));
    }
    return names;
}

int SignalCounter::count(const char* signature) const
{
    // An unknown or unnormalised signature gives index -1, which has no entry and so counts as 0.
    return m_counts.value(m_watched->metaObject()->indexOfSignal(signature));
}

} // namespace wick::test
