/*
 * Tests the drop path onto the timeline. TimelineDrop::sources turns QMimeData into typed Source
 * entries. TimelineDrop::read checks them and yields either URLs or a timeline move, or throws
 * OperatorError with the sentence the operator sees. TimelineDrop::accept hands a drop to
 * WickModel, which then imports or moves as background work. TimelineDragPayload is the private
 * drag format used to reorder items and decks, and TimelineDropZone is the widget that draws an
 * outline while an acceptable drag hovers. Model tests wait for model.working() to end before they
 * read items or the alert, because accepting only starts the work.
 */
#include "WickUI/Window/TimelineDrop.h"

#include "Platform/Core/OperatorError.h"
#include "Platform/Core/Uuid.h"
#include "WickUI/Model/WickModel.h"
#include "WickUI/Window/Theme.h"
#include "WickUI/Window/TimelineDragPayload.h"
#include "WickUI/Window/TimelineDropZone.h"
#include "support/ImageFixture.h"
#include "support/ModelRig.h"
#include "support/OpenedShow.h"
#include "support/WaitUntil.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

#include <memory>
#include <gtest/gtest.h>

using namespace wick;
using namespace wick::test;
using platform::Uuid;
using Source = TimelineDrop::Source;
using Type = TimelineDrop::Source::Type;

namespace {

// This link is the accepted form of a deck link. The segment after /d/ is expected back as the new
// section's googleDeckID.
const QString kDeckLink = QStringLiteral("https://docs.google.com/presentation/d/1AbCdEfGhIjKlMnOpQrStUvWxYz_0123456789/edit");
const QString kHostError = QString::fromUtf8(
    "Use the original https://docs.google.com/presentation/d/\u2026 deck link. Published-only links and other hosts "
    "are not accepted.");

Source text(const QString& value)
{
    // The text is stored as its UTF-8 bytes, the same way a real drop carries it.
    return {Type::plainText, value.toUtf8()};
}

Source order(const QByteArray& bytes)
{
    // The bytes are kept as given, so malformed payloads can be fed in directly.
    return {Type::timelineOrder, bytes};
}

// The reading's failure sentence, or empty when it reads.
QString failure(const QList<Source>& sources)
{
    try {
        TimelineDrop::read(sources);
    } catch (const OperatorError& error) {
        return error.description();
    }
    // An empty string means the reading succeeded, so each table writes an empty failure for an
    // accepted case.
    return {};
}

QList<QUrl> links(const QList<Source>& sources)
{
    // The reading is a variant. If it is not a URL list, the expectation fails and an empty list
    // is returned, so the caller's comparison still runs.
    const TimelineDrop::Reading reading = TimelineDrop::read(sources);
    EXPECT_TRUE(std::holds_alternative<QList<QUrl>>(reading));
    return std::holds_alternative<QList<QUrl>>(reading) ? std::get<QList<QUrl>>(reading) : QList<QUrl>();
}

QList<Uuid> itemIDs(WickModel& model)
{
    QList<Uuid> ids;
    for (const TimelineItem& item : model.show().items())
        ids.append(item.id());
    return ids;
}

// Drops the sources on the model at AT and waits until the drop has been read (and any import
// it started has finished).
bool dropAndSettle(WickModel& model, const QList<Source>& sources, const TimelineInsertion& at)
{
    // accept returns at once and only says whether the drop was taken on the spot. Any import or
    // move finishes later, hence the wait of up to 60 s. The returned flag is therefore not the
    // drop's outcome.
    const bool taken = TimelineDrop::accept(sources, model, at);
    EXPECT_TRUE(waitUntil([&] { return !model.working(); }, std::chrono::seconds(60)));
    return taken;
}

QList<Source> files(const QStringList& paths)
{
    QList<Source> sources;
    for (const QString& path : paths)
        sources.append({Type::fileURL, QUrl::fromLocalFile(path).toEncoded()});
    return sources;
}

} // namespace

