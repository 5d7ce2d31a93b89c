#include "Lumenwick/TerminationSignals.h"
#include "Lumenwick/WickApp.h"
#include "Platform/Imaging/Image.h"
#include "WickUI/Window/Icons.h"
#include "WickUI/Window/Theme.h"

#include <QApplication>
#include <QGuiApplication>
#include <QSessionManager>
#include <memory>

int main(int argc, char** argv)
{
    // Process-wide settings come first, before any thread decodes a picture.
    wick::platform::Image::setProcessAllocationLimit();
    auto application = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumenwick"));
    QApplication::setOrganizationName(QStringLiteral("Lumenwick"));
    QGuiApplication::setDesktopFileName(QStringLiteral("lumenwick"));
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
        // Everything else on the command line names timeline packages to open; Qt has taken its
        // own options out already.
        app->openArguments(QCoreApplication::arguments().mid(1));
        status = application->exec();
        // The windows, then the model (which removes the session's media folder), then Qt.
        app.reset();
    }
    application.reset();
    return status;
}
