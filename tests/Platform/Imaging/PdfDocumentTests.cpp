#include "Platform/Imaging/PdfDocument.h"

#include "Platform/Core/OperatorError.h"
#include "support/BackgroundRun.h"
#include "support/ChildProcesses.h"
#include "support/ImageFixture.h"
#include "support/PdfFixture.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <signal.h>

using wick::platform::CancellationToken;
using wick::platform::PdfDocument;
using wick::platform::PdfWorkerFailure;
using wick::platform::PdfWorkerLimits;
using namespace std::chrono_literals;

namespace {

// Every document's worker is gone, and reaped, once the document is.
class PdfDocumentTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_TRUE(ChildProcesses::all().isEmpty()) << "a worker was left behind"; }
};

// The bomb's one page, fitted as the importer fits a Letter page.
const QSize bombPage(835, 1080);

// The first worker this test has, once it has been at work for a moment.
pid_t busyWorker(QElapsedTimer& sinceSeen)
{
    const QList<pid_t> children = ChildProcesses::all();
    if (children.isEmpty()) {
        sinceSeen.invalidate();
        return 0;
    }
    if (!sinceSeen.isValid())
        sinceSeen.start();
    return sinceSeen.elapsed() > 300 ? children.first() : 0;
}

} // namespace

TEST_F(PdfDocumentTest, ReadsPagesAsDisplayed)
{
    const QByteArray pdf = PdfFixture::document({{{288, 216}, Qt::red, "one"}, {{612, 792}, {}, "two"}});
    auto document = PdfDocument::open(pdf);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->pageCount(), 2);
    EXPECT_EQ(document->pageSize(0), QSizeF(288, 216));
    EXPECT_EQ(document->pageSize(1), QSizeF(612, 792));
    EXPECT_FALSE(document->pageSize(2));
    EXPECT_FALSE(document->pageSize(-1));

    auto turned = PdfDocument::open(PdfFixture::rotated(PdfFixture::pages(1, {612, 792}), 90));
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->pageSize(0), QSizeF(792, 612));
}

TEST_F(PdfDocumentTest, RendersOnOpaqueWhiteAtTheAskedSize)
{
    auto document = PdfDocument::open(PdfFixture::document({{{288, 216}, Qt::red, {}}, {{200, 100}, {}, {}}}));
    ASSERT_TRUE(document);
    const auto page = document->render(0, {1440, 1080});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->size(), QSize(1440, 1080));
    EXPECT_TRUE(ImageFixture::near(ImageFixture::pixel(*page, 100, 540), Qt::red));
    EXPECT_TRUE(ImageFixture::near(ImageFixture::pixel(*page, 1300, 540), Qt::white));

    // An odd width and an odd height: rows and columns arrive where they belong.
    const auto blank = document->render(1, {333, 167});
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->size(), QSize(333, 167));
    for (int y = 0; y < blank->height(); y += 7)
        for (int x = 0; x < blank->width(); x += 7)
            ASSERT_EQ(blank->pixel(x, y), qRgba(255, 255, 255, 255)) << x << "," << y;
    const auto half = document->render(0, {333, 167});
    ASSERT_TRUE(half);
    for (int y = 0; y < half->height(); y += 5) {
        ASSERT_TRUE(ImageFixture::near(ImageFixture::pixel(*half, 3, y), Qt::red)) << y;
        ASSERT_TRUE(ImageFixture::near(ImageFixture::pixel(*half, 329, y), Qt::white)) << y;
    }

    // Sizes never asked of the worker; the worker stays usable.
    EXPECT_FALSE(document->render(2, {10, 10}));
    EXPECT_FALSE(document->render(0, {0, 10}));
    EXPECT_FALSE(document->render(0, {8193, 10}));
    EXPECT_FALSE(document->render(0, {8000, 8000}));
    EXPECT_TRUE(document->render(0, {16, 12}));
}

TEST_F(PdfDocumentTest, RefusesEncryptedAndUnreadableDocuments)
{
    const QByteArray pdf = PdfFixture::pages(2, {200, 200});
    struct Row {
        const char* what;
        QByteArray bytes;
    };
    const QList<Row> rows = {
        {"owner password only", PdfFixture::encrypted(pdf, "", "owner")},
        {"user password", PdfFixture::encrypted(pdf, "user", "owner")},
        {"garbage", "not a PDF at all"},
        {"empty", QByteArray()},
    };
    for (const Row& row : rows)
        EXPECT_FALSE(PdfDocument::open(row.bytes)) << row.what;
    EXPECT_TRUE(PdfDocument::open(pdf));
}

TEST_F(PdfDocumentTest, LimitsHaveTheirDefaults)
{
    const PdfWorkerLimits limits;
    EXPECT_EQ(limits.memoryBytes, 512LL * 1024 * 1024);
    EXPECT_EQ(limits.stepTime, 10s);
    EXPECT_TRUE(limits.program.isEmpty());
    EXPECT_TRUE(wick::platform::PdfWorkerClient::defaultProgram().endsWith("/lumenwick-pdf-worker"));
}