TEST(TimelineDragPayload, CarriesTheKindAndTheUpperCaseIdentifierUnderThePrivateTypeOnly)
{
    const Uuid id = Uuid::random();
    // "item:" plus the 36-character identifier text makes 41 bytes. "group:" plus the identifier
    // makes 42.
    EXPECT_EQ(TimelineDragPayload::bytes(id, false), "item:" + id.text().toUtf8());
    EXPECT_EQ(TimelineDragPayload::bytes(id, false).size(), 41);
    EXPECT_EQ(TimelineDragPayload::bytes(id, true), "group:" + id.text().toUtf8());
    EXPECT_EQ(TimelineDragPayload::bytes(id, true).size(), 42);
    // Identifiers are written in upper case.
    EXPECT_EQ(id.text(), id.text().toUpper());

    const std::unique_ptr<QMimeData> data(TimelineDragPayload::mimeData(id, true));
    // Only the private format is offered. Nothing can read the payload as text or as URLs.
    EXPECT_EQ(data->formats(), QStringList{TimelineDragPayload::mimeType});
    EXPECT_TRUE(TimelineDragPayload::mimeType.endsWith(".stagelark.timeline-order"));
    EXPECT_FALSE(data->hasText());
    EXPECT_FALSE(data->hasUrls());
    // sources turns the private format into one timelineOrder entry with the same bytes.
    EXPECT_EQ(TimelineDrop::sources(*data), (QList<Source>{order(TimelineDragPayload::bytes(id, true))}));
}

TEST(TimelineDragPayload, ReadsOnlyAKindAndAnIdentifierBetweenColons)
{
    const Uuid id = Uuid::random();
    const QString upper = id.text();
    const QString lower = upper.toLower();
    // parse is expected to accept a lower-case identifier and empty pieces around colons, such as
    // a doubled or a leading or trailing colon. It must refuse a kind in another case, a longer or
    // unknown kind, a third field, trailing whitespace, a 35-character identifier, a non-hex
    // digit, a missing kind and empty text.
    const struct {
        QString payload;
        std::optional<TimelineDragPayload::Parsed> expected;
    } cases[] = {
        {"item:" + upper, TimelineDragPayload::Parsed{id, false}},
        {"group:" + upper, TimelineDragPayload::Parsed{id, true}},
        {"item:" + lower, TimelineDragPayload::Parsed{id, false}},
        {"item::" + upper, TimelineDragPayload::Parsed{id, false}},
        {":group:" + upper + ":", TimelineDragPayload::Parsed{id, true}},
        {"Item:" + upper, std::nullopt},
        {"items:" + upper, std::nullopt},
        {"deck:" + upper, std::nullopt},
        {"item:" + upper + ":more", std::nullopt},
        {"item:" + upper + " ", std::nullopt},
        {"item:" + upper.left(35), std::nullopt},
        {"item:" + QString(upper).replace(0, 1, u'G'), std::nullopt},
        {"item", std::nullopt},
        {upper, std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload.toStdString());
        EXPECT_EQ(TimelineDragPayload::parse(c.payload), c.expected);
        // A payload that parse refuses must make read fail with this one sentence. A payload it
        // accepts must read without failure.
        const QString expected = c.expected ? QString() : QStringLiteral("This timeline drag is invalid.");
        EXPECT_EQ(failure({order(c.payload.toUtf8())}), expected);
    }
}

