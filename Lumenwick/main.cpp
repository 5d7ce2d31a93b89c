#include "Lumenwick/PackageUris.h"
#include "Lumenwick/SessionInstance.h"
#include "Lumenwick/TerminationSignals.h"
#include "Lumenwick/WickApp.h"
#include "Platform/Core/Crypto.h"
#include "Platform/Core/Process.h"
#include "Platform/Imaging/Image.h"
#include "Platform/Threads/WorkPool.h"
#include "WickCore/Output/LoopbackOutput.h"
#include "WickUI/Model/SessionFolder.h"
#include "WickUI/Window/Icons.h"
#include "WickUI/Window/Theme.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSessionManager>
#include <cstdio>
#include <memory>

namespace {

// What a busy machine may add to the local test output's sign-off before the exit goes on anyway.
constexpr std::chrono::milliseconds signOffMargin{500};

} // namespace

int main(int argc, char** argv)
{
    // Process-wide settings come first, before any thread decodes a picture.
    wick::platform::Image::setProcessAllocationLimit();
    wick::platform::Crypto::keepThreadStateThroughExit();
    wick::platform::Process::ignoreBrokenPipes();
    auto application = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumenwick"));
    QApplication::setOrganizationName(QStringLiteral("Lumenwick"));
    QGuiApplication::setDesktopFileName(QStringLiteral("lumenwick"));
    // Qt has taken its own options out of the command line already; the rest names packages. An
    // argument whose bytes are no text would read as a look-alike name, which may name another
    // folder: it is kept as it is and only ever refused.
    QStringList arguments;
    QList<QByteArray> unreadable;
    for (int n = 1; n < argc; ++n) {
        const QByteArray argument(argv[n]);
        if (wick::PackageUris::readableArgument(argument))
            arguments.append(QFile::decodeName(argument));
        else
            unreadable.append(argument);
    }
    // One Lumenwick per desktop session: when one runs, it gets the packages (or comes forward)
    // and this start ends before it makes a model, a window or a session folder.
    wick::SessionInstance instance;
    const QStringList unreadableUris = wick::PackageUris::fromUnreadableArguments(unreadable);
    if (instance.start(arguments, unreadableUris) == wick::SessionInstance::Role::handedOver) {
        // Whoever started this one learns what did not reach the running application.
        QStringList leftOut = wick::PackageUris::leftOut(arguments);
        for (const QByteArray& argument : wick::PackageUris::leftOutUnreadable(unreadable))
            leftOut.append(QFile::decodeName(argument));
        for (const QString& argument : leftOut)
            std::fprintf(stderr, "lumenwick: %s is not a timeline package folder; it was not handed to the running "
                                 "Lumenwick.\n",
                         qUtf8Printable(argument));
        return leftOut.isEmpty() ? 0 : 1;
    }
    // What runs of this user that were killed left in the temporary folder (their movie copies)
    // goes, in the background: never the folder of a live run, this one's included.
    wick::platform::workPool().start([] { wick::SessionFolder::removeAbandoned(QDir::tempPath()); });
    QApplication::setWindowIcon(wick::icons::applicationIcon());
    // The clean output window or a dialog left open must never end the application unasked: only
    // the quit decision does.
    QApplication::setQuitOnLastWindowClosed(false);
    wick::theme::apply(*application);

    int status = 0;
    {
        auto app = std::make_unique<wick::WickApp>();
        wick::TerminationSignals terminations;
        QObject::connect(&terminations, &wick::TerminationSignals::received, app.get(), [&app] { app->terminateNow(); });
        QObject::connect(application.get(), &QGuiApplication::commitDataRequest, app.get(),
                         [&app](QSessionManager& manager) { app->commitData(manager); });
        app->openOperatorWindow();
        app->openArguments(arguments);
        {
            QStringList names;
            for (const QString& uri : unreadableUris)
                names += wick::PackageUris::unreadableFromOutside({uri});
            app->refuseUnreadable(names);
        }
        // Requests of later starts wait in the bus until the event loop runs, after the packages
        // of this one.
        instance.setHandlers({[&app] { app->raiseOperatorWindow(); },
                              [&app](const QList<QUrl>& packages) { app->openFromOutside(packages); },
                              [&app](const QStringList& names) { app->refuseUnreadable(names); }});
        status = application->exec();
        instance.release();
        // The windows, then the model (which removes the session's media folder), then Qt.
        app.reset();
        // The local test output tells its pages "disabled" for one poll period after the model
        // let it go; the process stays for that, with no window left to hold up.
        wick::LoopbackOutput::awaitSignOffs(wick::LoopbackOutput::Timing{}.signOff + signOffMargin);
    }
    application.reset();
    return status;
}
