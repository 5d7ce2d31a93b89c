#include "WickUI/Movie/MovieSoundCatalog.h"

#include "Platform/Threads/Coroutines.h"

#include <QPointer>

namespace wick {

MovieSoundCatalog::MovieSoundCatalog(QObject* parent)
    : QObject(parent), m_probe([](const QString& path) { return platform::MovieAsset::probe(path); })
{
}

std::optional<bool> MovieSoundCatalog::silent(const QString& path)
{
    if (!m_states.contains(path)) {
        m_states.insert(path, State::Learning);
        learn(path);
    }
    // Work the pool finished before its coroutine first waited has its answer in already.
    switch (m_states.value(path)) {
    case State::Silent:
        return true;
    case State::Sounding:
        return false;
    case State::Learning:
    case State::Unknowable:
        break;
    }
    return std::nullopt;
}

QCoro::Task<void> MovieSoundCatalog::learn(QString path)
{
    QPointer<MovieSoundCatalog> self(this);
    auto work = [probe = m_probe, path] { return probe(path).audioTrackCount; };
    State state = State::Unknowable;
    try {
        const int tracks = co_await platform::runOnThreadPool(std::move(work));
        state = tracks == 0 ? State::Silent : State::Sounding;
    } catch (const std::exception&) {
        state = State::Unknowable;
    }
    if (!self)
        co_return;
    m_states.insert(path, state);
    // Work the pool finishes before the coroutine first waits for it does not suspend it: the
    // answer is then in while silent() is still on the caller's stack. A learned() sent from
    // there would have the caller ask again in the middle of its own question, and the outer
    // question's "nothing yet", finished last, would overwrite the answer. So it is always sent
    // from the event loop, after the question that started the learning has returned.
    QMetaObject::invokeMethod(
        this, [this, path] { emit learned(path); }, Qt::QueuedConnection);
}

} // namespace wick