TEST(TimelineDrop, CopiesEachUriEntryOrElseTheTextOutOfTheDrop)
{
    QMimeData both;
    // When URI entries are present, the text is ignored. A local path becomes a fileURL entry with
    // the space encoded as %20, and the web link becomes a url entry.
    both.setUrls({QUrl::fromLocalFile("/tmp/a deck.pptx"), QUrl(kDeckLink)});
    both.setText(QStringLiteral("ignored beside a URI list"));
    EXPECT_EQ(TimelineDrop::sources(both),
              (QList<Source>{{Type::fileURL, "file:///tmp/a%20deck.pptx"}, {Type::url, kDeckLink.toUtf8()}}));

    QMimeData plain;
    plain.setText(QStringLiteral("  some text\n"));
    // Plain text is kept exactly, whitespace included. Trimming is left to read.
    EXPECT_EQ(TimelineDrop::sources(plain), (QList<Source>{text("  some text\n")}));

    const Uuid id = Uuid::random();
    std::unique_ptr<QMimeData> mixed(TimelineDragPayload::mimeData(id, false));
    mixed->setUrls({QUrl::fromLocalFile("/tmp/a.pdf")});
    // The private payload and a URI entry give two sources, and read refuses that mix as a move.
    EXPECT_EQ(TimelineDrop::sources(*mixed).size(), 2);
    EXPECT_EQ(failure(TimelineDrop::sources(*mixed)), "Move one timeline item or group at a time.");

    QMimeData other;
    other.setData("application/octet-stream", "bytes");
    // Data in no known format yields no sources and does not count as an offered accepted type, so
    // a zone can refuse it when the drag enters.
    EXPECT_TRUE(TimelineDrop::sources(other).isEmpty());
    EXPECT_FALSE(TimelineDrop::offersAcceptedType(other));
    for (const QMimeData* offered : {static_cast<const QMimeData*>(&both), static_cast<const QMimeData*>(&plain),
                                     static_cast<const QMimeData*>(mixed.get())})
        EXPECT_TRUE(TimelineDrop::offersAcceptedType(*offered));
}

