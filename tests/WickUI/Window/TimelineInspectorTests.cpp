/*
 * Drives TimelineInspector, the panel that shows and edits the item in Preview, against a real
 * WickModel held by ModelRig. The Inspecting fixture builds the inspector over the rig's model.
 * Tests either import files and select items, or change the Preview item through model.update,
 * then read back the widgets the inspector exposes. Keystrokes go through press and type, so the
 * seconds field and the notes editor receive real key events. Tests that depend on the decimal
 * separator set the default QLocale and restore it afterwards.
 */
#include "WickUI/Window/TimelineInspector.h"

#include "Platform/Media/MovieAsset.h"
#include "WickUI/Model/WickModel.h"

#include "support/ModelRig.h"
#include "support/QtPrinters.h"
#include "support/MovieFixture.h"
#include "support/WaitUntil.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QKeyEvent>
#include <gtest/gtest.h>

using namespace wick;
using namespace wick::test;
using Kind = TimelineItem::Kind;
using Severity = CompatibilityIssue::Severity;

namespace {

// The sentence expected when a delay falls outside 0.1 s to 24 hours (86,400 s). For example, 0
// and 90000 are both outside.
const QString kDelayError = QStringLiteral("Automatic timing must be between 0.1 seconds and 24 hours.");

// Keys as the operator presses them, to the widget with the focus.
void press(QWidget* widget, int key, const QString& text = {})
{
    // A press and then a release, as a keyboard sends them. The text carries the character the
    // editor inserts.
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &up);
}

void type(QWidget* widget, const QString& text)
{
    // Letters and digits are sent with their upper-case code as the key value, while the text
    // keeps the typed case. For example, "Hi!" is inserted as "Hi!".
    for (const QChar c : text)
        press(widget, c.isLetterOrNumber() ? QChar(c.toUpper()).unicode() : c.unicode(), QString(c));
}

CompatibilityIssue issue(const QString& code, const QString& location, const QString& message, Severity severity)
{
    return CompatibilityIssue{code, location, message, severity};
}

// An inspector over a model whose timeline the test fills.
struct Inspecting {
    // Member order matters: the rig is built first, so rig.model exists when the inspector is
    // constructed from it.
    ModelRig rig;
    TimelineInspector inspector{rig.model.get()};
    WickModel& model = *rig;

    Inspecting()
    {
        // 300 px lies within the column widths the layout test checks.
        inspector.resize(300, 900);
        inspector.show();
    }
    TimelineItem item(int index) const { return model.show().items().at(index); }
    // This dereferences previewItem, so the caller must first have something in Preview.
    TimelineItem preview() const { return *model.show().previewItem(); }
    // Changes the item in Preview by one field, as another part of the window would.
    template <typename Change>
    void change(Change&& edit)
    {
        // The Preview item is copied, edited and sent back through update, the same path another
        // window would use.
        TimelineItem changed = preview();
        edit(changed);
        model.update(changed);
        ASSERT_FALSE(model.error()) << model.error()->toStdString();
    }
    void commitDelay(const QString& text)
    {
        QLineEdit* field = inspector.secondsField();
        field->setFocus();
        // Select all first, so the typed text replaces the shown delay instead of adding to it.
        field->selectAll();
        type(field, text);
        // Return commits the entry.
        press(field, Qt::Key_Return);
    }
};

QStringList choices(const QComboBox& picker)
{
    QStringList texts;
    for (int n = 0; n < picker.count(); ++n)
        texts.append(picker.itemText(n));
    return texts;
}

} // namespace

