// Preparing a 50-page Google deck from the local stand-in provider over real HTTPS: metadata,
// 50 thumbnail descriptions, 50 page pictures, normalisation and hashing, the second metadata
// fetch. The peer is the curl command fetching the same 50 pictures from the same stand-in in the
// same run; the goal is at most 1.3 x (curl's time + our normalisation of the same pictures).
// The stand-in answers one request per connection, so curl, like us, opens a fresh connection
// and makes a TLS handshake for every picture. Our transport keeps no TLS session from one
// request to the next either, so the peer of the ratio is curl told not to resume sessions
// (--no-sessionid); curl resuming them is measured beside it.
#include "Platform/Core/OperatorError.h"
#include "WickCore/Google/GoogleSlidesAPI.h"
#include "WickCore/Import/Rasterizer.h"
#include "support/GoogleProviderStandIn.h"

#include "BenchSupport.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

using namespace wick;

namespace {

constexpr int pageCount = 50;
// Fifty pages must stay within the snapshot's 32,000,000-pixel budget: 1024 x 576 each comes to
// 29.5 million.
constexpr int pageWidth = 1024;
constexpr int pageHeight = 576;
const QString deckID = "1BenchDeck_0123456789";

QByteArray pagePicture(int n)
{
    QImage image(pageWidth, pageHeight, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, pageWidth, pageHeight);
    gradient.setColorAt(0, QColor::fromHsv((n * 23) % 360, 160, 200));
    gradient.setColorAt(1, QColor::fromHsv((n * 23 + 120) % 360, 200, 90));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::white);
    painter.setFont(QFont(QStringLiteral("Liberation Sans"), 40));
    painter.drawText(QRect(64, 64, 900, 200), Qt::AlignLeft, QStringLiteral("Slide %1: quarterly figures").arg(n));
    for (int i = 0; i < 60; ++i)
        painter.drawRect((i * 7919 + n * 31) % 960, 288 + (i * 104729) % 256, 38, 13 + i % 19);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.write(image);
    return bytes;
}

struct Fixture {
    test::TestCertificateAuthority authority;
    test::GoogleProviderStandIn provider{authority};
    QList<QByteArray> pictures;

    Fixture()
    {
        QByteArray slides;
        for (int n = 1; n <= pageCount; ++n) {
            const QByteArray id = "s" + QByteArray::number(n);
            const QByteArray path = "/page/" + QByteArray::number(n);
            slides += (n > 1 ? "," : "") + (R"({"objectId":")" + id + R"("})");
            provider.deck.thumbnails[QString::fromLatin1(id)] = R"({"contentUrl":")"
                + test::GoogleProviderStandIn::contentURL(path) + R"(","width":)" + QByteArray::number(pageWidth) + R"(,"height":)" + QByteArray::number(pageHeight) + "}";
            pictures.append(pagePicture(n));
            provider.deck.pictures[path] = pictures.last();
        }
        const QByteArray metadata = R"({"presentationId":")" + deckID.toUtf8()
            + R"(","title":"Benchmark deck","revisionId":"rev","slides":[)" + slides + "]}";
        provider.deck.metadata = [metadata](int) { return metadata; };
    }
};

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

QCoro::Task<void> prepareInto(GoogleSlidesAPI api, std::shared_ptr<std::optional<PreparedGoogleSnapshot>> out,
                              std::shared_ptr<QString> failure)
{
    try {
        auto preparing = api.prepare(*GoogleDeckID::fromRawValue(deckID), QStringLiteral("token"), QStringLiteral("subject"));
        *out = co_await std::move(preparing);
    } catch (const OperatorError& error) {
        *failure = error.description();
    }
}

double prepareSeconds()
{
    Fixture& f = fixture();
    GoogleSlidesAPI::Options options;
    options.endpoints = f.provider.endpoints();
    GoogleSlidesAPI api(std::make_shared<GoogleHTTP>(f.provider.transportConfig()), options);
    auto out = std::make_shared<std::optional<PreparedGoogleSnapshot>>();
    auto failure = std::make_shared<QString>();
    QElapsedTimer timer;
    timer.start();
    QCoro::Task<void> task = prepareInto(api, out, failure);
    while (!*out && failure->isEmpty())
        // Blocks until something happens (with a time given, processEvents would never wait).
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (!failure->isEmpty())
        qFatal("preparation failed: %s", qPrintable(*failure));
    return seconds;
}

double curlSeconds(bool resumeSessions)
{
    Fixture& f = fixture();
    const auto config = f.provider.transportConfig();
    QStringList arguments{"--silent", "--fail", "--cacert", config.extraCertificateAuthorities, "--connect-to",
                          QString::fromLatin1(config.connectTo.first())};
    if (!resumeSessions)
        arguments << "--no-sessionid";
    for (int n = 1; n <= pageCount; ++n) {
        arguments << QString::fromLatin1(test::GoogleProviderStandIn::contentURL("/page/" + QByteArray::number(n)))
                  << "--output" << "/dev/null";
    }
    QProcess curl;
    QElapsedTimer timer;
    timer.start();
    curl.start(QStringLiteral("curl"), arguments);
    curl.waitForFinished(120000);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (curl.exitCode() != 0)
        qFatal("curl failed: %s", curl.readAllStandardError().constData());
    return seconds;
}

double normaliseSeconds()
{
    QElapsedTimer timer;
    timer.start();
    for (const QByteArray& picture : fixture().pictures)
        benchmark::DoNotOptimize(Rasterizer::normalizeImage(picture).size());
    return timer.nsecsElapsed() / 1e9;
}

void PrepareFiftyPageDeck(benchmark::State& state)
{
    double ours = 0;
    double curl = 0;
    double resumingCurl = 0;
    double normalise = 0;
    int runs = 0;
    for (auto _ : state) {
        ours += prepareSeconds();
        state.PauseTiming();
        curl += curlSeconds(false);
        resumingCurl += curlSeconds(true);
        normalise += normaliseSeconds();
        state.ResumeTiming();
        ++runs;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["ms_per_page"] = ours / runs / pageCount * 1000;
    state.counters["curl_s"] = curl / runs;
    state.counters["normalise_s"] = normalise / runs;
    state.counters["resuming_curl_s"] = resumingCurl / runs;
    state.counters["ratio_to_curl_plus_normalise"] = ours / (curl + normalise);
    state.counters["ratio_to_resuming_curl_plus_normalise"] = ours / (resumingCurl + normalise);
    state.counters["peak_rss_MB"] = double(usage.ru_maxrss) / 1024;
}
BENCHMARK(PrepareFiftyPageDeck)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return wick::bench::runInApplication<QGuiApplication>(argc, argv);
}
