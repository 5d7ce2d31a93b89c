#include "Platform/Core/OperatorError.h"

#include <cstring>
#include <QFileInfo>

namespace wick {

OperatorError::OperatorError(QString sentence)
    : m_sentence(std::move(sentence)), m_utf8(m_sentence.toUtf8())
{
}

Cancelled::Cancelled() : OperatorError(QStringLiteral("The operation was cancelled.")) {}

FileSystemError::FileSystemError(const QString& fileName, const QString& verb, int errorNumber)
    : OperatorError(sentence(fileName, verb, errorNumber))
    , m_errno(errorNumber)
    , m_fileName(QFileInfo(fileName).fileName().isEmpty() ? fileName : QFileInfo(fileName).fileName())
{
}

QString FileSystemError::sentence(const QString& fileName, const QString& verb, int errorNumber)
{
    // The operator sees the file's own name, not the path that leads to it.
    const QString name = QFileInfo(fileName).fileName().isEmpty() ? fileName : QFileInfo(fileName).fileName();
    char buffer[256];
    // GNU strerror_r returns the message, which may or may not live in the buffer.
    const char* reason = strerror_r(errorNumber, buffer, sizeof buffer);
    return QStringLiteral("The file \u201C%1\u201D couldn\u2019t be %2: %3.")
        .arg(name, verb, QString::fromLocal8Bit(reason));
}

} // namespace wick
