#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QClipboard;

namespace wick {

// The general clipboard as the application model uses it. X11 has no change count, so this one
// counts every change the clipboard announces, this application's own writes included: a count
// remembered after a write tells later whether anything was copied since.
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
    void clear();
    // The plain text on the clipboard now.
    QString text() const;

private:
    QPointer<QClipboard> m_clipboard;
    qint64 m_changes = 0;
};

} // namespace wick
