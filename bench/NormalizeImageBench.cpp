// Normalising a 24-megapixel camera JPEG (6000 x 4000) into a bounded PNG of 4096 x 2731: the cost
// every photo import pays. The JPEG decodes at reduced DCT scale; the PNG encode dominates.
#include "WickCore/Import/Rasterizer.h"

#include "Platform/Imaging/Image.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <benchmark/benchmark.h>

namespace {

QByteArray cameraJpeg()
{
    QImage image(6000, 4000, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 6000, 4000);
    gradient.setColorAt(0, QColor(20, 60, 120));
    gradient.setColorAt(0.5, QColor(220, 180, 90));
    gradient.setColorAt(1, QColor(40, 140, 60));
    painter.fillRect(image.rect(), gradient);
    // Some detail, so the encoders do real work.
    for (int i = 0; i < 400; ++i) {
        painter.setPen(QColor::fromHsv((i * 37) % 360, 200, 220));
        painter.drawEllipse(QPoint((i * 7919) % 6000, (i * 104729) % 4000), 40 + i % 300, 30 + i % 200);
    }
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    writer.write(image);
    return bytes;
}

void NormalizeCameraJpeg(benchmark::State& state)
{
    static const QByteArray jpeg = cameraJpeg();
    for (auto _ : state) {
        const QByteArray png = wick::Rasterizer::normalizeImage(jpeg);
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["input_MB"] = double(jpeg.size()) / 1e6;
    state.counters["megapixels"] = 24;
}
BENCHMARK(NormalizeCameraJpeg)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    wick::platform::Image::setProcessAllocationLimit();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
