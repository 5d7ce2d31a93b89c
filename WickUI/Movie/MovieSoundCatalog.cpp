#include "WickUI/Movie/MovieSoundCatalog.h"

#include "Platform/Threads/Coroutines.h"

#include <QPointer>

namespace wick {

MovieSoundCatalog::MovieSoundCatalog(QObject* parent) : QObject(parent), m_probe(platform::MovieAsset::probe) {}

std::optional<bool> MovieSoundCatalog::silent(const QString& path)
{
    const auto known = m_states.constFind(path);
    if (known == m_states.cend()) {
        m_states.insert(path, State::Learning);
        learn(path);
        return std::nullopt;
    }
    switch (*known) {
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
    emit learned(path);
}

} // namespace wick
