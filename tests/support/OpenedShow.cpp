/*
 * Builds timelines whose slides carry real PNG pictures and loads them onto a test model by
 * opening a saved package, so the views that draw the timeline get real content.
 */
#include "support/OpenedShow.h"

#include "Platform/Core/Uuid.h"
#include "WickCore/Package/TimelinePackage.h"
#include "support/ImageFixture.h"
#include "support/ModelRig.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

namespace wick::test {

Slide pictureSlide(const QString& title, QColor color, int width, int height)
{
    Slide slide;
    slide.id = platform::Uuid::random();
    slide.title = title;
    // Both halves get the same colour, so the picture is flat.
    slide.png = ImageFixture::encoded(ImageFixture::split(width, height, color, color), "png");
    slide.width = width;
    slide.height = height;
    return slide;
}

TimelineSection pictureDeck(const QString& title, int count, bool collapsed)
{
    QList<TimelineItem> items;
    for (int n = 1; n <= count; ++n) {
        items.append(TimelineItem(pictureSlide(title + u' ' + QString::number(n)), TimelineItem::Kind::slide,
                                  title + QStringLiteral(".pdf"), TimelineAdvance::manual(), VideoEnding::hold));
    }
    return TimelineSection(platform::Uuid::random(), title, QStringLiteral("PDF"), items, collapsed);
}

void openShow(ModelRig& rig, const TimelineDocument& document)
{
    // The count is shared by every call in the process, so each call writes a new package name.
    static int packages = 0;
    const QString target = rig.folder.filePath(QStringLiteral("show-%1.stagelarkshow").arg(++packages));
    TimelinePackage::save(document, rig.media, target);
    rig->open(target);
    // Allows up to 60 seconds for working() to clear; any error the model then reports fails the
    // test.
    ASSERT_TRUE(waitUntil([&] { return !rig->working(); }, std::chrono::seconds(60)));
    ASSERT_FALSE(rig->error().has_value()) << rig->error()->toStdString();
}

} // namespace wick::test
