// Another X client of the test display's clipboard, for tests of what this application puts there.
// Both forms print "ready" once connected to the display, so that a test can time its own steps
// against them without counting in their start-up:
//   lumenwick-clipboard-peer read    on the first line (or end) of its input, prints every type the
//                                    clipboard offers, one a line, as "<type> <hexadecimal bytes>",
//                                    then ends
//   lumenwick-clipboard-peer write   owns the clipboard with each line of its input as plain text,
//                                    prints "copied" after each, and keeps serving the latest until
//                                    its input closes
#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSocketNotifier>

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

void say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

void printOffered(QClipboard* clipboard)
{
    if (const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard)) {
        for (const QString& type : data->formats())
            std::printf("%s %s\n", type.toUtf8().constData(), data->data(type).toHex().constData());
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    const bool reading = argc == 2 && std::strcmp(argv[1], "read") == 0;
    const bool writing = argc == 2 && std::strcmp(argv[1], "write") == 0;
    if (!reading && !writing) {
        std::fprintf(stderr, "usage: %s read | write\n", argv[0]);
        return 2;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char bytes[4096];
        const ssize_t got = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (got > 0)
            pending.append(bytes, got);
        if (reading && (got <= 0 || pending.contains('\n'))) {
            printOffered(clipboard);
            app.quit();
            return;
        }
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1)) {
            clipboard->setText(QString::fromUtf8(pending.left(end)), QClipboard::Clipboard);
            say("copied");
        }
        if (got <= 0)
            app.quit();
    });
    say("ready");
    return app.exec();
}
