#include "Platform/Core/ReferenceDate.h"

#include <QTimeZone>

#include <cmath>

namespace wick::platform::ReferenceDate {

namespace {

// About 290,000 years either way: far inside what QDateTime holds, far beyond any real date.
constexpr double LimitSeconds = 9.0e12;

} // namespace

double now()
{
    return fromDateTime(QDateTime::currentDateTimeUtc());
}

double fromDateTime(const QDateTime& dateTime)
{
    return double(dateTime.toMSecsSinceEpoch() - UnixEpochOffsetSeconds * 1000) / 1000.0;
}

QDateTime toDateTime(double secondsSinceReferenceDate)
{
    if (!std::isfinite(secondsSinceReferenceDate) || std::fabs(secondsSinceReferenceDate) > LimitSeconds)
        return {};
    const auto msecs = qint64(std::llround(secondsSinceReferenceDate * 1000.0)) + UnixEpochOffsetSeconds * 1000;
    return QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone::utc());
}

} // namespace wick::platform::ReferenceDate