TEST(TimelineDrop, ReadsLinksAndFilesByOneRule)
{
    // Leading and trailing spaces, tabs and line breaks must be trimmed before the link is
    // checked.
    const QString padded = QStringLiteral(" \n\t") + kDeckLink + QStringLiteral("  \r\n");
    const QString fileText = QStringLiteral("file:///tmp/") + QString(4096 - 12, u'a');
    // Each case has either a failure sentence or, when the failure is empty, the URLs expected in
    // drop order. The rules tested here: a source over 16,384 bytes is refused before decoding,
    // and invalid UTF-8 is refused too. The file scheme is matched in any case. A localhost
    // authority or no authority counts as this computer, while another host or a port counts as
    // another computer. A relative file URL and an encoded NUL are refused. One bad source fails
    // the whole drop.
    const struct {
        const char* name;
        QList<Source> sources;
        QString failure;
        QList<QUrl> urls;
    } cases[] = {
        {"a deck link padded with spaces and newlines", {text(padded)}, {}, {QUrl(kDeckLink)}},
        {"a deck link as a URI entry", {{Type::url, kDeckLink.toUtf8()}}, {}, {QUrl(kDeckLink)}},
        {"another web page", {text("https://example.com/slides")}, kHostError, {}},
        {"a relative reference is no deck link", {text("hello")}, kHostError, {}},
        {"a deck link to something that is no deck",
         {text("https://docs.google.com/document/d/1AbCdEfGhIjKlMnOpQrSt/edit")},
         "This is not an original Google Slides presentation link.",
         {}},
        {"empty after trimming", {text(" \n\t ")}, "Drop a file or Google Slides link.", {}},
        {"nothing at all", {text("")}, "Drop a file or Google Slides link.", {}},
        {"not a URL", {text("hello world")}, "Drop a file or Google Slides link.", {}},
        {"4,097 characters", {text(fileText + u'a')}, "Drop a file or Google Slides link.", {}},
        {"4,096 characters of file URL pass", {text(fileText)}, {}, {QUrl::fromLocalFile(fileText.mid(7))}},
        {"a file URL as plain text", {text("file:///tmp/deck%20one.pptx")}, {},
         {QUrl::fromLocalFile("/tmp/deck one.pptx")}},
        {"file scheme in capitals", {text("FILE:///tmp/deck.pdf")}, {}, {QUrl::fromLocalFile("/tmp/deck.pdf")}},
        {"a file here named by localhost", {text("file://localhost/tmp/deck.pdf")}, {},
         {QUrl::fromLocalFile("/tmp/deck.pdf")}},
        {"a file without an authority", {text("file:/tmp/deck.pdf")}, {}, {QUrl::fromLocalFile("/tmp/deck.pdf")}},
        {"a file named beyond ASCII, from a URI list",
         {{Type::fileURL, QUrl::fromLocalFile(QString::fromUtf8("/tmp/Pr\u00E4sentation \u6F14\u793A.pptx")).toEncoded()}},
         {},
         {QUrl::fromLocalFile(QString::fromUtf8("/tmp/Pr\u00E4sentation \u6F14\u793A.pptx"))}},
        {"a file named beyond ASCII, as text",
         {text(QString::fromUtf8("file:///tmp/Pr\u00E4sentation.pptx"))},
         {},
         {QUrl::fromLocalFile(QString::fromUtf8("/tmp/Pr\u00E4sentation.pptx"))}},
        {"a file on another computer", {{Type::fileURL, "file://server/share/deck.pptx"}},
         "Files on another computer cannot be dropped. Copy the file to this computer first.", {}},
        {"a file URL with a port", {text("file://:8080/tmp/deck.pdf")},
         "Files on another computer cannot be dropped. Copy the file to this computer first.", {}},
        {"a relative file URL", {text("file:deck.pdf")}, "Drop a file or Google Slides link.", {}},
        {"a file URL hiding a NUL", {text("file:///tmp/deck.pdf%00.png")}, "Drop a file or Google Slides link.", {}},
        {"more than 16,384 bytes", {{Type::url, QByteArray(16'385, 'a')}}, "Unsupported or oversized drop data.", {}},
        {"16,384 bytes are read (and are then too long a link)", {{Type::url, QByteArray(16'384, 'a')}},
         "Drop a file or Google Slides link.", {}},
        {"invalid UTF-8", {{Type::plainText, QByteArray("file:///tmp/\xff\xfe.pdf")}},
         "Unsupported or oversized drop data.", {}},
        {"files and links in drop order",
         {{Type::fileURL, "file:///tmp/one.pdf"}, text(kDeckLink), {Type::fileURL, "file:///tmp/two.png"}},
         {},
         {QUrl::fromLocalFile("/tmp/one.pdf"), QUrl(kDeckLink), QUrl::fromLocalFile("/tmp/two.png")}},
        {"one bad source fails the whole drop",
         {{Type::fileURL, "file:///tmp/one.pdf"}, text("https://example.com/")},
         kHostError,
         {}},
        {"a timeline drag with anything else", {text(kDeckLink), order("item:" + Uuid::random().text().toUtf8())},
         "Move one timeline item or group at a time.", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The failure is checked first. Links are read only for accepted cases, because links
        // records a failure when the reading is no URL list.
        EXPECT_EQ(failure(c.sources), c.failure);
        if (c.failure.isEmpty()) {
            EXPECT_EQ(links(c.sources), c.urls);
        }
    }
    // string decodes one source to text. Here 16,384 ASCII characters come back whole, so the
    // 16,384-byte bound still lets the full text through.
    EXPECT_EQ(TimelineDrop::string(text(QString(16'384, u'a'))).size(), 16'384);
}

TEST(TimelineDrop, IsRefusedOnTheSpotWhileWorkingEmptyOrTooLarge)
{
    ModelRig rig;
    WickModel& model = *rig;
    const QString picture = rig.png("one.png");

    // An empty drop is refused without an alert and without starting any work.
    EXPECT_FALSE(TimelineDrop::accept({}, model, TimelineInsertion::end()));
    EXPECT_FALSE(model.error());
    EXPECT_FALSE(model.working());

    // 33 sources: the alert, and nothing is read.
    QStringList many;
    // 33 copies of one picture is one source over the limit of 32. The alert is expected, and no
    // work starts.
    for (int n = 0; n < 33; ++n)
        many.append(picture);
    EXPECT_FALSE(TimelineDrop::accept(files(many), model, TimelineInsertion::end()));
    EXPECT_EQ(model.error(), "Drop at most 32 sources at a time.");
    EXPECT_FALSE(model.working());
    // Clears the alert so the busy checks below begin without one.
    model.setError(std::nullopt);

    // While an import runs, and while a save runs: refused, without a word.
    const struct {
        const char* name;
        std::function<void()> start;
    } busy[] = {
        {"import", [&] { model.importURLs({QUrl::fromLocalFile(picture)}, TimelineInsertion::end()); }},
        {"save", [&] { model.save(rig.folder.filePath("saved.stagelarkshow")); }},
        {"an earlier drop", [&] { ASSERT_TRUE(TimelineDrop::accept(files({picture}), model, TimelineInsertion::end())); }},
    };
    for (const auto& b : busy) {
        SCOPED_TRACE(b.name);
        const qsizetype before = model.show().items().size();
        b.start();
        ASSERT_TRUE(model.working());
        EXPECT_FALSE(TimelineDrop::accept(files({picture}), model, TimelineInsertion::end()));
        EXPECT_TRUE(waitUntil([&] { return !model.working(); }, std::chrono::seconds(60)));
        EXPECT_FALSE(model.error()) << model.error()->toStdString();
        // Only the work that was running inserted anything.
        EXPECT_LE(model.show().items().size(), before + 1);
    }
}

TEST(TimelineDrop, ImportsAllDroppedFilesOrNone)
{
    ModelRig rig;
    WickModel& model = *rig;
    QStringList pictures;
    // Exactly 32 small pictures, 32x18 each, sit at the limit, and all of them must be imported.
    for (int n = 0; n < 32; ++n)
        pictures.append(rig.png(QStringLiteral("picture-%1.png").arg(n), 32, 18));
    EXPECT_TRUE(dropAndSettle(model, files(pictures), TimelineInsertion::end()));
    EXPECT_FALSE(model.error());
    EXPECT_EQ(model.show().items().size(), 32);
    // The inserted items keep the order of the drop.
    EXPECT_EQ(model.show().items().first().sourceName, "picture-0.png");
    EXPECT_EQ(model.show().items().last().sourceName, "picture-31.png");

    // A source that cannot be read, among good ones: nothing is inserted and the alert says why.
    QList<Source> mixed = files({pictures[0], pictures[1]});
    // A file on another host is placed between two good files. The drop is still taken, but the
    // reading refuses it later. The alert carries the "Drop was not inserted: " prefix, and
    // neither good file is imported.
    mixed.insert(1, {Type::fileURL, "file://fileserver/decks/keynote.pptx"});
    EXPECT_TRUE(dropAndSettle(model, mixed, TimelineInsertion::end()));
    EXPECT_EQ(model.error(), "Drop was not inserted: Files on another computer cannot be dropped. Copy the file to "
                             "this computer first.");
    EXPECT_EQ(model.show().items().size(), 32);
    model.setError(std::nullopt);

    // A file that the importer refuses: the model's own alert, nothing inserted.
    EXPECT_TRUE(dropAndSettle(model, files({pictures[0], rig.folder.filePath("missing.png")}), TimelineInsertion::end()));
    EXPECT_TRUE(model.error());
    EXPECT_EQ(model.show().items().size(), 32);
}

TEST(TimelineDrop, ADeckLinkTextBecomesAPendingGoogleDeckAndAFileTextAFile)
{
    ModelRig rig;
    WickModel& model = *rig;
    const QString picture = rig.png("photo one.png");
    // Link text with padding becomes one section: it gets the deck identifier, a placeholder item
    // of kind blocked, and a request for the sheet.
    EXPECT_TRUE(dropAndSettle(model, {text(QStringLiteral("\n  ") + kDeckLink + QStringLiteral(" \n"))},
                              TimelineInsertion::end()));
    ASSERT_FALSE(model.error()) << model.error()->toStdString();
    ASSERT_EQ(model.show().document().sections.size(), 1);
    const TimelineSection deck = model.show().document().sections.first();
    EXPECT_EQ(deck.googleDeckID, "1AbCdEfGhIjKlMnOpQrStUvWxYz_0123456789");
    EXPECT_EQ(deck.items.first().kind, TimelineItem::Kind::blocked);
    EXPECT_TRUE(model.googleSheetRequested());

    // FullyEncoded turns the space in "photo one.png" into %20, and the trailing line break is
    // trimmed. beforeSection puts the photo ahead of the deck, so it becomes the first item.
    EXPECT_TRUE(dropAndSettle(model, {text(QUrl::fromLocalFile(picture).toString(QUrl::FullyEncoded) + "\n")},
                              TimelineInsertion::beforeSection(deck.id)));
    ASSERT_FALSE(model.error()) << model.error()->toStdString();
    ASSERT_EQ(model.show().items().size(), 2);
    EXPECT_EQ(model.show().items().first().sourceName, "photo one.png");

    // Failures of reading carry the prefix; nothing changes.
    EXPECT_TRUE(dropAndSettle(model, {text("https://example.com/deck")}, TimelineInsertion::end()));
    EXPECT_EQ(model.error(), "Drop was not inserted: " + kHostError);
    EXPECT_EQ(model.show().items().size(), 2);
}

TEST(TimelineDrop, MovesTheDraggedItemOrDeckToTheZonesPlace)
{
    ModelRig rig;
    WickModel& model = *rig;
    // Two decks, of 3 and 2 items, give five items. start holds their identifiers in timeline
    // order.
    openShow(rig, TimelineDocument("Event", {pictureDeck("First", 3), pictureDeck("Second", 2)}));
    const QList<Uuid> start = itemIDs(model);
    const TimelineSection first = model.show().document().sections[0];
    const TimelineSection second = model.show().document().sections[1];
    const auto drag = [](const Uuid& id, bool group) {
        return QList<Source>{order(TimelineDragPayload::bytes(id, group))};
    };

    // The last item of the first deck before its first item.
    EXPECT_TRUE(dropAndSettle(model, drag(start[2], false), TimelineInsertion::inside(first.id, start[0])));
    EXPECT_EQ(itemIDs(model), (QList<Uuid>{start[2], start[0], start[1], start[3], start[4]}));
    EXPECT_FALSE(model.error());

    // Onto the insertion point directly before itself: the order stays.
    const QList<Uuid> now = itemIDs(model);
    // The insertion point is directly before the dragged item itself, so the order must not
    // change.
    EXPECT_TRUE(dropAndSettle(model, drag(now[1], false), TimelineInsertion::inside(first.id, now[1])));
    EXPECT_EQ(itemIDs(model), now);

    // A deck before another deck moves it whole; a deck inside a deck gets the model's refusal.
    EXPECT_TRUE(dropAndSettle(model, drag(second.id, true), TimelineInsertion::beforeSection(first.id)));
    EXPECT_EQ(itemIDs(model), (QList<Uuid>{start[3], start[4], start[2], start[0], start[1]}));
    const QList<Uuid> moved = itemIDs(model);
    // A deck dropped inside another deck is taken on the spot, but the model refuses the move with
    // its sentence and leaves the order alone.
    EXPECT_TRUE(dropAndSettle(model, drag(first.id, true), TimelineInsertion::inside(second.id)));
    EXPECT_EQ(model.error(),
              "Drop a whole deck between groups; expand it to move individual slides inside another deck.");
    EXPECT_EQ(itemIDs(model), moved);
    model.setError(std::nullopt);

    // A payload naming something that is gone changes nothing.
    EXPECT_TRUE(dropAndSettle(model, drag(Uuid::random(), false), TimelineInsertion::end()));
    EXPECT_TRUE(dropAndSettle(model, drag(Uuid::random(), true), TimelineInsertion::end()));
    EXPECT_EQ(itemIDs(model), moved);
}

TEST(TimelineDrop, ADropTheModelHasGivenUpEndsWithoutAWord)
{
    WickModelServices services;
    // A drop timeout of zero makes the model give up the drop as soon as it can.
    services.dropTimeout = std::chrono::milliseconds(0);
    ModelRig rig(false, services);
    WickModel& model = *rig;
    const QString picture = rig.png("late.png");
    EXPECT_TRUE(dropAndSettle(model, files({picture}), TimelineInsertion::end()));
    // The predicate is never true, so this only runs the event loop for 20 ms. That gives the
    // time-out and any late reading a chance to run.
    waitUntil([] { return false; }, std::chrono::milliseconds(20));
    // The model's own time-out alert, and nothing read afterwards.
    EXPECT_EQ(model.error(), "The drop did not finish reading. Try adding the files through Add files instead.");
    // The picture is valid, yet nothing is inserted once the drop has been given up.
    EXPECT_TRUE(model.show().items().isEmpty());
}

TEST(TimelineDropZone, OutlinesItselfOnlyWhileATakenDragHovers)
{
    ModelRig rig;
    WickModel& model = *rig;
    QWidget window;
    window.resize(200, 200);
    // A black window background means any orange pixel can come only from a zone's outline.
    window.setAutoFillBackground(true);
    QPalette ground;
    ground.setColor(QPalette::Window, Qt::black);
    window.setPalette(ground);
    auto* zoneWidget = new QWidget(&window);
    zoneWidget->setGeometry(10, 10, 80, 120);
    auto* otherWidget = new QWidget(&window);
    otherWidget->setGeometry(110, 10, 80, 120);
    // Two zones sit on separate widgets, both inserting at the end. Hovering one must not outline
    // the other.
    auto* zone = new TimelineDropZone(zoneWidget, &model, TimelineInsertion::end());
    auto* other = new TimelineDropZone(otherWidget, &model, TimelineInsertion::end());
    window.show();

    // Samples 1 px inside the middle of the left edge and the middle of the top edge. Both must be
    // orange for an outline.
    const auto orangeAtEdge = [&](QWidget* widget) {
        const QImage image = widget->grab().toImage();
        return ImageFixture::near(ImageFixture::pixel(image, 1, image.height() / 2), theme::orange(), 40)
            && ImageFixture::near(ImageFixture::pixel(image, image.width() / 2, 1), theme::orange(), 40);
    };
    // Checks the centre of the widget, so an outline can be told apart from an orange fill.
    const auto orangeInside = [&](QWidget* widget) {
        const QImage image = widget->grab().toImage();
        return ImageFixture::near(ImageFixture::pixel(image, image.width() / 2, image.height() / 2), theme::orange(),
                                  40);
    };

    // Data no zone takes: no outline.
    QMimeData foreign;
    foreign.setData("application/octet-stream", "x");
    // The data offers no accepted type, so the enter event is left unaccepted and the zone stays
    // untargeted.
    QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, &foreign, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(zoneWidget, &refused);
    EXPECT_FALSE(refused.isAccepted());
    EXPECT_FALSE(zone->targeted());

    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(rig.png("hover.png"))});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(zoneWidget, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(zone->targeted());
    EXPECT_TRUE(orangeAtEdge(zoneWidget));
    // The centre stays dark, so the orange is only an outline.
    EXPECT_FALSE(orangeInside(zoneWidget));
    EXPECT_FALSE(other->targeted());
    EXPECT_FALSE(orangeAtEdge(otherWidget));

    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(zoneWidget, &leave);
    EXPECT_FALSE(zone->targeted());
    EXPECT_FALSE(orangeAtEdge(zoneWidget));

    // Hover again and drop: the outline goes and the drop reaches the model.
    QCoreApplication::sendEvent(zoneWidget, &enter);
    EXPECT_TRUE(orangeAtEdge(zoneWidget));
    // The drop is accepted, the outline is removed, and the import is under way when sendEvent
    // returns.
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(zoneWidget, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_FALSE(zone->targeted());
    EXPECT_FALSE(orangeAtEdge(zoneWidget));
    EXPECT_TRUE(model.working());
    ASSERT_TRUE(waitUntil([&] { return !model.working(); }, std::chrono::seconds(60)));
    EXPECT_EQ(model.show().items().size(), 1);

    // A drop refused on the spot is reported as not taken.
    model.importURLs({QUrl::fromLocalFile(rig.png("busy.png"))}, TimelineInsertion::end());
    QDropEvent busy(QPointF(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(otherWidget, &busy);
    EXPECT_FALSE(busy.isAccepted());
    ASSERT_TRUE(waitUntil([&] { return !model.working(); }, std::chrono::seconds(60)));
    EXPECT_EQ(model.show().items().size(), 2);
}
