#include "support/ModelRig.h"

#include "Platform/Threads/WorkPool.h"
#include "WickUI/Monitor/PresentationMonitor.h"
#include "support/ImageFixture.h"
#include "support/RawLoopbackClient.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <chrono>
#include <gtest/gtest.h>

namespace wick::test {

ModelRig::ModelRig(bool demo, WickModelServices services, std::shared_ptr<PresentationVideoPump> pump)
{
    media = folder.filePath(QStringLiteral("Stagelark-session-TEST/Media"));
    auto standIn = std::make_unique<GoogleHandOffStandIn>();
    google = standIn.get();
    if (!services.makeMonitor) {
        // The default monitor captures a copy of sinks, so it does not refer back to the rig.
        services.makeMonitor = [sinks = sinks](QObject* parent) {
            return new PresentationMonitor(std::make_unique<FakeAudioDevices>(sinks), {}, parent);
        };
    }
    if (!services.panels)
        services.panels = panels;
    model = std::make_unique<WickModel>(std::move(standIn), demo, media, std::move(pump), std::move(services));
}

ModelRig::~ModelRig()
{
    // The client is stopped first, so that no packet callback runs while the model is torn down.
    if (receiver->client)
        receiver->client->stop();
    model.reset();
    // The model's coroutines that were suspended when it went (a movie's readiness poll, a check
    // still on the pool) end only once they resume and find their owner gone. Let them, so that
    // nothing of this model is left behind as a leak when the test program ends.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    QElapsedTimer quiet;
    quiet.start();
    // The loop ends once 200 ms pass with no active work-pool thread, or after 10 s at most; each
    // busy pass restarts the quiet timer.
    while (std::chrono::steady_clock::now() < giveUp && quiet.elapsed() < 200) {
        // Objects released with deleteLater are deleted only when DeferredDelete events are sent
        // explicitly like this.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (platform::workPool().activeThreadCount() > 0)
            quiet.restart();
    }
}

QString ModelRig::png(const QString& name, int width, int height, QColor left, QColor right) const
{
    const QString path = folder.filePath(name);
    QFile file(path);
    // A failed open is recorded as a test failure, but the path is still returned.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(ImageFixture::encoded(ImageFixture::split(width, height, left, right), "png"));
    return path;
}

void ModelRig::import(const QStringList& paths)
{
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls.append(QUrl::fromLocalFile(path));
    model->importURLs(urls, model->insertion());
    // Import is considered done when the model stops working, within 60 s.
    EXPECT_TRUE(waitUntil([&] { return !model->working(); }, std::chrono::seconds(60)));
}

void ModelRig::connectReceiver()
{
    model->startMediaFeed();
    ASSERT_TRUE(waitUntil([&] { return model->mediaAddress().has_value(); }));
    receiver->client = PresentationFeedClient::create();
    // The callback holds only a weak pointer, so a packet arriving after the Receiver is gone is
    // dropped instead of touching freed state.
    std::weak_ptr<Receiver> weak = receiver;
    receiver->client->onPacket = [weak](const PresentationPacket& packet) {
        // Heartbeats are skipped, so received() holds only content packets.
        if (packet.kind == PresentationPacket::Kind::heartbeat)
            return;
        if (const auto held = weak.lock()) {
            std::lock_guard lock(held->mutex);
            held->packets.append(packet);
        }
    };
    receiver->client->connect(*model->mediaAddress());
    ASSERT_TRUE(waitUntil([&] { return model->mediaConnected(); }));
    // The receiver's first packet, sent on acceptance.
    ASSERT_TRUE(waitUntil([&] { return !receiver->kinds().isEmpty(); }));
}

void ModelRig::serve()
{
    model->startServer();
    ASSERT_TRUE(waitUntil([&] { return model->serving(); }));
}

QByteArray ModelRig::state() const
{
    const auto url = model->outputURL();
    if (!url)
        return {};
    const quint16 port = quint16(url->port());
    // Connection: close makes the server end its reply by closing, which lets exchange read until
    // end of stream.
    const QByteArray request = "GET /state?" + url->query(QUrl::FullyEncoded).toUtf8() +
                               " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                               "\r\nConnection: close\r\n\r\n";
    const QByteArray reply = RawLoopbackClient::exchange(port, request).bytes;
    const qsizetype body = reply.indexOf("\r\n\r\n");
    // The body starts after the blank line; with no blank line, such as an empty reply, the whole
    // reply is returned.
    return body < 0 ? reply : reply.mid(body + 4);
}

QList<PresentationPacket> ModelRig::Receiver::received() const
{
    std::lock_guard lock(mutex);
    // A copy is returned under the lock, so callers can read it while packets keep arriving.
    return packets;
}

QList<PresentationPacket::Kind> ModelRig::Receiver::kinds() const
{
    QList<PresentationPacket::Kind> kinds;
    for (const PresentationPacket& packet : received())
        kinds.append(packet.kind);
    return kinds;
}

OwnWorkspaceModel::OwnWorkspaceModel(bool demo)
{
    WickModelServices services;
    services.panels = panels;
    model = std::make_unique<WickModel>(nullptr, demo, folder.filePath(QStringLiteral("Media")), nullptr,
                                        std::move(services));
}

} // namespace wick::test