TEST(TimelineInspector, ShowsWhatEachKindOfItemNeedsAndNothingElse)
{
    MovieFixture movies;
    Inspecting in;
    // A file holding a URL= line that points to a deck is imported as a pending deck item.
    const QString shortcut = in.rig.folder.filePath("deck.url");
    {
        QFile file(shortcut);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("URL=https://docs.google.com/presentation/d/1AbCdEfGhIjKlMnOp_qrs-TUV/edit");
    }
    // Five imports in this order, so table indexes 0..4 are still, silent movie, loud movie, deck
    // shortcut and picture.
    in.rig.import({in.rig.png("still.png"), movies.colourCounter("silent.mp4", 15, 30, false),
                   movies.colourCounter("loud.mp4", 15, 30, true), shortcut, in.rig.png("blocker.png")});
    // The deck import raises the sheet request. Clearing it here means the later check sees the
    // request made by the button click.
    in.model.setGoogleSheetRequested(false);
    ASSERT_EQ(in.model.show().items().size(), 5);
    // Selecting item 4 puts it in Preview, so change gives that item one blocker and one warning.
    in.model.select(in.item(4).id());
    in.change([](TimelineItem& item) {
        item.slide.issues = {issue("animation", "slide 1", "Animations are not played.", Severity::blocker),
                             issue("font", "slide 1", "A font was replaced.", Severity::warning)};
    });

    struct Expected {
        const char* name;
        int index;
        bool endPicker;
        bool muted;
        bool google;
        int issues;
        bool fallback;
    };
    // An issues value of -1 leaves the compatibility pane unchecked for movies. The blocker slide
    // must list both findings and also offer the fallback.
    const QList<Expected> table{
        {"still", 0, false, false, false, 0, false},
        {"silent movie", 1, true, true, false, -1, false},
        {"movie with sound", 2, true, false, false, -1, false},
        {"pending Google deck", 3, false, false, true, 1, false},
        {"slide with a blocker", 4, false, false, false, 2, true},
    };
    for (const Expected& e : table) {
        SCOPED_TRACE(e.name);
        const TimelineItem item = in.item(e.index);
        in.model.select(item.id());
        EXPECT_TRUE(in.inspector.hint()->isHidden());
        EXPECT_FALSE(in.inspector.itemPane()->isHidden());
        EXPECT_EQ(in.inspector.title()->text(), item.title());
        EXPECT_EQ(in.inspector.source()->text(), item.sourceName);
        EXPECT_EQ(!in.inspector.videoPane()->isHidden(), e.endPicker);
        if (e.endPicker) {
            EXPECT_EQ(choices(*in.inspector.endingPicker()),
                      QStringList({"Hold final frame", "Clear output", "Advance to next item"}));
            // Learned off the main thread: the label follows once the movie file has been read.
            EXPECT_TRUE(waitUntil([&] { return !in.inspector.mutedLabel()->isHidden() == e.muted; }));
        }
        EXPECT_EQ(!in.inspector.googleButton()->isHidden(), e.google);
        if (e.issues >= 0) {
            EXPECT_EQ(!in.inspector.compatibilityPane()->isHidden(), e.issues > 0);
            EXPECT_EQ(in.inspector.issueLabels().size(), e.issues);
        }
        EXPECT_EQ(!in.inspector.fallbackPane()->isHidden(), e.fallback);
        EXPECT_EQ(in.inspector.advancePicker()->currentText(), "Manual");
        EXPECT_TRUE(in.inspector.delayPane()->isHidden());
    }

    // The Google button prepares that deck; the fallback button makes the copy.
    in.model.select(in.item(3).id());
    // The Google button must request the sheet and mark item 3 as the pending deck.
    in.inspector.googleButton()->click();
    EXPECT_TRUE(in.model.googleSheetRequested());
    EXPECT_EQ(in.model.pendingGoogleItem(), in.item(3).id());
    in.model.select(in.item(4).id());
    // The fallback button adds a sixth item marked as a static fallback. Afterwards the fallback
    // pane is hidden.
    in.inspector.fallbackButton()->click();
    ASSERT_EQ(in.model.show().items().size(), 6);
    EXPECT_TRUE(in.item(5).slide.isStaticFallback);
    EXPECT_TRUE(in.inspector.fallbackPane()->isHidden());

    // A movie's end rule goes to the model; choosing the shown one sends nothing.
    in.model.select(in.item(1).id());
    QComboBox* ending = in.inspector.endingPicker();
    // activated(2) acts as the operator's choice of "Advance to next item", which maps to
    // VideoEnding::next.
    ending->activated(2);
    EXPECT_EQ(in.item(1).videoEnding, VideoEnding::next);
    EXPECT_EQ(ending->currentText(), "Advance to next item");
    // Takes a snapshot of dirty and status after a Take. Choosing the ending that is already shown
    // must leave both unchanged, which shows nothing was sent.
    in.model.take();
    const bool dirtyBefore = in.model.dirty();
    const QString statusBefore = in.model.status();
    ending->activated(2);
    EXPECT_EQ(in.model.status(), statusBefore);
    EXPECT_EQ(in.model.dirty(), dirtyBefore);
}

