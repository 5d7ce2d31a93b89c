#include "WickUI/Model/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace wick {

Pasteboard::Pasteboard(QClipboard* clipboard, QObject* parent)
    : QObject(parent), m_clipboard(clipboard ? clipboard : QGuiApplication::clipboard())
{
    if (m_clipboard) {
        connect(m_clipboard, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard)
                ++m_changes;
        });
    }
}

void Pasteboard::writeText(const QString& text)
{
    if (!m_clipboard)
        return;
    m_clipboard->clear();
    m_clipboard->setText(text);
}

void Pasteboard::writeSecret(const QString& text)
{
    if (!m_clipboard)
        return;
    auto* data = new QMimeData;
    data->setText(text);
    data->setData(secretHintType, QByteArrayLiteral("secret"));
    data->setData(QStringLiteral("org.nspasteboard.ConcealedType"), QByteArray());
    data->setData(QStringLiteral("org.nspasteboard.TransientType"), QByteArray());
    m_clipboard->clear();
    m_clipboard->setMimeData(data);
}

void Pasteboard::clear()
{
    if (m_clipboard)
        m_clipboard->clear();
}

QString Pasteboard::text() const
{
    return m_clipboard ? m_clipboard->text() : QString();
}

} // namespace wick
