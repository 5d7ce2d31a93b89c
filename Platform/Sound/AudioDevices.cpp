/*
 * Lists and watches the sound server's output devices through PulseAudio. sinks() opens a
 * short-lived connection, asks for every sink and blocks until the listing ends, with the
 * connection's event thread running the per-sink callback. watch() keeps a second connection open
 * for as long as the object lives and subscribes it to sink events. It forwards each event to the
 * stored callback on that connection's thread.
 */
#include "Platform/Sound/AudioDevices.h"

#include "Platform/Sound/PulseConnection.h"

#include <pulse/introspect.h>
#include <pulse/subscribe.h>


namespace wick::platform {

namespace {

class PulseAudioDevices final : public AudioDevices {
public:
    QList<AudioSink> sinks() override
    {
        PulseConnection connection(QStringLiteral("Lumenwick device list"));
        if (!connection.connected())
            return {};
        struct Listing {
            PulseConnection* connection;
            QList<AudioSink> sinks;
            bool failed = false;
        } listing {&connection, {}, false};
        // The request and the wait are made with the loop lock held; the wait releases it while
        // blocked so that the listing callback can run.
        PulseConnection::Lock lock(connection);
        auto onSink = [](pa_context*, const pa_sink_info* info, int eol, void* data) {
            auto* listing = static_cast<Listing*>(data);
            // Called once per sink, then once more with eol set; a negative eol marks a failed
            // listing, and every call signals the loop so that waitFor rechecks the operation.
            if (eol < 0)
                listing->failed = true;
            else if (!eol && info && info->name)
                listing->sinks.append({QString::fromUtf8(info->name), info->index,
                                       QString::fromUtf8(info->description ? info->description : "")});
            pa_threaded_mainloop_signal(listing->connection->loop(), 0);
        };
        connection.waitFor(pa_context_get_sink_info_list(connection.context(), onSink, &listing));
        // A listing that failed part way returns empty rather than a partial list.
        return listing.failed ? QList<AudioSink> {} : listing.sinks;
    }

    bool watch(std::function<void()> changed) override
    {
        m_watcher = std::make_unique<PulseConnection>(QStringLiteral("Lumenwick device watcher"));
        if (!m_watcher->connected())
            return false;
        m_changed = std::move(changed);
        PulseConnection::Lock lock(*m_watcher);
        // Any sink event, whatever its kind or index, only calls the stored callback.
        pa_context_set_subscribe_callback(
            m_watcher->context(),
            [](pa_context*, pa_subscription_event_type_t, uint32_t, void* self) {
                static_cast<PulseAudioDevices*>(self)->m_changed();
            },
            this);
        pa_operation* operation = pa_context_subscribe(m_watcher->context(), PA_SUBSCRIPTION_MASK_SINK, nullptr, nullptr);
        if (operation)
            pa_operation_unref(operation);
        return operation != nullptr;
    }

    // Closing the watcher stops its event thread before m_changed is destroyed, so no event
    // reaches a destroyed function.
    ~PulseAudioDevices() override { m_watcher.reset(); }

private:
    std::function<void()> m_changed;
    std::unique_ptr<PulseConnection> m_watcher;
};

} // namespace

std::unique_ptr<AudioDevices> AudioDevices::pulse()
{
    return std::make_unique<PulseAudioDevices>();
}

} // namespace wick::platform
