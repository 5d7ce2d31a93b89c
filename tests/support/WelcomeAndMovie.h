#pragma once

#include "WickUI/Model/WickModel.h"

#include "support/ModelRig.h"
#include "support/MovieFixture.h"

#include <gtest/gtest.h>

namespace wick::test {

// The application's welcome deck and, after it, one imported ten-second movie of 640x360: the
// show a window test puts a movie on air from.
struct WelcomeAndMovie {
    WelcomeAndMovie()
    {
        rig.import({movies.pattern(QStringLiteral("ten seconds.mp4"), 640, 360, 10.0, true)});
        EXPECT_EQ(rig->show().document().items().size(), 3);
        movie = rig->show().document().items().last();
        EXPECT_EQ(movie.kind, TimelineItem::Kind::video);
    }

    MovieFixture movies;
    ModelRig rig{true};
    TimelineItem movie;
};

} // namespace wick::test
