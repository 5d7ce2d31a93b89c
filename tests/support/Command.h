#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Runs a real tool (zip, python3, heif-enc, qpdf, ffmpeg ...) that makes a test fixture.
struct CommandResult {
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;
};

// Runs PROGRAM with ARGUMENTS in WORKINGDIRECTORY (the current one when empty), feeding INPUT on
// standard input; waits at most two minutes.
CommandResult runCommand(const QString& program, const QStringList& arguments,
                         const QString& workingDirectory = {}, const QByteArray& input = {});

// As runCommand, but a non-zero exit or a failed start fails the calling test (ADD_FAILURE with
// the tool's error output) and returns the standard output.
QByteArray runTool(const QString& program, const QStringList& arguments,
                   const QString& workingDirectory = {}, const QByteArray& input = {});
