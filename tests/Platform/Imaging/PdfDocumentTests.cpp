#include "Platform/Imaging/PdfDocument.h"

#include "support/ImageFixture.h"
#include "support/PdfFixture.h"

#include <gtest/gtest.h>

using wick::platform::PdfDocument;

TEST(PdfDocument, ReadsPagesAsDisplayed)
{
    const QByteArray pdf = PdfFixture::document({{{288, 216}, Qt::red, "one"}, {{612, 792}, {}, "two"}});
    const auto document = PdfDocument::open(pdf);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->pageCount(), 2);
    EXPECT_EQ(document->pageSize(0), QSizeF(288, 216));
    EXPECT_EQ(document->pageSize(1), QSizeF(612, 792));
    EXPECT_FALSE(document->pageSize(2));
    EXPECT_FALSE(document->pageSize(-1));

    const auto turned = PdfDocument::open(PdfFixture::rotated(PdfFixture::pages(1, {612, 792}), 90));
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->pageSize(0), QSizeF(792, 612));
}

TEST(PdfDocument, RendersOnOpaqueWhiteAtTheAskedSize)
{
    const auto document = PdfDocument::open(PdfFixture::document({{{288, 216}, Qt::red, {}}, {{200, 100}, {}, {}}}));
    ASSERT_TRUE(document);
    const auto page = document->render(0, {1440, 1080});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->size(), QSize(1440, 1080));
    EXPECT_TRUE(ImageFixture::near(ImageFixture::pixel(*page, 100, 540), Qt::red));
    EXPECT_TRUE(ImageFixture::near(ImageFixture::pixel(*page, 1300, 540), Qt::white));

    const auto blank = document->render(1, {333, 167});
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->size(), QSize(333, 167));
    for (int y = 0; y < blank->height(); y += 7)
        for (int x = 0; x < blank->width(); x += 7)
            ASSERT_EQ(blank->pixel(x, y), qRgba(255, 255, 255, 255)) << x << "," << y;
    EXPECT_FALSE(document->render(2, {10, 10}));
    EXPECT_FALSE(document->render(0, {0, 10}));
}

TEST(PdfDocument, RefusesEncryptedAndUnreadableDocuments)
{
    const QByteArray pdf = PdfFixture::pages(2, {200, 200});
    struct Row {
        const char* what;
        QByteArray bytes;
    };
    const QList<Row> rows = {
        {"owner password only", PdfFixture::encrypted(pdf, "", "owner")},
        {"user password", PdfFixture::encrypted(pdf, "user", "owner")},
        {"garbage", "not a PDF at all"},
        {"empty", QByteArray()},
    };
    for (const Row& row : rows)
        EXPECT_FALSE(PdfDocument::open(row.bytes)) << row.what;
    EXPECT_TRUE(PdfDocument::open(pdf));
}