// The bomb's page keeps poppler drawing for minutes; its worker is stopped at the time limit,
// within its memory limit, and neither this process's memory nor its main thread notices.
TEST_F(PdfDocumentTest, ABombPageIsStoppedAtItsTimeLimit)
{
    const QByteArray bomb = PdfFixture::jbig2Bomb();
    EXPECT_LT(bomb.size(), 1024);
    PdfWorkerLimits limits;
    limits.stepTime = 1500ms;
    const qint64 peakBefore = ChildProcesses::memoryFigure(0, "VmHWM");
    qint64 workerLimit = 0;
    qint64 workerPeak = 0;
    bool pageSized = false;
    const BackgroundRun run = runInBackground(
        [&] {
            auto document = PdfDocument::open(bomb, limits);
            pageSized = document && document->pageSize(0) == QSizeF(612, 792);
            if (document)
                document->render(0, bombPage);
        },
        [&] {
            for (const pid_t worker : ChildProcesses::all()) {
                // A worker that ends between the listing and the reading reads as 0.
                workerLimit = std::max(workerLimit, ChildProcesses::addressSpaceLimit(worker));
                workerPeak = std::max(workerPeak, ChildProcesses::memoryFigure(worker, "VmPeak"));
            }
        });
    EXPECT_TRUE(pageSized);
    EXPECT_THROW(run.rethrow(), PdfWorkerFailure);
    EXPECT_GE(run.took, 1500ms);
    EXPECT_LT(run.took, 8s);
    // The main loop kept turning while the worker drew (how smoothly is the machine's load, not ours).
    EXPECT_LT(run.longestStall, run.took);
    EXPECT_EQ(workerLimit, PdfWorkerLimits::defaultMemoryBytes);
    EXPECT_GT(workerPeak, 0);
    EXPECT_LE(workerPeak, PdfWorkerLimits::defaultMemoryBytes);
    // Drawn here, the page would have taken over a gigabyte; the thread and the sanitizers' own
    // book-keeping take a little.
    EXPECT_LT(ChildProcesses::memoryFigure(0, "VmHWM") - peakBefore, 512LL * 1024 * 1024);
}

TEST_F(PdfDocumentTest, CancellingKillsTheWorkerAtOnce)
{
    CancellationToken token;
    QElapsedTimer sinceSeen;
    QElapsedTimer sinceCancel;
    const BackgroundRun run = runInBackground(
        [&] {
            auto document = PdfDocument::open(PdfFixture::jbig2Bomb(), {}, token);
            if (document)
                document->render(0, bombPage);
        },
        [&] {
            if (!sinceCancel.isValid() && busyWorker(sinceSeen) > 0) {
                token.cancel();
                sinceCancel.start();
            }
        });
    EXPECT_THROW(run.rethrow(), wick::Cancelled);
    ASSERT_TRUE(sinceCancel.isValid());
    // Well inside the worker's 10 s time limit, which is how an unheeded cancel would end.
    EXPECT_LT(sinceCancel.elapsed(), 4000);

    // A token cancelled before the start starts nothing.
    EXPECT_THROW(PdfDocument::open(PdfFixture::pages(1, {100, 100}), {}, token), wick::Cancelled);
}

TEST_F(PdfDocumentTest, AWorkerThatDiesFailsTheDocumentForGood)
{
    QElapsedTimer sinceSeen;
    bool killed = false;
    bool laterCallFailed = false;
    const BackgroundRun run = runInBackground(
        [&] {
            auto document = PdfDocument::open(PdfFixture::jbig2Bomb());
            if (!document)
                return;
            try {
                document->render(0, bombPage);
            } catch (const PdfWorkerFailure&) {
                try {
                    document->pageSize(0);
                } catch (const PdfWorkerFailure&) {
                    laterCallFailed = true;
                }
                throw;
            }
        },
        [&] {
            if (const pid_t worker = killed ? 0 : busyWorker(sinceSeen); worker > 0)
                killed = ::kill(worker, SIGKILL) == 0;
        });
    EXPECT_TRUE(killed);
    EXPECT_THROW(run.rethrow(), PdfWorkerFailure);
    EXPECT_TRUE(laterCallFailed);
    EXPECT_LT(run.took, 5s);
}

// Held below what it already uses, the worker can draw nothing: the document gives no page,
// never a refusal of the document itself.
TEST_F(PdfDocumentTest, AWorkerOutOfMemoryGivesNoPage)
{
    PdfWorkerLimits limits;
    limits.memoryBytes = 16LL * 1024 * 1024;
    bool drawn = false;
    try {
        auto document = PdfDocument::open(PdfFixture::pages(1, {960, 540}), limits);
        ASSERT_TRUE(document) << "the document was refused";
        drawn = document->pageSize(0) && document->render(0, {1920, 1080});
    } catch (const PdfWorkerFailure&) {
    }
    EXPECT_FALSE(drawn);
}

TEST_F(PdfDocumentTest, AWorkerThatCannotStartFails)
{
    PdfWorkerLimits limits;
    limits.program = "/nonexistent/lumenwick-pdf-worker";
    EXPECT_THROW(PdfDocument::open(PdfFixture::pages(1, {100, 100}), limits), PdfWorkerFailure);
    // A program that is not the worker answers nothing the client accepts.
    limits.program = "/bin/true";
    EXPECT_THROW(PdfDocument::open(PdfFixture::pages(1, {100, 100}), limits), PdfWorkerFailure);
}
