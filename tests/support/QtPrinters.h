#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>
#include <ostream>

// Readable failure messages for Qt values in GoogleTest (found by argument-dependent lookup, so
// these live in Qt's own namespace, the global one).
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QByteArray& bytes, std::ostream* out)
{
    constexpr qsizetype shown = 200;
    *out << '"' << QByteArray(bytes.left(shown)).toPercentEncoding(" /:;=?&'\"{}()<>,.-_!*").toStdString()
         << (bytes.size() > shown ? "\"..." : "\"") << " (" << bytes.size() << " bytes)";
}

inline void PrintTo(const QSize& size, std::ostream* out)
{
    *out << size.width() << "x" << size.height();
}
