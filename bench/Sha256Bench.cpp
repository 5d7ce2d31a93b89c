// SHA-256 of one 256 MiB file, through Crypto::Sha256 (read in 1 MiB blocks, as movie files are
// measured) and through the sha256sum command, in the same run and on the same warm file.
// Reports both throughputs and the ratio, and checks that both digests agree.
#include "Platform/Core/Crypto.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

using namespace wick::platform;

namespace {

// Writes a pseudo-random fixture into a temporary folder, then times whole-file hashes with each
// hasher through the same run() template. run() keeps each side's fastest time and last digest in
// the file-scope globals. main prints throughput from those best times only when both benchmarks
// recorded one, and returns 1 when the digests differ.
constexpr qint64 FileBytes = 256LL * 1024 * 1024;
constexpr qint64 BlockBytes = 1024 * 1024;

QString g_path;
QString g_ourDigest;
QString g_peerDigest;
// Zero means no time was recorded yet. run treats it as unset, and main skips the report while
// either side is still zero.
double g_ourBestSeconds = 0;
double g_peerBestSeconds = 0;

void writeFixture(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(path));
        std::exit(1);
    }
    QByteArray block(BlockBytes, Qt::Uninitialized);
    // The seed must be nonzero, because a xorshift state of zero stays zero and would fill the
    // file with zeros.
    quint64 state = 0x9E3779B97F4A7C15ULL;
    // 256 MiB / 1 MiB gives exactly 256 blocks, so the file is exactly FileBytes long.
    for (qint64 written = 0; written < FileBytes; written += BlockBytes) {
        auto* words = reinterpret_cast<quint64*>(block.data());
        // Each block holds 131072 eight-byte words, and the state carries across blocks so no
        // block repeats another.
        for (qsizetype i = 0; i < BlockBytes / 8; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            words[i] = state;
        }
        file.write(block);
    }
}

QString hashWithCrypto(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    Crypto::Sha256 hasher;
    QByteArray block(BlockBytes, Qt::Uninitialized);
    for (;;) {
        // n is 0 at end of file and -1 on error, and either ends the loop. A short read passes
        // only its n bytes.
        const qint64 n = file.read(block.data(), BlockBytes);
        if (n <= 0)
            break;
        hasher.update(QByteArrayView(block.constData(), n));
    }
    return hasher.finishHex();
}

QString hashWithSha256sum(const QString& path)
{
    QProcess process;
    process.start(QStringLiteral("sha256sum"), {path});
    // waitForFinished(-1) waits without a limit. A failed start or a nonzero exit gives an empty
    // digest, which run turns into a skip.
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return {};
    // sha256sum prints the hex digest, two spaces and the path, so the text before the first space
    // is the digest.
    return QString::fromLatin1(process.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
}

template <QString (*hash)(const QString&)>
void run(benchmark::State& state, QString* digest, double* best)
{
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        *digest = hash(g_path);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        // Under UseManualTime this duration, covering only the hash call, replaces the library's
        // own timer.
        state.SetIterationTime(seconds);
        if (*best == 0 || seconds < *best)
            *best = seconds;
    }
    // Only the last iteration's digest is checked.
    if (digest->isEmpty())
        state.SkipWithError("hashing failed");
    // Five iterations × 256 MiB feed the library's bytes-per-second figure.
    state.SetBytesProcessed(state.iterations() * FileBytes);
}

void BM_CryptoSha256(benchmark::State& state)
{
    run<hashWithCrypto>(state, &g_ourDigest, &g_ourBestSeconds);
}

void BM_Sha256sum(benchmark::State& state)
{
    // Returning here leaves g_peerBestSeconds at zero, so main prints no comparison.
    if (QStandardPaths::findExecutable(QStringLiteral("sha256sum")).isEmpty()) {
        state.SkipWithError("sha256sum is not installed");
        return;
    }
    run<hashWithSha256sum>(state, &g_peerDigest, &g_peerBestSeconds);
}

BENCHMARK(BM_CryptoSha256)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    g_path = dir.filePath(QStringLiteral("sha256-bench.bin"));
    writeFixture(g_path);
    hashWithCrypto(g_path); // warm the page cache so that both sides read from memory

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (g_ourBestSeconds > 0 && g_peerBestSeconds > 0) {
        const double mib = double(FileBytes) / (1024.0 * 1024.0);
        std::printf("\nSHA-256 of %.0f MiB, best of each:\n", mib);
        std::printf("  Crypto::Sha256  %8.1f MiB/s  (%s)\n", mib / g_ourBestSeconds, qPrintable(g_ourDigest));
        std::printf("  sha256sum       %8.1f MiB/s  (%s)\n", mib / g_peerBestSeconds, qPrintable(g_peerDigest));
        // A ratio above 1 means Crypto::Sha256 was faster: 0.5 s against 0.4 s gives 1.25.
        std::printf("  ratio (sha256sum time / Crypto::Sha256 time): %.2f\n", g_peerBestSeconds / g_ourBestSeconds);
        if (g_ourDigest != g_peerDigest) {
            std::printf("  DIGESTS DIFFER\n");
            return 1;
        }
    }
    return 0;
}
