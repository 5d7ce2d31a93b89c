/*
 * Queues requests to open packages and judges them one at a time on detached threads, acting on
 * each result back on this object's thread. take() stores a request with its own single-shot
 * timer, first giving up the oldest waiting request when the queue is full, and judgeNext() moves
 * the front request into m_judged and starts the judge coroutine. judged() runs act and answer
 * only when the returned id still matches m_judged, so a request dropped meanwhile is ignored, and
 * it clears m_judging either way so the next request can start. answerOnce empties the answer
 * callback, so timeout, eviction and completion together call it at most once.
 */
#include "Lumenwick/PackageRequests.h"

#include "Lumenwick/PackageUris.h"
#include "Platform/Threads/Coroutines.h"

#include <QFuture>
#include <QPromise>

#include <system_error>
#include <thread>
#include <utility>

namespace wick {

namespace {

// JUDGE(URIS) on a thread of its own that nobody waits for: a judgement that never comes holds
// that thread only. Whatever the judge throws, and a thread that cannot be had, judge nothing taken.
QFuture<PackageRequests::Judgement> judgeOnThreadOfItsOwn(const PackageRequests::Judge& judge, QStringList uris)
{
    // The promise is started here so the returned future is valid before any thread exists.
    QPromise<PackageRequests::Judgement> promise;
    QFuture<PackageRequests::Judgement> future = promise.future();
    promise.start();
    auto work = [judge, uris = std::move(uris)](QPromise<PackageRequests::Judgement>& settled) {
        PackageRequests::Judgement judgement;
        try {
            judgement = judge(uris);
        } catch (...) {
            judgement = {};
        }
        settled.addResult(std::move(judgement));
        settled.finish();
    };
    try {
        // The thread owns the promise and the copied judge; detaching means no destructor or exit
        // waits on it.
        std::thread([work = std::move(work), promise = std::move(promise)]() mutable { work(promise); }).detach();
    } catch (const std::system_error&) {
        // The promise went with the thread that could not be made: one settled on nothing taken
        // stands in for it.
        QPromise<PackageRequests::Judgement> failed;
        future = failed.future();
        failed.start();
        failed.addResult(PackageRequests::Judgement{});
        failed.finish();
    }
    return future;
}

} // namespace

PackageRequests::Judgement PackageRequests::judgeFromOutside(const QStringList& uris)
{
    return {PackageUris::fromOutside(uris), PackageUris::unreadableFromOutside(uris)};
}

PackageRequests::PackageRequests(Judge judge, std::chrono::milliseconds answerLimit, QObject* parent)
    : QObject(parent), m_judge(judge ? std::move(judge) : Judge(judgeFromOutside)), m_answerLimit(answerLimit)
{
}

PackageRequests::~PackageRequests() = default;

void PackageRequests::take(QStringList uris, std::function<void(const Judgement&)> act, std::function<void()> answer)
{
    // The evicted request is answered but never acted on; its timer is destroyed with it.
    if (qsizetype(m_waiting.size()) >= kMaxWaiting) {
        Request superseded = std::move(m_waiting.front());
        m_waiting.pop_front();
        answerOnce(superseded);
    }
    const quint64 id = ++m_lastId;
    auto limit = std::make_unique<QTimer>();
    limit->setSingleShot(true);
    // The timer finds its request by id rather than by pointer, since the request moves from
    // m_waiting into m_judged.
    connect(limit.get(), &QTimer::timeout, this, [this, id] { answerLate(id); });
    limit->start(m_answerLimit);
    m_waiting.push_back({id, std::move(uris), std::move(act), std::move(answer), std::move(limit)});
    judgeNext();
}

void PackageRequests::drop()
{
    // m_judging is left set, so a judging still under way keeps new ones from starting until it
    // returns.
    m_waiting.clear();
    m_judged.reset();
}

void PackageRequests::judgeNext()
{
    if (m_judging || m_waiting.empty())
        return;
    m_judged = std::move(m_waiting.front());
    m_waiting.pop_front();
    m_judging = true;
    judge(m_judged->id, m_judged->uris);
}

QCoro::Task<> PackageRequests::judge(quint64 id, QStringList uris)
{
    const platform::CoroutineGuard guard(this);
    QFuture<Judgement> future = judgeOnThreadOfItsOwn(m_judge, std::move(uris));
    const Judgement judgement = co_await future;
    // The object may have been destroyed while the coroutine was suspended.
    if (!guard)
        co_return;
    judged(id, judgement);
}

void PackageRequests::judged(quint64 id, const Judgement& judgement)
{
    m_judging = false;
    if (m_judged && m_judged->id == id) {
        Request done = std::move(*m_judged);
        m_judged.reset();
        // act or answer may destroy this object, so it is checked before judgeNext touches
        // members.
        const QPointer<PackageRequests> self(this);
        if (done.act)
            done.act(judgement);
        answerOnce(done);
        if (!self)
            return;
    }
    judgeNext();
}

void PackageRequests::answerLate(quint64 id)
{
    // The id may belong to the request being judged or to one still waiting; neither match means
    // it was already acted on or dropped.
    Request* request = m_judged && m_judged->id == id ? &*m_judged : nullptr;
    for (Request& waiting : m_waiting)
        if (waiting.id == id)
            request = &waiting;
    if (request)
        answerOnce(*request);
}

void PackageRequests::answerOnce(Request& request)
{
    // Cleared before it runs: it is called once.
    if (const std::function<void()> answer = std::exchange(request.answer, nullptr))
        answer();
}

} // namespace wick
