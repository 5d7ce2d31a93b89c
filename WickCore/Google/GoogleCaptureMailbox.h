#pragma once

#include "WickCore/Google/GoogleCaptureResult.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace wick {

// A one-slot, latest-wins hand-off from a capture queue to the main thread: a burst of results
// costs one main-thread task, and that task delivers only the newest. Created as a shared_ptr:
// the posted task keeps it alive, since it may outlive the stream that filled it.
class GoogleCaptureMailbox : public std::enable_shared_from_this<GoogleCaptureMailbox> {
public:
    using Deliver = std::function<void(GoogleCaptureResult)>;
    // Runs a task later on the main thread (platform::MainThread::post in the application).
    using Post = std::function<void(std::function<void()>)>;

    static std::shared_ptr<GoogleCaptureMailbox> create(Deliver deliver, Post post);

    // From the capture queue: replaces any result still waiting and posts a drain unless one is
    // already on its way.
    void submit(GoogleCaptureResult result);

private:
    GoogleCaptureMailbox(Deliver deliver, Post post);
    void drain();

    std::mutex m_lock;
    std::optional<GoogleCaptureResult> m_pending;
    bool m_scheduled = false;
    const Deliver m_deliver;
    const Post m_post;
};

} // namespace wick
