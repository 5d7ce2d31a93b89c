#pragma once

#include <QString>
#include <QByteArray>
#include <exception>

// The errors of the whole system. Each carries one complete operator sentence, which the models
// show unchanged: they catch OperatorError and display description(). No numeric codes.
// They live in namespace wick, not wick::platform, because every layer throws and catches them.
namespace wick {

class OperatorError : public std::exception {
public:
    explicit OperatorError(QString sentence);
    const QString& description() const noexcept { return m_sentence; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_sentence;
    QByteArray m_utf8;
};

// The core error: one case, "invalid", carrying its sentence. Equal when the sentences are equal.
class WickError : public OperatorError {
public:
    using OperatorError::OperatorError;
    static WickError invalid(QString sentence) { return WickError(std::move(sentence)); }
    const QString& message() const noexcept { return description(); }
    friend bool operator==(const WickError& a, const WickError& b) { return a.description() == b.description(); }
};

// The paired feed's error value: one field, its message.
class PresentationFeedError : public OperatorError {
public:
    using OperatorError::OperatorError;
    const QString& message() const noexcept { return description(); }
    friend bool operator==(const PresentationFeedError& a, const PresentationFeedError& b)
    {
        return a.description() == b.description();
    }
};

// Work that was cancelled by its owner; never shown as a failure.
class Cancelled : public OperatorError {
public:
    Cancelled();
};

// A failure of the file system that passes through unchanged:
// "The file “NAME” couldn’t be VERB: REASON." with REASON from strerror.
class FileSystemError : public OperatorError {
public:
    FileSystemError(const QString& fileName, const QString& verb, int errorNumber);
    int errorNumber() const noexcept { return m_errno; }
    // The name of the file (or folder) it failed on, without the path that leads to it.
    const QString& fileName() const noexcept { return m_fileName; }

    // The sentence for a failed system call on the file (or folder) NAME; VERB is a past
    // participle such as "opened", "read", "saved", "removed".
    static QString sentence(const QString& fileName, const QString& verb, int errorNumber);

private:
    int m_errno;
    QString m_fileName;
};

} // namespace wick
