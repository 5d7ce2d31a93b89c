#pragma once

#include "Platform/Media/MovieAsset.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <qcorotask.h>

#include <functional>
#include <optional>

namespace wick {

// Whether movie files have a sound track, learned once per file on the thread pool and kept.
// A movie file is never read on the main thread: opening one there holds the window for as long
// as the file system and the container take (seconds on a busy machine). Main thread only.
class MovieSoundCatalog : public QObject {
    Q_OBJECT
public:
    using Probe = std::function<platform::MovieAsset(const QString& path)>;

    explicit MovieSoundCatalog(QObject* parent = nullptr);

    // Whether the movie at PATH has no sound track. Nothing while that is being learned (the first
    // question starts it; learned() follows) and when the file cannot say.
    std::optional<bool> silent(const QString& path);

    // Replaces how a movie is measured (tests).
    void setProbe(Probe probe) { m_probe = std::move(probe); }

signals:
    // What PATH holds is known now, or known to be unknowable.
    void learned(const QString& path);

private:
    enum class State { Learning, Silent, Sounding, Unknowable };
    QCoro::Task<void> learn(QString path);

    Probe m_probe;
    QHash<QString, State> m_states;
};

} // namespace wick
