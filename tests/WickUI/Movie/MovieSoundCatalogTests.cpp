#include "WickUI/Movie/MovieSoundCatalog.h"

#include "support/WaitUntil.h"

#include <QHash>
#include <gtest/gtest.h>

#include <optional>

using namespace wick;
using namespace wick::test;

// A window shows what it asks for, and asks again on learned(), as the inspector does: the
// answer it shows last is the one it keeps. The pool often finishes an instant measure before
// the catalog's coroutine first waits for it; the answer must reach the window all the same, and
// never while its first question is still being answered.
TEST(MovieSoundCatalog, EveryAnswerReachesAWindowThatAsksAgainWhenItIsLearned)
{
    MovieSoundCatalog catalog;
    catalog.setProbe([](const QString& path) {
        platform::MovieAsset asset;
        asset.path = path;
        asset.hasVideo = true;
        asset.audioTrackCount = path.endsWith(QLatin1String("loud.mp4")) ? 1 : 0;
        return asset;
    });
    QHash<QString, std::optional<bool>> shown;
    bool asking = false;
    int learnedWhileAsking = 0;
    auto show = [&](const QString& path) {
        asking = true;
        const std::optional<bool> answer = catalog.silent(path);
        asking = false;
        shown[path] = answer;
    };
    QObject::connect(&catalog, &MovieSoundCatalog::learned, [&](const QString& path) {
        if (asking)
            ++learnedWhileAsking;
        show(path);
    });

    // Many files, so that some of their measures finish before their coroutines wait.
    constexpr int kFiles = 400;
    auto pathOf = [](int n) { return QStringLiteral("/show/%1-%2.mp4").arg(n).arg(n % 2 ? "loud" : "silent"); };
    for (int n = 0; n < kFiles; ++n)
        show(pathOf(n));
    EXPECT_TRUE(waitUntil(
        [&] {
            for (int n = 0; n < kFiles; ++n) {
                if (!shown.value(pathOf(n)).has_value())
                    return false;
            }
            return true;
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(learnedWhileAsking, 0);
    for (int n = 0; n < kFiles; ++n)
        EXPECT_EQ(shown.value(pathOf(n)), std::optional<bool>(n % 2 == 0)) << pathOf(n).toStdString();
}
