#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include <qcorotask.h>

namespace wick {

// The requests from outside to open packages, judged against the file system off the main
// thread: a folder on a network mount that stops answering holds a thread of its own for as long
// as it does not answer, never the window, the output or the transport.
//
// One request is judged at a time, in the order the requests came, on a thread of its own: not
// on the work pool, whose threads the application's exit waits for, since a judging may never
// return. What a judging found is acted on back on the main thread, from its event loop, and
// dropped when the requests are gone by then. So a file system that never answers costs one
// thread and the few requests waiting behind it, however many more arrive: when the waiting
// places are full, the oldest waiting request gives its place up to the newest, as the window
// lets a later request replace an earlier one anyway.
class PackageRequests : public QObject {
    Q_OBJECT
public:
    // What the running application is to do with one request.
    struct Judgement {
        QList<QUrl> packages;   // PackageUris::fromOutside
        QStringList unreadable; // PackageUris::unreadableFromOutside
    };
    // Judges the URIs of one request; runs on a thread of its own, for as long as the file system
    // takes.
    using Judge = std::function<Judgement(const QStringList& uris)>;

    // At most this many requests wait behind the one being judged; beyond them the oldest is
    // answered and given up, never judged nor acted on.
    static constexpr qsizetype kMaxWaiting = 4;
    // The longest a caller waits for its answer: a request stuck behind a file system that does
    // not answer is answered then, and still acted on once it is judged.
    static constexpr std::chrono::milliseconds kAnswerLimit{5'000};

    // The file system's own word on the URIs, through PackageUris.
    static Judgement judgeFromOutside(const QStringList& uris);

    // JUDGE empty: judgeFromOutside. Tests pass a judge that takes its time and a short limit.
    explicit PackageRequests(Judge judge = {}, std::chrono::milliseconds answerLimit = kAnswerLimit,
                             QObject* parent = nullptr);
    ~PackageRequests() override;

    // Takes a request for URIS: ACT is called with its judgement on the main thread once it is
    // judged, and ANSWER once, right after ACT, when the answer limit has passed or when a newer
    // request takes its waiting place, whichever comes first (then ACT never is).
    void take(QStringList uris, std::function<void(const Judgement&)> act, std::function<void()> answer);
    // Forgets every request taken and not yet acted on, without answering it: the application no
    // longer takes requests. A judging under way runs on; nothing is made of it.
    void drop();

private:
    struct Request {
        quint64 id = 0;
        QStringList uris;
        std::function<void(const Judgement&)> act;
        std::function<void()> answer;
        // Goes with the request, so that no more timers run than requests are held.
        std::unique_ptr<QTimer> answerLimit;
    };

    void judgeNext();
    QCoro::Task<> judge(quint64 id, QStringList uris);
    void judged(quint64 id, const Judgement& judgement);
    void answerLate(quint64 id);
    static void answerOnce(Request& request);

    Judge m_judge;
    std::chrono::milliseconds m_answerLimit;
    std::deque<Request> m_waiting;
    // The request being judged; none while nothing is, or when it was dropped while it was.
    std::optional<Request> m_judged;
    // A judging thread runs: set until its judgement is back, dropped request or not, so that
    // never more than one thread waits on the file system.
    bool m_judging = false;
    quint64 m_lastId = 0;
};

} // namespace wick
