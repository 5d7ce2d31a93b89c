/*
 * Wraps a QClipboard: it counts the changes announced for the general clipboard mode and remembers
 * the last QMimeData it wrote, so that withdraw can compare that data with what the clipboard
 * holds. Each write builds a fresh QMimeData and hands it to the clipboard.
 */
#include "WickUI/Model/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace wick {

Pasteboard::Pasteboard(QClipboard* clipboard, QObject* parent)
    : QObject(parent), m_clipboard(clipboard ? clipboard : QGuiApplication::clipboard())
{
    if (m_clipboard) {
        // Only the general mode is counted; changes to the selection and the find buffer are
        // ignored.
        connect(m_clipboard, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard)
                ++m_changes;
        });
    }
}

void Pasteboard::write(QMimeData* data)
{
    m_clipboard->clear();
    m_clipboard->setMimeData(data);
    // m_written is only compared in withdraw; it reads null once Qt deletes the data.
    m_written = data;
}

void Pasteboard::writeText(const QString& text)
{
    if (!m_clipboard)
        return;
    auto* data = new QMimeData;
    data->setText(text);
    write(data);
}

void Pasteboard::writeSecret(const QString& text)
{
    if (!m_clipboard)
        return;
    auto* data = new QMimeData;
    data->setText(text);
    // The secret is marked three ways: the KDE hint set to "secret", plus two empty nspasteboard
    // types.
    data->setData(secretHintType, QByteArrayLiteral("secret"));
    data->setData(QStringLiteral("org.nspasteboard.ConcealedType"), QByteArray());
    data->setData(QStringLiteral("org.nspasteboard.TransientType"), QByteArray());
    write(data);
}

void Pasteboard::withdraw()
{
    // On X11 mimeData() asks the display who owns the clipboard, and gives back the data this
    // process set only while this process owns it.
    if (m_clipboard && m_written && m_clipboard->mimeData(QClipboard::Clipboard) == m_written.data())
        m_clipboard->clear();
    // The record is dropped even when the clipboard was left alone, so a second withdraw does
    // nothing.
    m_written.clear();
}

QString Pasteboard::text() const
{
    return m_clipboard ? m_clipboard->text() : QString();
}

} // namespace wick
