// The snapshot's image budget with real pictures served by the stand-in: the pixel sum and the
// byte sum of the normalised pages, each refused on its own.
#include "WickCore/Google/GoogleSlidesAPI.h"

#include "support/AwaitTask.h"
#include "support/GoogleProviderStandIn.h"
#include "support/ImageFixtures.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace wick;
using test::GoogleProviderStandIn;

namespace {

const QString deckID = "1BudgetDeck_0123456789";

// Serves one slide per picture, with object IDs s1, s2 and so on and paths /page/1, /page/2, each
// thumbnail claiming 1600 by 900. It then runs prepare and returns the failure sentence. For three
// pictures, the metadata's slides array reads s1, s2, s3 in that order.
QString prepareFailure(const QList<QByteArray>& pictures)
{
    const test::TestCertificateAuthority authority;
    GoogleProviderStandIn provider(authority);
    QByteArray slides;
    for (qsizetype i = 0; i < pictures.size(); ++i) {
        const QByteArray id = "s" + QByteArray::number(i + 1);
        const QByteArray path = "/page/" + QByteArray::number(i + 1);
        // The comma goes only before the second and later entries, so the joined text is a valid
        // JSON array body.
        slides += (i > 0 ? "," : "") + (R"({"objectId":")" + id + R"("})");
        provider.deck.thumbnails[QString::fromLatin1(id)]
            = R"({"contentUrl":")" + GoogleProviderStandIn::contentURL(path) + R"(","width":1600,"height":900})";
        provider.deck.pictures[path] = pictures[i];
    }
    const QByteArray metadata = R"({"presentationId":")" + deckID.toUtf8() + R"(","title":"Budget","revisionId":"r","slides":[)"
        + slides + "]}";
    // The metadata callback ignores its int argument and answers every request with the same body.
    provider.deck.metadata = [metadata](int) { return metadata; };
    GoogleSlidesAPI::Options options;
    options.endpoints = provider.endpoints();
    GoogleSlidesAPI api(std::make_shared<GoogleHTTP>(provider.transportConfig()), options);
    return test::awaitFailure(api.prepare(*GoogleDeckID::fromRawValue(deckID), "token", "subject"), 120000);
}

} // namespace

TEST(GoogleSlidesBudget, PixelSumOfTwoLargestPages)
{
    // Each 4096 by 4096 page holds 16,777,216 pixels, and the refusal is expected from the pixel
    // sum of the two pages.
    const QByteArray big = test::encode(test::solidImage(QSize(4096, 4096), Qt::darkCyan), "png");
    EXPECT_EQ(prepareFailure({big, big}), "Google snapshot exceeds the prototype image budget.");
}

TEST(GoogleSlidesBudget, ByteSumOfNoisyPagesUnderThePixelLimit)
{
    QList<QByteArray> pictures;
    for (quint32 seed = 1; seed <= 6; ++seed)
        pictures.append(test::encode(test::noiseImage(QSize(2048, 2048), seed), "jpeg"));
    // Every noise JPEG is below pictureLimit on its own, so the refusal is expected from the byte
    // sum across pages rather than from any single picture. The two largest pages here hold
    // 8,388,608 pixels, half of one page in the test above.
    for (const QByteArray& picture : pictures)
        ASSERT_LT(picture.size(), GoogleSlidesAPI::pictureLimit);
    EXPECT_EQ(prepareFailure(pictures), "Google snapshot exceeds the prototype image budget.");
}
