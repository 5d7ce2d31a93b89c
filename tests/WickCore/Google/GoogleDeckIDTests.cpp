/*
 * Pins down which Google Slides links give a deck identifier and which are refused, and with which
 * of two sentences. The host sentence covers anything not starting with the exact lower-case https
 * docs host; the path sentence covers a good host whose path does not lead to a valid identifier.
 * It also checks the identifier rule directly, and the player and editing links and their round
 * trip through fromLink. The JSON form is a bare string, and its error sentence must survive
 * inside an enclosing source record. GoogleHash digests must be 64-character lower-case hex
 * SHA-256 that agrees with the sha256sum tool.
 */
#include "WickCore/Google/GoogleDeckID.h"

#include "Platform/Core/Crypto.h"
#include "Platform/Core/Json.h"
#include "Platform/Core/OperatorError.h"
#include "WickCore/Google/GoogleHash.h"
#include "WickCore/Google/GooglePresentationSource.h"
#include "support/QtPrinters.h"

#include <QProcess>
#include <QTemporaryFile>
#include <gtest/gtest.h>

using namespace wick;

namespace {

const QString hostMessage = QString::fromUtf8(u8"Use the original https://docs.google.com/presentation/d/\u2026 deck "
                                              u8"link. Published-only links and other hosts are not accepted.");
const QString pathMessage = "This is not an original Google Slides presentation link.";
const QString deck = "1AbC_dEf-23456789";

// The identifier a link gives, or the sentence it is refused with.
QString outcome(const QString& link)
{
    // Folding the identifier and the refusal sentence into one string lets a single table compare
    // accepted and refused links with one expectation each.
    try {
        return GoogleDeckID::fromLink(link).rawValue();
    } catch (const WickError& error) {
        return error.message();
    }
}

} // namespace

TEST(GoogleDeckID, LinksTable)
{
    const QString base = "https://docs.google.com/presentation/d/";
    struct Case {
        QString link;
        QString expected;
    };
    // Accepted forms show several rules. Surrounding whitespace is trimmed, and repeated slashes
    // are tolerated. Query and fragment are dropped, and extra path parts after the mode word are
    // ignored. Percent escapes are decoded before the path is checked: %2F acts as a slash and %31
    // becomes the leading "1".
    const QList<Case> cases{
        {base + deck, deck},
        {base + deck + "/edit", deck},
        {base + deck + "/present", deck},
        {base + deck + "/preview", deck},
        {base + deck + "/embed", deck},
        {base + deck + "/", deck},
        {"https://docs.google.com//presentation///d//" + deck + "//edit//", deck},
        {" \n\t" + base + deck + "/edit \r\n", deck},
        {base + deck + "/edit?usp=sharing&x=1#slide=id.p3", deck},
        {base + deck + "/edit/extra/parts", deck},
        {"https://docs.google.com/presentation%2Fd%2F" + deck + "/edit", deck},
        {base + "%31AbC_dEf-23456789/edit", deck},
        {"http://docs.google.com/presentation/d/" + deck, hostMessage},
        {"HTTPS://docs.google.com/presentation/d/" + deck, hostMessage},
        {"https://slides.example.com/presentation/d/" + deck, hostMessage},
        {"https://DOCS.GOOGLE.COM/presentation/d/" + deck, hostMessage},
        {"https://docs.google.com:443/presentation/d/" + deck, hostMessage},
        {"https://docs.google.com:/presentation/d/" + deck, hostMessage},
        {"https://user@docs.google.com/presentation/d/" + deck, hostMessage},
        {"https://user:pw@docs.google.com/presentation/d/" + deck, hostMessage},
        {"//docs.google.com/presentation/d/" + deck, hostMessage},
        {"not a url", hostMessage},
        {"", hostMessage},
        {"https://docs.google.com/presentation/d/" + deck + " /edit", hostMessage},
        {"https://docs.google.com/presentation/d", pathMessage},
        {"https://docs.google.com/presentation/d/", pathMessage},
        {"https://docs.google.com/Presentation/d/" + deck, pathMessage},
        {"https://docs.google.com/presentation/D/" + deck, pathMessage},
        {"https://docs.google.com/document/d/" + deck, pathMessage},
        {base + "e/" + deck + "/pub", pathMessage},
        {base + "123456789/edit", pathMessage},
        {base + "abc.defghij/edit", pathMessage},
        {base + "abcd%C3%A9fghij/edit", pathMessage},
        {base + deck + "/view", pathMessage},
        {base + deck + "/Edit", pathMessage},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outcome(c.link), c.expected) << c.link.toStdString();
}

