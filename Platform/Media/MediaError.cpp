/*
 * Builds the operator's message for each movie-layer failure. Each factory fills one fixed
 * sentence with the movie's file name through QString::arg, so the folders in its path never show.
 */
#include "Platform/Media/MediaError.h"

#include <QFileInfo>

namespace wick::platform {

namespace {
QString nameOf(const QString& path)
{
    // Falls back to the whole path when it has no file-name part (a path ending in a slash, for
    // example), so the sentence never shows empty quotes.
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? path : name;
}
} // namespace

MediaError MediaError::unreadableContainer(const QString& path)
{
    return MediaError(QStringLiteral("The movie \u201C%1\u201D couldn\u2019t be opened because it isn\u2019t a "
                                     "movie this computer can play.").arg(nameOf(path)));
}

MediaError MediaError::readFailed(const QString& path)
{
    return MediaError(QStringLiteral("The movie \u201C%1\u201D couldn\u2019t be read.").arg(nameOf(path)));
}

MediaError MediaError::unsupportedCodec(const QString& path)
{
    return MediaError(QStringLiteral("The movie \u201C%1\u201D uses a picture or sound format this computer "
                                     "can\u2019t decode.").arg(nameOf(path)));
}

MediaError MediaError::decodeFailed(const QString& path)
{
    return MediaError(QStringLiteral("The movie \u201C%1\u201D couldn\u2019t be decoded.").arg(nameOf(path)));
}

} // namespace wick::platform
