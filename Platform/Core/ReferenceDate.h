#pragma once

#include <QDateTime>

// Dates in records and files are seconds since 1 January 2001, 00:00:00 UTC, as a double.
namespace wick::platform::ReferenceDate {

// Seconds from the Unix epoch to the reference date.
inline constexpr qint64 UnixEpochOffsetSeconds = 978307200;

double now();
double fromDateTime(const QDateTime& dateTime);
// An invalid QDateTime for a non-finite value or one beyond what QDateTime can hold.
QDateTime toDateTime(double secondsSinceReferenceDate);

} // namespace wick::platform::ReferenceDate
