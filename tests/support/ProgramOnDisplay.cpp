/*
 * Runs a program as a child QProcess on a PrivateDisplay and drives it from outside with xdotool
 * and import, all pointed at that display through DISPLAY. The program gets its own temporary
 * folder as TMPDIR, which leftMedia() later searches for entries named Media. start() must come
 * first: waitForWindow() stops polling once the process is no longer running. The display is held
 * by reference, so it must outlive this object.
 */
#include "support/ProgramOnDisplay.h"

#include "support/PrivateDisplay.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

namespace wick::test {

ProgramOnDisplay::ProgramOnDisplay(const PrivateDisplay& display, QString program)
    : m_display(display)
    , m_program(std::move(program))
{
}

ProgramOnDisplay::~ProgramOnDisplay()
{
    // Kills a program still running at destruction and waits up to 5 s for it to end.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool ProgramOnDisplay::start(const QStringList& arguments, const QProcessEnvironment& extra)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display.name());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("TMPDIR"), m_temporary.path());
    // A leak sanitizer setting from the caller's environment is kept; only when it is absent is
    // the project's suppression file used.
    if (!environment.contains(QStringLiteral("LSAN_OPTIONS")))
        environment.insert(QStringLiteral("LSAN_OPTIONS"),
                           QStringLiteral("suppressions=" WICK_SOURCE_DIR "/sanitizers/lsan.supp:print_suppressions=0"));
    // Inserted last, so EXTRA overrides DISPLAY, TMPDIR and the rest.
    environment.insert(extra);
    m_process.setProcessEnvironment(environment);
    // With m_keepErrors, standard error is kept for errorOutput(); otherwise it goes to this
    // process's own.
    m_process.setProcessChannelMode(m_keepErrors ? QProcess::SeparateChannels : QProcess::ForwardedErrorChannel);
    m_process.setProgram(m_program);
    m_process.setArguments(arguments);
    m_process.start();
    return m_process.waitForStarted(10000);
}

QString ProgramOnDisplay::xdotool(const QStringList& arguments) const
{
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display.name());
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral("xdotool"), arguments);
    // The output is read whatever happened, so a failed or timed-out run gives whatever was
    // printed, often an empty string.
    tool.waitForFinished(10000);
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

QString ProgramOnDisplay::waitForWindow(const QString& title, std::chrono::milliseconds timeout) const
{
    QElapsedTimer clock;
    clock.start();
    // Polls every 50 ms and returns an empty string on timeout or once the program is no longer
    // running.
    while (clock.elapsed() < timeout.count() && m_process.state() == QProcess::Running) {
        const QString found =
            xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                     QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$')});
        if (!found.isEmpty())
            return found.split(QLatin1Char('\n')).first();
        QThread::msleep(50);
    }
    return {};
}

QSize ProgramOnDisplay::size(const QString& window) const
{
    QSize result;
    // The --shell output has lines such as WIDTH=800 and HEIGHT=600; mid() skips the 6 or 7
    // characters of the prefix, and a missing line leaves that side at QSize's invalid -1.
    for (const QString& line : xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window})
                                   .split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("WIDTH=")))
            result.setWidth(line.mid(6).toInt());
        if (line.startsWith(QLatin1String("HEIGHT=")))
            result.setHeight(line.mid(7).toInt());
    }
    return result;
}

void ProgramOnDisplay::keys(const QString& window, const QStringList& keys) const
{
    // --sync waits until the window is active before the keys, and --clearmodifiers keeps held
    // modifiers from changing them.
    xdotool(QStringList{QStringLiteral("windowactivate"), QStringLiteral("--sync"), window, QStringLiteral("key"),
                        QStringLiteral("--clearmodifiers")}
            + keys);
}

void ProgramOnDisplay::type(const QString& text) const
{
    // Types into whatever window has the focus, with 30 ms between keys.
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
}

void ProgramOnDisplay::screenshot(const QString& name, const QString& artifactsFolder) const
{
    QDir().mkpath(artifactsFolder);
    QProcess::execute(QStringLiteral("import"), {QStringLiteral("-display"), m_display.name(), QStringLiteral("-window"),
                                                 QStringLiteral("root"), QDir(artifactsFolder).filePath(name)});
}

QString ProgramOnDisplay::errorOutput()
{
    return QString::fromUtf8(m_process.readAllStandardError());
}

int ProgramOnDisplay::finished(int milliseconds)
{
    // Gives -1 on a timeout or a crash; a program that has already ended returns its code at once.
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(milliseconds))
        return -1;
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

std::string ProgramOnDisplay::leftMedia() const
{
    QStringList found;
    // Hidden entries and subfolders are searched too; the paths, relative to the temporary folder,
    // are joined with spaces, giving an empty string when none is found.
    QDirIterator it(m_temporary.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).fileName() == QLatin1String("Media"))
            found.append(QDir(m_temporary.path()).relativeFilePath(path));
    }
    return found.join(QLatin1Char(' ')).toStdString();
}

} // namespace wick::test
