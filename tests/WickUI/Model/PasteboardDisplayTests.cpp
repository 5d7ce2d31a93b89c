// The copied connection address on the clipboard of an X display, as another program there reads
// it: marked as a secret, taken off after its lifetime, and never taken off once another program
// has copied something over it.
#include "WickUI/Model/Pasteboard.h"

#include "WickUI/Model/WickModel.h"
#include "support/ModelRig.h"
#include "support/PrivateDisplay.h"
#include "support/QtPrinters.h"
#include "support/WaitUntil.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMap>
#include <QProcess>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace wick;
using namespace wick::test;

namespace {

// This program's X display is one of its own, made before its Qt application connects: the
// clipboard is one for the whole display, so nothing else running on the test session's display
// can copy into these tests, and they are on X also when started outside ctest.
[[maybe_unused]] const bool onOwnDisplay = [] {
    try {
        static const PrivateDisplay display(PrivateDisplay::Options{});
        qputenv("DISPLAY", display.name().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "no X display of its own for the clipboard tests: %s\n", error.what());
        std::exit(70);
    }
    return true;
}();

// Another program on the display, started and connected before the test's own steps, so that its
// start-up never falls inside a lifetime the test depends on.
class Peer {
public:
    enum class Form { reads, writes };

    explicit Peer(Form form)
    {
        m_process.start(QStringLiteral(WICK_CLIPBOARD_PEER_PROGRAM),
                        {form == Form::reads ? QStringLiteral("read") : QStringLiteral("write")});
        EXPECT_EQ(line(), "ready");
    }
    ~Peer()
    {
        m_process.closeWriteChannel();
        if (!waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, std::chrono::seconds(10)))
            m_process.kill();
        m_process.waitForFinished();
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Copies TEXT. Returns once the copy is made, without running this process's event loop: the
    // display's notices of it are still waiting here, as they are whenever this application acts
    // between another program's copy and its own next turn of the event loop.
    void copy(const QString& text)
    {
        m_process.write(text.toUtf8() + '\n');
        EXPECT_EQ(line(), "copied");
    }

    // What the clipboard offers: type to bytes. Ends a reading peer. When this process owns the
    // clipboard it answers the peer from its event loop, which runs meanwhile.
    QMap<QString, QByteArray> offered()
    {
        m_process.write("\n");
        EXPECT_TRUE(waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, std::chrono::seconds(20)));
        QMap<QString, QByteArray> offered;
        for (const QByteArray& line : m_process.readAllStandardOutput().split('\n')) {
            const qsizetype space = line.indexOf(' ');
            if (space > 0)
                offered.insert(QString::fromUtf8(line.left(space)), QByteArray::fromHex(line.mid(space + 1)));
        }
        return offered;
    }

private:
    QByteArray line()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!m_process.canReadLine() && std::chrono::steady_clock::now() < deadline)
            m_process.waitForReadyRead(100);
        return m_process.readLine().trimmed();
    }

    QProcess m_process;
};

QMap<QString, QByteArray> offeredToAnotherProgram()
{
    return Peer(Peer::Form::reads).offered();
}

struct FeedRig {
    Pasteboard pasteboard;
    std::unique_ptr<ModelRig> rig;

    explicit FeedRig(std::chrono::milliseconds lifetime)
    {
        WickModelServices services;
        services.pasteboard = &pasteboard;
        services.clipboardLifetime = lifetime;
        rig = std::make_unique<ModelRig>(false, services);
        (*rig)->startMediaFeed();
        EXPECT_TRUE(waitUntil([&] { return (*rig)->mediaAddress().has_value(); }));
    }
    WickModel& model() { return **rig; }
};

void spin(std::chrono::milliseconds duration)
{
    waitUntil([] { return false; }, duration);
}

} // namespace

TEST(PasteboardDisplay, AnotherProgramReadsTheAddressMarkedAsASecretUntilItsLifetimeEnds)
{
    EXPECT_EQ(WickModelServices{}.clipboardLifetime, std::chrono::seconds(60));
    FeedRig feed(std::chrono::milliseconds(2000));
    WickModel& model = feed.model();
    Peer reader(Peer::Form::reads);

    model.copyMediaAddress();
    const QMap<QString, QByteArray> offered = reader.offered();
    EXPECT_EQ(offered.value("text/plain"), model.mediaAddress()->toUtf8());
    EXPECT_EQ(offered.value(Pasteboard::secretHintType), "secret");
    EXPECT_TRUE(offered.contains("org.nspasteboard.ConcealedType"));
    EXPECT_TRUE(offered.contains("org.nspasteboard.TransientType"));

    // Once the lifetime has passed, nothing of it is left for anyone.
    EXPECT_TRUE(waitUntil([&] { return !offeredToAnotherProgram().contains("text/plain"); }, std::chrono::seconds(10)));
}

TEST(PasteboardDisplay, WhatAnotherProgramCopiedOverTheAddressStays)
{
    const QString minutes = QStringLiteral("minutes of the meeting");
    const auto longLife = std::chrono::minutes(10);
    const auto shortLife = std::chrono::milliseconds(400);
    // Each way the address leaves the clipboard, with the lifetime that lets only that one act.
    struct Ending {
        const char* name;
        std::chrono::milliseconds lifetime;
        std::function<void(FeedRig&)> happen;
    };
    const std::vector<Ending> endings{
        {"its lifetime passes", shortLife, [&](FeedRig&) { spin(3 * shortLife); }},
        {"a receiver connects", longLife,
         [](FeedRig& feed) {
             feed.rig->receiver->client = PresentationFeedClient::create();
             feed.rig->receiver->client->connect(*feed.model().mediaAddress());
             ASSERT_TRUE(waitUntil([&] { return feed.model().mediaConnected(); }));
         }},
        {"the feed stops", longLife, [](FeedRig& feed) { feed.model().stopMediaFeed(); }},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        FeedRig feed(ending.lifetime);
        Peer writer(Peer::Form::writes);

        feed.model().copyMediaAddress();
        writer.copy(minutes);
        // Reading the clipboard here takes in part of what the display said about that copy
        // (this process lost the clipboard, and when) while the notice that it changed still
        // waits for the event loop. The first read can go out stamped before that time, and the
        // other program refuses it as too old; the next one is answered.
        QString seen;
        for (int attempt = 0; attempt < 10 && seen != minutes; ++attempt)
            seen = QGuiApplication::clipboard()->text();
        EXPECT_EQ(seen, minutes);
        ending.happen(feed);
        EXPECT_EQ(offeredToAnotherProgram().value("text/plain"), minutes.toUtf8());
    }
}
