/*
 * Test doubles for window capture. The window directory keeps its listing, access and thumbnails
 * under one mutex and records which windows and threads asked for thumbnails. The stream factory
 * hands out streams the test drives, or throws. The picker delivers the answers the test gives.
 * The scheduler's clock moves only when the test advances it.
 */
#include "support/FakeCaptureParts.h"

#include <algorithm>

namespace wick::test {

platform::DisplayAccess FakeWindowDirectory::access()
{
    std::lock_guard lock(m_mutex);
    return m_available ? platform::DisplayAccess::granted : platform::DisplayAccess::unavailable;
}

QList<platform::CapturableWindow> FakeWindowDirectory::windows()
{
    std::function<void()> hook;
    QList<platform::CapturableWindow> result;
    {
        std::lock_guard lock(m_mutex);
        // The hook is copied under the lock and called after it is released, so a hook may call
        // setWindows or the other setters without locking the non-recursive mutex twice.
        hook = m_onList;
        result = m_windows;
    }
    if (hook)
        hook();
    return result;
}

void FakeWindowDirectory::setWindows(QList<platform::CapturableWindow> windows)
{
    std::lock_guard lock(m_mutex);
    m_windows = std::move(windows);
}

void FakeWindowDirectory::setAvailable(bool available)
{
    std::lock_guard lock(m_mutex);
    m_available = available;
}

void FakeWindowDirectory::setOnList(std::function<void()> hook)
{
    std::lock_guard lock(m_mutex);
    m_onList = std::move(hook);
}

QImage FakeWindowDirectory::thumbnail(uint32_t window, QSize bounds)
{
    std::function<void(uint32_t)> hook;
    {
        std::lock_guard lock(m_mutex);
        // The request and its thread are recorded before the hook runs, so a hook that blocks can
        // already see itself in thumbnailsAsked().
        m_thumbnailsAsked.append(window);
        m_thumbnailThreads.append(std::this_thread::get_id());
        hook = m_onThumbnail;
    }
    if (hook)
        hook(window);
    std::lock_guard lock(m_mutex);
    const QImage picture = m_thumbnails.value(window);
    // A window with no picture yields a null image unscaled; otherwise the picture is fitted
    // inside BOUNDS with its aspect ratio kept.
    return picture.isNull() ? picture : picture.scaled(bounds, Qt::KeepAspectRatio);
}

void FakeWindowDirectory::setThumbnail(uint32_t window, QImage picture)
{
    std::lock_guard lock(m_mutex);
    m_thumbnails.insert(window, std::move(picture));
}

void FakeWindowDirectory::setOnThumbnail(std::function<void(uint32_t)> hook)
{
    std::lock_guard lock(m_mutex);
    m_onThumbnail = std::move(hook);
}

QList<uint32_t> FakeWindowDirectory::thumbnailsAsked() const
{
    std::lock_guard lock(m_mutex);
    return m_thumbnailsAsked;
}

QList<std::thread::id> FakeWindowDirectory::thumbnailThreads() const
{
    std::lock_guard lock(m_mutex);
    return m_thumbnailThreads;
}

std::shared_ptr<platform::WindowStream> FakeWindowStreamFactory::create(uint32_t window,
                                                                        platform::WindowStreamCallbacks callbacks)
{
    // A refusal is checked before the unreadable sentence, so when both are set the plain runtime
    // error is thrown.
    if (refuse)
        throw std::runtime_error("refused");
    if (!unreadable.isEmpty())
        throw platform::UnreadableWindowError(unreadable);
    auto stream = std::make_shared<FakeWindowStream>(window, std::move(callbacks));
    streams.append(stream);
    return stream;
}

void FakeWindowPicker::activate(Exclusions given, Observer given_observer)
{
    exclusions = std::move(given);
    observer = std::move(given_observer);
    active = true;
}

void FakeWindowPicker::deactivate()
{
    active = false;
    observer = {};
}

void FakeWindowPicker::choose(QList<platform::CapturableWindow> windows)
{
    // Taking the callback out delivers each answer at most once; a second choose, cancel or fail
    // after the first does nothing.
    if (auto chosen = std::exchange(observer.chosen, nullptr))
        chosen(std::move(windows));
}

void FakeWindowPicker::cancel()
{
    if (auto cancelled = std::exchange(observer.cancelled, nullptr))
        cancelled();
}

void FakeWindowPicker::fail()
{
    if (auto failed = std::exchange(observer.failed, nullptr))
        failed();
}

std::function<void()> ManualCaptureScheduler::after(double seconds, std::function<void()> work)
{
    // The flag is shared between the entry and the returned canceller, which only marks it; the
    // entry stays listed until its time comes and is then dropped without running.
    auto cancelled = std::make_shared<bool>(false);
    m_entries.append({m_now + seconds, std::move(work), cancelled});
    return [cancelled] { *cancelled = true; };
}

void ManualCaptureScheduler::advance(double seconds)
{
    const double target = m_now + seconds;
    for (;;) {
        // The earliest entry is searched again on every turn so work scheduled by earlier work
        // also runs if it falls due before TARGET; among equal times the first added runs first.
        auto next = std::min_element(m_entries.begin(), m_entries.end(),
                                     [](const Entry& a, const Entry& b) { return a.due < b.due; });
        if (next == m_entries.end() || next->due > target)
            break;
        // The entry is copied and erased before its work runs, because that work may append to
        // m_entries.
        Entry entry = *next;
        m_entries.erase(next);
        // The clock is set to the entry's own due time first, so work that schedules more counts
        // from that moment: at time 0, advance(5) running work due at 2 that asks for after(1)
        // also runs that at 3.
        m_now = entry.due;
        if (!*entry.cancelled)
            entry.work();
    }
    m_now = target;
}

int ManualCaptureScheduler::pending() const
{
    // Cancelled entries still waiting are left out of the count.
    return int(std::count_if(m_entries.begin(), m_entries.end(), [](const Entry& e) { return !*e.cancelled; }));
}

} // namespace wick::test
