#pragma once

// What several benchmarks measure with alike: the machine's load and the cores a run may use, CPU
// time of this process or of its finished children, whole HTTP exchanges over fresh loopback
// connections, slide-like pictures written by Qt's own PNG writer, and a main that runs the
// benchmarks inside a Qt application.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <sched.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace wick::bench {

// User plus system CPU seconds of RUSAGE_SELF or RUSAGE_CHILDREN (children that were waited for).
inline double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The machine's one-minute load average, as /proc/loadavg gives it; -1 when it cannot be read.
inline double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readLine().split(' ').value(0).toDouble();
}

// How many cores this process may run on (taskset narrows it); -1 when it cannot be read.
inline int usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : -1;
}

// IMAGE through Qt's PNG writer at its defaults: how pictures arrive from outside.
// Writes BYTES under NAME in FOLDER and returns the file's path.
inline QString writeFile(const QTemporaryDir& folder, const QString& name, const QByteArray& bytes)
{
    const QString path = folder.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

inline QByteArray qtPng(const QImage& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return png;
}

// A 1920 x 1080 slide-like picture: a gradient from TINT, optionally a row of light shapes, and
// some grain, so that its PNG has a realistic size.
inline QImage gradientSlide(QColor tint, bool shapes)
{
    QImage image(1920, 1080, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 1920, 1080);
    gradient.setColorAt(0, tint);
    gradient.setColorAt(1, QColor(200, 120, 40));
    painter.fillRect(image.rect(), gradient);
    if (shapes) {
        painter.setBrush(QColor(240, 240, 240));
        for (int i = 0; i < 12; ++i)
            painter.drawRoundedRect(100 + i * 140, 300 + (i % 3) * 180, 110, 140, 12, 12);
    }
    painter.end();
    QRandomGenerator random(7);
    for (int y = 0; y < 1080; y += 2) {
        auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < 1920; x += 3)
            row[x] ^= random.generate() & 0x030303u;
    }
    return image;
}

// PAGES 4:3 pages with text, shapes and a gradient, as a typical exported talk, written to PATH
// (the importer makes 1440 x 1080 slides of them).
inline void writeTalk(const QString& path, int pages)
{
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageLayout(QPageLayout(QPageSize(QSizeF(720, 540), QPageSize::Point, {}, QPageSize::ExactMatch),
                                     QPageLayout::Portrait, QMarginsF()));
    QPainter painter(&writer);
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            writer.newPage();
        QLinearGradient gradient(0, 0, 720, 540);
        gradient.setColorAt(0, QColor::fromHsv((page * 18) % 360, 120, 90));
        gradient.setColorAt(1, QColor(20, 30, 40));
        painter.fillRect(QRectF(0, 0, 720, 540), gradient);
        painter.setPen(Qt::white);
        painter.setFont(QFont("Liberation Sans", 32));
        painter.drawText(QRectF(40, 50, 640, 80), QString("Section %1: the quarterly review").arg(page + 1));
        painter.setFont(QFont("Liberation Sans", 16));
        for (int line = 0; line < 8; ++line)
            painter.drawText(QPointF(50, 170 + line * 36), QString("• Point %1 with supporting detail and numbers %2").arg(line + 1).arg(page * 100 + line));
        painter.setBrush(QColor(200, 120, 40));
        painter.drawEllipse(QRectF(520, 330, 160, 160));
    }
}

// One whole HTTP exchange on a fresh connection to 127.0.0.1:PORT: the bytes answered until the
// server closed, or -1 when the connection or the request failed. The answer goes to REPLY when
// given.
inline qint64 httpExchange(quint16 port, const QByteArray& request, QByteArray* reply = nullptr)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    qint64 total = -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
        && ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
        total = 0;
        static thread_local char buffer[1 << 20];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
            total += n;
            if (reply)
                reply->append(buffer, n);
        }
        if (n < 0)
            total = -1;
    }
    ::close(fd);
    return total;
}

// Runs the registered benchmarks inside an APPLICATION (QApplication, QGuiApplication, ...), on
// the offscreen platform unless QT_QPA_PLATFORM names another.
template <typename Application>
int runInApplication(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Application application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Runs this program again under `taskset -c CORES` with its own arguments less SKIP, with
// VARIABLE set in its environment (so that the run knows it is the pinned one), waits for it and
// returns its exit status.
inline int runSelfPinned(int argc, char** argv, const char* cores, const char* skip, const char* variable)
{
    std::vector<char*> arguments{const_cast<char*>("taskset"), const_cast<char*>("-c"), const_cast<char*>(cores)};
    std::string self(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    self.resize(length > 0 ? size_t(length) : 0);
    arguments.push_back(self.data());
    for (int n = 1; n < argc; ++n) {
        if (std::strcmp(argv[n], skip) != 0)
            arguments.push_back(argv[n]);
    }
    arguments.push_back(nullptr);
    setenv(variable, "1", 1);
    int status = 1;
    const pid_t child = fork();
    if (child == 0) {
        execvp("taskset", arguments.data());
        _exit(127);
    }
    if (child > 0)
        waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace wick::bench