TEST(TimelineInspector, EveryKindOfItemFitsTheColumnAtEveryWidthItCanTake)
{
    MovieFixture movies;
    ModelRig rig(true);
    const QString shortcut = rig.folder.filePath("deck.url");
    const QString keynote = rig.folder.filePath("talk.key");
    // Writes a deck shortcut and a file named .key whose content is not a real presentation. The
    // four imports are expected to yield six items.
    for (const auto& [path, bytes] : {std::pair{shortcut, QByteArray("URL=https://docs.google.com/presentation/d/1AbCdEfGhIjKlMnOp_qrs-TUV/edit")},
                                      std::pair{keynote, QByteArray("not a keynote file")}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    rig.import({rig.png("still.png"), movies.colourCounter("loud.mp4", 15, 30, true), keynote, shortcut});
    rig->setGoogleSheetRequested(false);
    WickModel& model = *rig;
    const QList<TimelineItem> items = model.show().items();
    ASSERT_EQ(items.size(), 6);
    // Every part an item can show: a delay with its help, compatibility lines, the fallback.
    for (TimelineItem item : items) {
        item.advance = TimelineAdvance::after(2.5);
        if (item.kind == Kind::slide)
            item.slide.issues = {issue("animation", "slide 1", "Animations and transitions on this slide are not played.",
                                       Severity::blocker)};
        model.update(item);
        ASSERT_FALSE(model.error()) << model.error()->toStdString();
    }
    // Maps each kind to the name used in traces. The ASSERT_NE below fails for any kind this table
    // does not list.
    const std::pair<Kind, const char*> kinds[] = {{Kind::slide, "slide"},
                                                  {Kind::photo, "photo"},
                                                  {Kind::video, "movie"},
                                                  {Kind::blocked, "blocked"}};

    // The inspector as the operator window holds it: in a column between 265 and 340 wide.
    TimelineInspector inspector(&model);
    inspector.show();
    // Four widths spanning 265 to 340, each checked for every item.
    for (const int width : {265, 290, 315, 340}) {
        inspector.resize(width, 900);
        for (const TimelineItem& item : model.show().items()) {
            const bool google = item.googleDeckID.has_value();
            const auto kind = std::find_if(std::begin(kinds), std::end(kinds), [&](const auto& k) { return k.first == item.kind; });
            ASSERT_NE(kind, std::end(kinds));
            SCOPED_TRACE(std::string(google ? "pending Google deck" : kind->second) + " at " + std::to_string(width));
            model.select(item.id());
            // Events are processed so the layout settles for the new selection before anything is
            // measured.
            QApplication::processEvents();
            QWidget* viewport = inspector.viewport();
            EXPECT_LE(inspector.content()->width(), viewport->width());
            // Nothing runs under the scroll bar: every control and text lies inside the viewport.
            for (QWidget* part : inspector.content()->findChildren<QWidget*>()) {
                // Hidden parts are skipped; only what the operator can see must fit.
                if (!part->isVisibleTo(&inspector))
                    continue;
                // The part's rectangle in viewport coordinates. QRect::right() is inclusive, so it
                // must not exceed width - 1.
                const QRect at(part->mapTo(viewport, QPoint()), part->size());
                EXPECT_GE(at.left(), 0) << part->metaObject()->className();
                EXPECT_LE(at.right(), viewport->width() - 1)
                    << part->metaObject()->className() << " " << part->accessibleName().toStdString() << " "
                    << (qobject_cast<QLabel*>(part) ? qobject_cast<QLabel*>(part)->text().toStdString() : "")
                    << " ends at " << at.right() << " in a viewport " << viewport->width() << " wide";
            }
        }
    }
}

TEST(TimelineInspector, LearnsWhetherAMovieHasSoundWithoutReadingItOnTheMainThread)
{
    // Opening a movie file holds the window for as long as the file system and the container
    // take, seconds on a busy machine: the inspector asks the thread pool, once per file.
    MovieFixture movies;
    Inspecting in;
    in.rig.import({movies.colourCounter("silent.mp4", 15, 30, false), movies.colourCounter("loud.mp4", 15, 30, true)});
    ASSERT_EQ(in.model.show().items().size(), 2);

    struct Case {
        const char* name;
        int index;
        bool muted;
    };
    // The second round selects both movies again, so a repeated selection is also checked against
    // the main-thread open count.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : {Case{"silent movie", 0, true}, Case{"movie with sound", 1, false}}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(round);
            // Snapshot of the counter of movie opens on the main thread. It must be unchanged
            // after the label settles.
            const quint64 before = platform::MovieAsset::mainThreadOpens();
            in.model.select(in.item(c.index).id());
            EXPECT_TRUE(waitUntil([&] { return !in.inspector.mutedLabel()->isHidden() == c.muted; }));
            EXPECT_EQ(platform::MovieAsset::mainThreadOpens(), before);
        }
    }
}

