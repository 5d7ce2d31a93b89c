#include "Platform/Media/AudioTrackReader.h"
#include "Platform/Media/ExactFrame.h"
#include "Platform/Media/MovieAsset.h"
#include "Platform/Media/MovieEngine.h"
#include "Platform/Core/OperatorError.h"

#include "support/MovieFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <gtest/gtest.h>

using namespace wick;
using namespace wick::platform;

namespace {

// Far beyond what refusing a file takes, and short of a test's own limit.
constexpr auto kPrompt = std::chrono::seconds(10);

// Runs OPEN on a thread of its own against the FIFO at PATH. An open that waits for a writer is
// let go at the deadline by a writer that opens and closes at once, so a hang fails the test
// instead of freezing it. Returns whether OPEN came back by itself, with what it threw.
bool returnsPromptly(const QString& path, const std::function<void()>& open, QString& error)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        try {
            open();
        } catch (const OperatorError& e) {
            error = e.description();
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + kPrompt;
    while (!done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool prompt = done;
    while (!done) {
        const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    worker.join();
    return prompt;
}

} // namespace

// A FIFO in the place of a movie copy (in a session folder or an opened package) is refused by
// every reader of movie files at once: none waits for a writer, and none reads a byte of it.
TEST(MovieContainer, EveryReaderRefusesAFifoAtOnce)
{
    MovieFixture movies;
    const QString fifo = movies.path("fifo.mp4");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    struct Reader {
        const char* name;
        std::function<void()> open;
    };
    const QList<Reader> readers{
        {"probe", [&] { MovieAsset::probe(fifo); }},
        {"poster", [&] { MovieAsset::poster(fifo, QSize(320, 180)); }},
        {"exact frame", [&] { ExactFrame::extract(fifo, 0.5, QSize(320, 180)); }},
        {"sound reader", [&] { AudioTrackReader reader(fifo); }},
        {"engine",
         [&] {
             // The engine opens on its own thread and says so through its status.
             const std::shared_ptr<MovieEngine> engine = MovieEngine::open(fifo);
             while (engine->status() == MovieEngine::Status::Unknown)
                 std::this_thread::sleep_for(std::chrono::milliseconds(5));
             if (engine->status() != MovieEngine::Status::Failed)
                 throw std::runtime_error("the engine became ready on a FIFO");
             throw std::runtime_error("failed");
         }},
    };
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.name);
        QString error;
        EXPECT_TRUE(returnsPromptly(fifo, reader.open, error));
        if (QLatin1String(reader.name) == QLatin1String("engine"))
            EXPECT_EQ(error, QStringLiteral("failed"));
        else
            EXPECT_EQ(error, QString::fromUtf8("The file “fifo.mp4” couldn’t be opened: Invalid argument."));
    }
}
