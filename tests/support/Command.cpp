#include "support/Command.h"

#include <QProcess>
#include <gtest/gtest.h>

CommandResult runCommand(const QString& program, const QStringList& arguments,
                         const QString& workingDirectory, const QByteArray& input)
{
    QProcess process;
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    CommandResult result;
    if (!process.waitForStarted(30'000))
        return result;
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(120'000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    return result;
}

QByteArray runTool(const QString& program, const QStringList& arguments,
                   const QString& workingDirectory, const QByteArray& input)
{
    const CommandResult result = runCommand(program, arguments, workingDirectory, input);
    if (result.exitCode != 0)
        ADD_FAILURE() << program.toStdString() << " " << arguments.join(u' ').toStdString()
                      << " failed (" << result.exitCode << "): " << result.standardError.toStdString();
    return result.standardOutput;
}