TEST(TimelineInspector, WithNothingInPreviewOnlyTheHeadingAndTheHintShow)
{
    Inspecting in;
    in.rig.import({in.rig.png("a.png")});
    EXPECT_FALSE(in.inspector.itemPane()->isHidden());
    // Removing the only item leaves Preview empty, which shows the hint and hides the item pane.
    in.inspector.removeButton()->click();
    EXPECT_TRUE(in.model.show().items().isEmpty());
    EXPECT_FALSE(in.inspector.hint()->isHidden());
    EXPECT_EQ(in.inspector.hint()->text(), TimelineInspector::kHint);
    EXPECT_TRUE(in.inspector.itemPane()->isHidden());
}

TEST(TimelineInspector, TheDelayStartsAtFiveSecondsInTheLocalesOwnFormAndRefusedEntriesShowTheStoredOne)
{
    // Keeps the starting default locale so it can be restored after both rounds.
    const QLocale before;
    struct Locale {
        QLocale locale;
        QString five;
        QString entry;
        double entered;
    };
    const QList<Locale> locales{
        {QLocale(QLocale::English, QLocale::UnitedStates), "5.0", "7.25", 7.25},
        {QLocale(QLocale::German, QLocale::Germany), "5,0", "7,25", 7.25},
    };
    for (const Locale& l : locales) {
        SCOPED_TRACE(l.five.toStdString());
        QLocale::setDefault(l.locale);
        Inspecting in;
        in.rig.import({in.rig.png("a.png"), in.rig.png("b.png")});
        QComboBox* advance = in.inspector.advancePicker();
        QLineEdit* field = in.inspector.secondsField();

        // Index 1 is "After a delay". Chosen from Manual, it starts the item at 5 s.
        advance->activated(1);
        EXPECT_EQ(in.preview().advance, TimelineAdvance::after(5));
        EXPECT_EQ(advance->currentText(), "After a delay");
        EXPECT_FALSE(in.inspector.delayPane()->isHidden());
        // Five seconds is shown with one decimal and the locale's separator, for example "5.0" or
        // "5,0".
        EXPECT_EQ(field->text(), l.five);
        EXPECT_EQ(field->placeholderText(), "Seconds after Take");

        // Entered as typed: no rounding.
        in.commitDelay(l.entry);
        EXPECT_EQ(in.preview().advance, TimelineAdvance::after(l.entered));
        // The stored delay keeps the typed 7.25, while the field shows it with one decimal in the
        // current locale.
        EXPECT_EQ(field->text(), QLocale().toString(l.entered, 'f', 1));

        // "After a delay" again starts over at 5 s only when it is not already chosen.
        advance->activated(1);
        EXPECT_EQ(in.preview().advance, TimelineAdvance::after(l.entered));
        advance->activated(0);
        EXPECT_EQ(in.preview().advance, TimelineAdvance::manual());
        EXPECT_TRUE(in.inspector.delayPane()->isHidden());
        advance->activated(1);
        EXPECT_EQ(in.preview().advance, TimelineAdvance::after(5));

        // Outside the document's limits: the model's sentence, and the stored delay shows again.
        for (const QString& refused : {QStringLiteral("0"), QStringLiteral("90000")}) {
            in.commitDelay(refused);
            ASSERT_TRUE(in.model.error());
            EXPECT_EQ(*in.model.error(), kDelayError);
            in.model.setError(std::nullopt);
            // A refused entry leaves the stored 5 s, and the field goes back to showing it.
            EXPECT_EQ(in.preview().advance, TimelineAdvance::after(5));
            EXPECT_EQ(field->text(), l.five);
        }

        // Text that is no number goes back to the stored delay and sends nothing.
        const QString status = in.model.status();
        // A Take changes the status first. Comparing against that status afterwards shows the
        // failed entry sent nothing.
        in.model.take();
        const QString taken = in.model.status();
        in.commitDelay(QStringLiteral("soon"));
        EXPECT_EQ(field->text(), l.five);
        EXPECT_EQ(in.model.status(), taken);
        EXPECT_FALSE(in.model.error());
        (void)status;

        // Another item in Preview shows its own rule.
        in.model.select(in.item(1).id());
        EXPECT_EQ(advance->currentText(), "Manual");
        EXPECT_TRUE(in.inspector.delayPane()->isHidden());
    }
    QLocale::setDefault(before);
}

