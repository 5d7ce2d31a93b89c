#include "Platform/Core/ReferenceDate.h"

#include <QTimeZone>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace wick::platform;

TEST(ReferenceDate, CountsSecondsFromTheFirstOf2001)
{
    struct Case {
        const char* isoDate;
        double seconds;
    };
    const Case cases[] = {
        {"2001-01-01T00:00:00Z", 0},
        {"1970-01-01T00:00:00Z", -978307200},
        {"2001-01-01T00:00:01.500Z", 1.5},
        {"2024-02-29T12:00:00Z", 730900800},
        {"2001-01-01T01:00:00+01:00", 0}, // the same instant in another zone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.isoDate);
        const QDateTime date = QDateTime::fromString(QString::fromLatin1(c.isoDate), Qt::ISODateWithMs);
        ASSERT_TRUE(date.isValid());
        EXPECT_EQ(ReferenceDate::fromDateTime(date), c.seconds);
        EXPECT_EQ(ReferenceDate::toDateTime(c.seconds), date);
        EXPECT_EQ(ReferenceDate::toDateTime(c.seconds).offsetFromUtc(), 0);
    }
}

TEST(ReferenceDate, NowAndUnrepresentableValues)
{
    const double before = ReferenceDate::fromDateTime(QDateTime::currentDateTimeUtc());
    const double now = ReferenceDate::now();
    EXPECT_GE(now, before);
    EXPECT_LT(now - before, 5);
    for (const double bad : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                             1e300, -1e300}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ReferenceDate::toDateTime(bad).isValid());
    }
}
