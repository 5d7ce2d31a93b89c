// Another X client of the test display's clipboard, for tests of what this application puts there.
//   lumenwick-clipboard-peer read         prints every type the clipboard offers, one a line, as
//                                         "<type> <hexadecimal bytes>", then ends
//   lumenwick-clipboard-peer write TEXT   owns the clipboard with TEXT as plain text, prints
//                                         "copied", and keeps serving it until its input closes
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSocketNotifier>

#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (argc == 2 && std::strcmp(argv[1], "read") == 0) {
        const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
        if (data) {
            for (const QString& type : data->formats())
                std::printf("%s %s\n", type.toUtf8().constData(), data->data(type).toHex().constData());
        }
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "write") == 0) {
        clipboard->setText(QString::fromUtf8(argv[2]), QClipboard::Clipboard);
        std::printf("copied\n");
        std::fflush(stdout);
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
            char byte;
            if (::read(STDIN_FILENO, &byte, 1) <= 0)
                app.quit();
        });
        return app.exec();
    }
    std::fprintf(stderr, "usage: %s read | write TEXT\n", argv[0]);
    return 2;
}