TEST(TimelineInspector, NotesAreStoredAsTypedKeepTheCursorAndAreCutAtTwentyThousandCharacters)
{
    Inspecting in;
    in.rig.import({in.rig.png("a.png"), in.rig.png("b.png")});
    QPlainTextEdit* editor = in.inspector.notesEditor();
    editor->setFocus();
    // Each keystroke is stored in the Preview item's notes right away.
    type(editor, QStringLiteral("Hi!"));
    EXPECT_EQ(in.preview().slide.notes, "Hi!");
    EXPECT_EQ(editor->toPlainText(), "Hi!");
    EXPECT_EQ(editor->textCursor().position(), 3);
    // The operator's own keystrokes were never written back: undo still knows them.
    EXPECT_TRUE(editor->document()->isUndoAvailable());
    // Left moves before "!", so "?" lands between "i" and "!". The cursor must stay right after
    // it, at 3.
    press(editor, Qt::Key_Left);
    type(editor, QStringLiteral("?"));
    EXPECT_EQ(in.preview().slide.notes, "Hi?!");
    EXPECT_EQ(editor->textCursor().position(), 3);

    // A paste of 25,000 characters, each a letter with a combining mark: the first 20,000 stay.
    QString pasted;
    // 25,000 pairs of a letter and a combining mark are 50,000 UTF-16 units. Keeping 20,000 pairs
    // gives 40,000 units, and the cut falls between pairs, so the stored text is a prefix of the
    // paste.
    for (int n = 0; n < 25'000; ++n)
        pasted += QStringLiteral("e\u0301");
    editor->selectAll();
    QApplication::clipboard()->setText(pasted);
    editor->paste();
    const QString stored = in.preview().slide.notes;
    EXPECT_EQ(stored.size(), 40'000);
    EXPECT_TRUE(pasted.startsWith(stored));
    EXPECT_EQ(editor->toPlainText(), stored);

    // The next item shows its own notes; coming back shows these again.
    in.model.select(in.item(1).id());
    EXPECT_TRUE(editor->toPlainText().isEmpty());
    in.model.select(in.item(0).id());
    EXPECT_EQ(editor->toPlainText(), stored);
}

TEST(TimelineInspector, NotesWithOneRunLongerThanAThousandCharactersWrapAnywhereOtherNotesAtWords)
{
    Inspecting in;
    in.rig.import({in.rig.png("a.png")});
    QPlainTextEdit* editor = in.inspector.notesEditor();
    QString prose;
    // "Thank the crew. " is 16 characters, so the loop stops after 1,250 repeats, at exactly
    // 20,000 characters.
    while (prose.size() < 19'990)
        prose += QStringLiteral("Thank the crew. ");
    // A run of 1,000 characters without a break keeps word wrapping, while 1,001 switches the
    // whole editor to wrapping anywhere. Ideographs break between each other, so 5,000 of them do
    // not form a long run.
    const struct {
        const char* name;
        QString notes;
        QTextOption::WrapMode wrap;
    } cases[] = {
        {"a few words", QStringLiteral("Welcome everyone."), QTextOption::WrapAtWordBoundaryOrAnywhere},
        {"prose at the limit", prose, QTextOption::WrapAtWordBoundaryOrAnywhere},
        {"a run of a thousand", QString(1000, u'n'), QTextOption::WrapAtWordBoundaryOrAnywhere},
        {"ideographs break between each other", QString(5000, QChar(0x4E00)), QTextOption::WrapAtWordBoundaryOrAnywhere},
        {"one run over a thousand amid prose", "See " + QString(1001, u'n') + " and more.", QTextOption::WrapAnywhere},
        {"the limit in one run", QString(20'000, u'n'), QTextOption::WrapAnywhere},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the Preview item's notes through the model, and the editor must follow.
        in.model.notes(c.notes);
        ASSERT_EQ(editor->toPlainText(), c.notes);
        EXPECT_EQ(editor->wordWrapMode(), c.wrap);
    }

    // Typing across the bound changes the wrapping for the keystrokes after it.
    in.model.notes(QString(1000, u'n'));
    editor->setFocus();
    editor->moveCursor(QTextCursor::End);
    type(editor, QStringLiteral("n"));
    EXPECT_EQ(editor->wordWrapMode(), QTextOption::WrapAnywhere);
    press(editor, Qt::Key_Backspace);
    EXPECT_EQ(editor->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    EXPECT_EQ(in.preview().slide.notes, QString(1000, u'n'));
}

TEST(TimelineInspector, RepeatedFindingsShowOnceAtTheirFirstPlace)
{
    // Findings count as repeats when code and location match. The first one is kept whatever its
    // severity or message.
    const auto a1 = issue("animation", "slide 1", "first", Severity::blocker);
    const auto a1again = issue("animation", "slide 1", "again", Severity::warning);
    const auto a2 = issue("animation", "slide 2", "other place", Severity::blocker);
    const auto f1 = issue("font", "slide 1", "other code", Severity::warning);
    struct Case {
        QList<CompatibilityIssue> input;
        QStringList messages;
    };
    // In the last case a1again comes before a1, so "again" is the message kept for that place.
    const QList<Case> cases{
        {{}, {}},
        {{a1, a1again}, {"first"}},
        {{a1, f1, a1again, a2}, {"first", "other code", "other place"}},
        {{f1, a1again, a1}, {"other code", "again"}},
    };
    for (const Case& c : cases) {
        QStringList messages;
        for (const CompatibilityIssue& kept : TimelineInspector::uniqueIssues(c.input))
            messages.append(kept.message);
        EXPECT_EQ(messages, c.messages);
    }

    // Shown the same way, blockers in orange and warnings in the secondary colour.
    Inspecting in;
    in.rig.import({in.rig.png("a.png")});
    in.change([&](TimelineItem& item) { item.slide.issues = {a1, f1, a1again, a2}; });
    const QList<QLabel*> lines = in.inspector.issueLabels();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0]->text(), "first");
    EXPECT_EQ(lines[1]->text(), "other code");
    EXPECT_EQ(lines[2]->text(), "other place");
    // The blocker's text colour must differ from the warning's.
    EXPECT_NE(lines[0]->palette().color(QPalette::WindowText), lines[1]->palette().color(QPalette::WindowText));
}

TEST(TimelineInspector, InsertMoveAndRemoveActOnTheItemInPreview)
{
    Inspecting in;
    in.rig.import({in.rig.png("a.png"), in.rig.png("b.png"), in.rig.png("c.png")});
    // Three pictures, in import order.
    const QList<platform::Uuid> ids{in.item(0).id(), in.item(1).id(), in.item(2).id()};
    auto order = [&] {
        QList<platform::Uuid> now;
        for (const TimelineItem& item : in.model.show().items())
            now.append(item.id());
        return now;
    };

    // The first item cannot move earlier.
    in.model.select(ids[0]);
    // The first item cannot move earlier, so the order is unchanged.
    in.inspector.moveEarlierButton()->click();
    EXPECT_EQ(order(), ids);
    in.inspector.moveLaterButton()->click();
    EXPECT_EQ(order(), (QList<platform::Uuid>{ids[1], ids[0], ids[2]}));
    // The moved item stays in Preview.
    EXPECT_EQ(in.model.show().previewID(), ids[0]);

    // The insertion point goes right after the item, inside its deck.
    in.model.setInsertion(TimelineInsertion::end());
    in.inspector.insertAfterButton()->click();
    std::optional<platform::Uuid> deck;
    // Finds the deck that holds ids[0]. The expected insertion names that deck with no item.
    for (const TimelineSection& section : in.model.show().document().sections) {
        for (const TimelineItem& item : section.items) {
            if (item.id() == ids[0])
                deck = section.id;
        }
    }
    ASSERT_TRUE(deck);
    EXPECT_EQ(in.model.insertion(), TimelineInsertion::inside(*deck, std::nullopt));

    // Remove acts at once, without a question.
    in.inspector.removeButton()->click();
    EXPECT_EQ(order(), (QList<platform::Uuid>{ids[1], ids[2]}));
    // The timeline puts its first item into Preview, and the inspector follows.
    EXPECT_EQ(in.model.show().previewID(), ids[1]);
    EXPECT_EQ(in.inspector.title()->text(), in.item(0).title());
}

TEST(TimelineInspector, IsInactiveWhileTheModelIsWorking)
{
    Inspecting in;
    in.rig.import({in.rig.png("a.png")});
    EXPECT_TRUE(in.inspector.content()->isEnabled());
    // A drop being read is work.
    const std::optional<platform::Uuid> drop = in.model.beginDrop();
    ASSERT_TRUE(drop);
    EXPECT_TRUE(in.model.working());
    EXPECT_FALSE(in.inspector.content()->isEnabled());
    EXPECT_FALSE(in.inspector.removeButton()->isEnabled());
    in.model.finishDrop(*drop);
    EXPECT_TRUE(in.inspector.content()->isEnabled());
}

TEST(TimelineInspector, ADelayBeingTypedSurvivesEveryUnrelatedChangeOfTheModel)
{
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    Inspecting in;
    in.rig.import({in.rig.png("a.png"), in.rig.png("b.png"), in.rig.png("c.png")});
    // Long enough that no automatic advance moves Preview on while the test runs.
    in.change([](TimelineItem& item) { item.advance = TimelineAdvance::after(600); });
    const platform::Uuid typedFor = in.preview().id();
    QLineEdit* field = in.inspector.secondsField();
    field->setFocus();
    field->selectAll();
    // "12" is typed but not committed.
    type(field, "12");
    ASSERT_EQ(field->text(), "12");

    struct Change {
        const char* name;
        std::function<void()> run;
    };
    // Each change reaches the inspector. None of them may reset the field's text or commit the
    // typed entry.
    const QList<Change> changes{
        {"another item's delay",
         [&] {
             TimelineItem other = in.item(1);
             other.advance = TimelineAdvance::after(30);
             in.model.update(other);
         }},
        {"the event's title", [&] { in.model.rename("Gala"); }},
        {"another item's notes",
         [&] {
             TimelineItem other = in.item(2);
             other.slide.notes = "Thank the sponsors";
             in.model.update(other);
         }},
        {"the item in Preview chosen again", [&] { in.model.select(typedFor); }},
        {"the local test output started", [&] { in.rig.serve(); }},
        {"a Take", [&] { in.model.take(); }},
        {"Clear", [&] { in.model.clear(); }},
        {"Blackout", [&] { in.model.blackout(); }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        c.run();
        ASSERT_FALSE(in.model.error()) << in.model.error()->toStdString();
        // Preview must stay on the same item, so the field still belongs to the item the entry was
        // typed for.
        ASSERT_EQ(in.preview().id(), typedFor);
        EXPECT_EQ(field->text(), "12");
        EXPECT_EQ(in.preview().advance, TimelineAdvance::after(600));
    }
    // The entry goes on where it was and is stored as typed.
    type(field, ".5");
    press(field, Qt::Key_Return);
    EXPECT_EQ(in.preview().advance, TimelineAdvance::after(12.5));
    EXPECT_EQ(field->text(), "12.5");
    QLocale::setDefault(before);
}

TEST(TimelineInspector, AnInspectorClosedWhileADelayIsBeingTypedSendsNothing)
{
    ModelRig rig;
    rig.import({rig.png("a.png")});
    WickModel& model = *rig;
    TimelineItem item = *model.show().previewItem();
    item.advance = TimelineAdvance::after(600);
    model.update(item);
    const QString status = model.status();
    auto inspector = std::make_unique<TimelineInspector>(&model);
    inspector->show();
    // The window has to be active for its field to hold the focus and lose it when the inspector
    // is destroyed.
    inspector->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return inspector->isActiveWindow(); }));
    QLineEdit* field = inspector->secondsField();
    field->setFocus();
    field->selectAll();
    type(field, "12");
    // Its field loses the focus while the inspector is being taken apart.
    inspector.reset();
    // Nothing was committed: the delay is still 600 s and the status has not changed.
    EXPECT_EQ(model.show().previewItem()->advance, TimelineAdvance::after(600));
    EXPECT_EQ(model.status(), status);
    EXPECT_FALSE(model.error());
}
