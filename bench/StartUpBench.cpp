// Start-up of the program `make run` builds: from starting the process to the operator window's
// first paint on an X server and a session bus of the benchmark's own (so that a Lumenwick the
// developer runs does not take the start over, and the program's claim on the bus is counted),
// and the program's resident memory once it idles with the demonstration timeline. Goals: at
// most 1.0 s to the first paint and at most 150 MB resident.
#include "support/PrivateDisplay.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace {

const QByteArray kTitle = "Stagelark Native Output Development";

// The operator window's header is painted in white at 2.5 % over the window's ground; before the
// first paint the window shows the server's black.
bool painted(xcb_connection_t* c, xcb_window_t window)
{
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 4, 4, 1, 1, ~0u), nullptr);
    if (!image)
        return false;
    const uint8_t* pixel = xcb_get_image_data(image);
    const bool result = xcb_get_image_data_length(image) >= 3 && (pixel[0] | pixel[1] | pixel[2]) != 0;
    free(image);
    return result;
}

std::optional<xcb_window_t> operatorWindow(xcb_connection_t* c, xcb_window_t root, xcb_atom_t name, xcb_atom_t utf8)
{
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree)
        return std::nullopt;
    std::optional<xcb_window_t> found;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
        xcb_get_property_reply_t* property =
            xcb_get_property_reply(c, xcb_get_property(c, 0, children[i], name, utf8, 0, 256), nullptr);
        if (property) {
            const QByteArray title(static_cast<const char*>(xcb_get_property_value(property)),
                                   xcb_get_property_value_length(property));
            if (title.startsWith(kTitle))
                found = children[i];
            free(property);
        }
    }
    free(tree);
    return found;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, strlen(name), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : XCB_ATOM_NONE;
    free(reply);
    return result;
}

// A session bus for the program alone, ended with the benchmark.
class PrivateBus {
public:
    PrivateBus()
    {
        m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                       QStringLiteral("--print-address")});
        if (m_daemon.waitForStarted(10'000) && m_daemon.waitForReadyRead(10'000))
            m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5'000))
            m_daemon.kill();
    }
    const QString& address() const { return m_address; }

private:
    QProcess m_daemon;
    QString m_address;
};

double residentMegabytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

void StartUp(benchmark::State& state)
{
    wick::test::PrivateDisplay display({});
    const PrivateBus bus;
    if (bus.address().isEmpty()) {
        state.SkipWithError("dbus-daemon gave no session bus");
        return;
    }
    xcb_connection_t* c = xcb_connect(display.name().toLocal8Bit().constData(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t name = atom(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    double resident = 0;
    double slowest = 0;
    for (auto _ : state) {
        QTemporaryDir temporary;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display.name());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("TMPDIR"), temporary.path());
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        QProcess program;
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer clock;
        clock.start();
        program.start(QStringLiteral(LUMENWICK_BINARY), {});
        bool shown = false;
        while (clock.elapsed() < 30'000 && program.state() != QProcess::NotRunning) {
            if (const auto window = operatorWindow(c, root, name, utf8); window && painted(c, *window)) {
                shown = true;
                break;
            }
            QThread::usleep(500);
        }
        const double seconds = clock.nsecsElapsed() / 1e9;
        if (!shown) {
            state.SkipWithError("the operator window was not painted within 30 s");
            break;
        }
        state.SetIterationTime(seconds);
        slowest = std::max(slowest, seconds);
        // Idle: the window drawn, nothing asked of the program.
        QThread::sleep(2);
        resident = std::max(resident, residentMegabytes(program.processId()));
        program.terminate();
        program.waitForFinished(10'000);
    }
    xcb_disconnect(c);
    state.counters["slowest_s"] = slowest;
    state.counters["resident_MB"] = resident;
    state.counters["goal_first_paint_s"] = 1.0;
    state.counters["goal_resident_MB"] = 150;
}
BENCHMARK(StartUp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
