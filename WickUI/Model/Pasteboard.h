#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QClipboard;
class QMimeData;

namespace wick {

// The general clipboard as the application model uses it. X11 has no change count, so this one
// counts every change the clipboard announces, this application's own writes included: a count
// remembered after a write tells later whether anything was copied since.
//
// On X11 the count lags: the display's notice that another program took the clipboard is counted
// only on this process's next turn of the event loop, while a read of the clipboard in between
// already moves on the time Qt stamps its requests with, so that a clear decided on the count
// would take the other program's copy off. So withdraw() asks the display itself whether the
// clipboard still holds this pasteboard's write.
//
// Main thread only.
class Pasteboard : public QObject {
    Q_OBJECT
public:
    // The MIME type clipboard managers read to keep an entry out of their history.
    static inline const QString secretHintType = QStringLiteral("x-kde-passwordManagerHint");

    // The application's clipboard unless CLIPBOARD is given.
    explicit Pasteboard(QClipboard* clipboard = nullptr, QObject* parent = nullptr);

    qint64 changeCount() const { return m_changes; }

    // Replaces the clipboard with TEXT as plain text.
    void writeText(const QString& text);
    // As writeText, marked as a secret and as transient for every convention that exists.
    void writeSecret(const QString& text);
    // Takes this pasteboard's latest write off the clipboard if the clipboard still holds it;
    // whatever was copied since, here or in another program, stays.
    void withdraw();
    // The plain text on the clipboard now.
    QString text() const;

private:
    void write(QMimeData* data);

    QPointer<QClipboard> m_clipboard;
    // Qt deletes the data once the clipboard no longer holds it.
    QPointer<QMimeData> m_written;
    qint64 m_changes = 0;
};

} // namespace wick