TEST(GoogleDeckID, IdentifierRule)
{
    struct Case {
        QString text;
        bool accepted;
    };
    // Identifiers are accepted at 10 to 200 characters drawn from ASCII letters, digits,
    // underscore and hyphen. The cases sit on both length bounds and try one outside character
    // each. fromRawValue applies the same rule but returns no value instead of throwing.
    const QList<Case> cases{
        {QString(9, u'a'), false},        {QString(10, u'a'), true},
        {QString(200, u'Z'), true},       {QString(201, u'Z'), false},
        {"aZ09_-bY8x-", true},            {"abcdefghij.", false},
        {QString::fromUtf8(u8"abcdefghij\u00e9"), false},
        {"abcde fghij", false},           {"abcdefghij/", false},
        {"abcdefghij%", false},           {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isValidDeckIdentifier(c.text), c.accepted) << c.text.toStdString();
        EXPECT_EQ(GoogleDeckID::fromRawValue(c.text).has_value(), c.accepted) << c.text.toStdString();
    }
}

TEST(GoogleDeckID, PlayerAndEditingLinks)
{
    const GoogleDeckID id = *GoogleDeckID::fromRawValue(deck);
    EXPECT_EQ(id.playerURL().toString(), "https://docs.google.com/presentation/d/1AbC_dEf-23456789/present");
    EXPECT_EQ(id.editingURL().toString(), "https://docs.google.com/presentation/d/1AbC_dEf-23456789/edit");
    // Both built links parse back to an equal identifier, so fromLink accepts everything the type
    // itself produces.
    EXPECT_EQ(GoogleDeckID::fromLink(id.playerURL().toString()), id);
    EXPECT_EQ(GoogleDeckID::fromLink(id.editingURL().toString()), id);
}

TEST(GoogleDeckID, CodedAsABareString)
{
    const GoogleDeckID id = *GoogleDeckID::fromRawValue(deck);
    EXPECT_EQ(platform::writeJson(id.toJson()), "\"1AbC_dEf-23456789\"");
    EXPECT_EQ(GoogleDeckID::fromJson(platform::parseJson("\"1AbC_dEf-23456789\"")), id);

    try {
        GoogleDeckID::fromJson(platform::parseJson("\"short\""));
        ADD_FAILURE() << "a short identifier was read";
    } catch (const WickError& error) {
        EXPECT_EQ(error.message(), "Invalid cached Google deck identifier.");
    }
    // A JSON number fails at the JSON decoding layer, unlike a string that breaks the identifier
    // rule, which raises WickError with the cached-identifier sentence.
    EXPECT_THROW(GoogleDeckID::fromJson(platform::parseJson("12345678901")), platform::JsonDecodeError);

    // Inside an enclosing record the identifier's own sentence reaches the operator unchanged.
    const QByteArray source = R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","deck":"short","mode":"offline"})";
    try {
        GooglePresentationSource::fromJson(platform::parseJson(source));
        ADD_FAILURE() << "a source with a bad deck was read";
    } catch (const OperatorError& error) {
        EXPECT_EQ(error.description(), "Invalid cached Google deck identifier.");
    }
}

TEST(GoogleHash, DigestIsLowerCaseHexOfSha256)
{
    // Fixed expected digests of the empty input and of "abc".
    EXPECT_EQ(GoogleHash::digest(QByteArray()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(GoogleHash::digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // 3 MiB of random bytes are hashed by the external sha256sum tool through a temporary file;
    // its output begins with the 64 hex characters of the digest, and only those are compared.
    QByteArray large = platform::Crypto::randomBytes(3 * 1024 * 1024);
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    ASSERT_EQ(file.write(large), large.size());
    file.flush();
    QProcess sha256sum;
    sha256sum.start("sha256sum", {file.fileName()});
    ASSERT_TRUE(sha256sum.waitForFinished(30000));
    const QString expected = QString::fromLatin1(sha256sum.readAllStandardOutput().left(64));
    const QString digest = GoogleHash::digest(large);
    EXPECT_EQ(digest, expected);
    EXPECT_EQ(digest, digest.toLower());
    EXPECT_EQ(digest.size(), 64);
}
