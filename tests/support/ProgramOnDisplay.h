#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <string>

namespace wick::test {

class PrivateDisplay;

// The real application program on a test's X display, driven from outside as an operator would:
// windows found by title and handled with xdotool, keys, screenshots, and the session media
// folders it leaves in a temporary folder of its own. Killed when destroyed.
class ProgramOnDisplay {
public:
    ProgramOnDisplay(const PrivateDisplay& display, QString program);
    ~ProgramOnDisplay();
    ProgramOnDisplay(const ProgramOnDisplay&) = delete;
    ProgramOnDisplay& operator=(const ProgramOnDisplay&) = delete;

    // Before start: what the program writes on its standard error is kept for errorOutput()
    // instead of going to the test's own.
    void keepErrorOutput() { m_keepErrors = true; }
    // What it wrote on its standard error so far (kept ones only).
    QString errorOutput();
    // Starts the program with ARGUMENTS; ENVIRONMENT adds to (or replaces in) the test's own.
    // Returns whether it started.
    bool start(const QStringList& arguments = {}, const QProcessEnvironment& environment = {});

    QString xdotool(const QStringList& arguments) const;
    // The window whose title is exactly TITLE, once it is mapped; empty when none came while the
    // program ran.
    QString waitForWindow(const QString& title, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    QSize size(const QString& window) const;
    void keys(const QString& window, const QStringList& keys) const;
    void type(const QString& text) const;
    // The whole display, kept under the build's artifacts folder as NAME.
    void screenshot(const QString& name, const QString& artifactsFolder) const;

    // Waits for the program to end; its exit code, or -1 when it did not end or crashed.
    int finished(int milliseconds = 30000);
    bool running() const { return m_process.state() == QProcess::Running; }
    void terminate() { m_process.terminate(); }
    qint64 pid() const { return m_process.processId(); }

    // The session media folders the program left in its temporary folder, as one string.
    std::string leftMedia() const;

private:
    const PrivateDisplay& m_display;
    QString m_program;
    QTemporaryDir m_temporary;
    QProcess m_process;
    bool m_keepErrors = false;
};

} // namespace wick::test
