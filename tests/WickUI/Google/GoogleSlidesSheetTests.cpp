// The Google Slides sheet over a real Google Slides model: a cache in a temporary folder, the
// stand-in provider over HTTPS, an in-memory keyring and the fake live capture. The controls are
// found by their labels and driven as the operator drives them (clicks, typed keys, Escape).

#include "WickUI/Google/GoogleSlidesSheet.h"

#include "Platform/Core/Json.h"
#include "Platform/Core/ReferenceDate.h"
#include "Platform/Core/Uuid.h"
#include "WickCore/Google/GoogleAccount.h"
#include "WickUI/Google/CropSlider.h"
#include "WickUI/Google/DisclosureGroup.h"
#include "WickUI/Google/GoogleAccountSetup.h"
#include "WickUI/Google/GoogleOfflineSection.h"
#include "WickUI/Google/GoogleOnlineSection.h"
#include "WickUI/Google/GoogleSavedCopies.h"
#include "WickUI/Google/GoogleSlidesModel.h"
#include "WickUI/Google/PngPreview.h"
#include "WickUI/Google/SegmentedControl.h"
#include "WickUI/Window/Theme.h"

#include "support/GoogleSlidesRig.h"
#include "support/ImageFixtures.h"
#include "support/MemorySecretStore.h"
#include "support/QtPrinters.h"
#include "support/ShownText.h"
#include "support/WaitUntil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>

using namespace wick;
using platform::Uuid;
using test::GoogleSlidesRig;

namespace {

// Puts the deck identifier into the %1 slot of the edit-link pattern, so every test hands the
// model a link of the same shape and only the identifier varies.
QString linkFor(const QString& deck)
{
    return QStringLiteral("https://docs.google.com/presentation/d/%1/edit").arg(deck);
}

// Ten characters is short enough that the presentation picker shows it whole, still followed by
// the ellipsis; the forty-character one below is cut to its first twelve characters.
const QString tenCharacterDeck = QStringLiteral("abcdefghij");
const QString fortyCharacterDeck = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789ABCD");

// Every button of ROOT with this label; the sheet has each label once.
QPushButton* button(QWidget* root, const QString& label)
{
    // Every match is visited so that a duplicate label is reported; ADD_FAILURE does not stop the
    // test, so the last match is returned, and nullptr when there is none.
    QPushButton* found = nullptr;
    for (QPushButton* candidate : root->findChildren<QPushButton*>()) {
        if (candidate->text() != label)
            continue;
        // A second match means the lookup by label is ambiguous, and the test should fail rather
        // than silently drive whichever button came last.
        if (found)
            ADD_FAILURE() << "two buttons labelled " << label.toStdString();
        found = candidate;
    }
    if (!found)
        ADD_FAILURE() << "no button labelled " << label.toStdString();
    return found;
}

// Compares the label's raw text exactly, so a rich-text label matches only on its markup as
// stored; the first match wins and nullptr comes back with a non-fatal failure.
QLabel* labelWithText(QWidget* root, const QString& text)
{
    for (QLabel* label : root->findChildren<QLabel*>())
        if (label->text() == text)
            return label;
    ADD_FAILURE() << "no label reading " << text.toStdString();
    return nullptr;
}

// Press and release go through QApplication::sendEvent, which delivers synchronously, so the
// widget has handled both before the call returns and no event loop has to run.
void sendKey(QWidget* widget, int key, const QString& text = {}, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // The key code drives editing and shortcuts (Escape, Ctrl+Z with modifiers), while TEXT is
    // what a line edit inserts for a printable key.
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(widget, &release);
}

// Types TEXT into the field key by key, as the operator would.
void type(QLineEdit* field, const QString& text)
{
    // Focus is set first, as a real keystroke reaches only the focused field.
    field->setFocus();
    // For ASCII the Qt key code equals the upper-case character code, e.g. 's' is sent as
    // Qt::Key_S with text "s"; other characters go as Key_unknown and are inserted from their text
    // alone.
    for (const QChar c : text)
        sendKey(field, c.unicode() < 128 ? int(c.toUpper().unicode()) : int(Qt::Key_unknown), QString(c));
}

// PNG bytes are the form in which live capture frames and prepared pages reach the previews, so
// the tests build frames the same way.
QByteArray pngFrame(QSize size, QColor colour)
{
    return test::encode(test::solidImage(size, colour), "png");
}

// Only visible boxes count: an alert that was closed can still be found among the sheet's
// children, and a box not parented under the sheet is never found.
QList<QMessageBox*> shownAlerts(QWidget* sheet)
{
    QList<QMessageBox*> alerts;
    for (QMessageBox* box : sheet->findChildren<QMessageBox*>())
        if (box->isVisible())
            alerts.append(box);
    return alerts;
}

// Fixture shared by the sheet tests: a shown operator window to parent the sheet, the rig holding
// the model and its fakes, and the sheet itself, built only when a test calls open().
class SheetTest : public ::testing::Test {
protected:
    SheetTest()
    {
        // A fixed US English locale makes date and time text predictable, e.g. the "May 9, 2026"
        // of the saved-copy rows.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        operatorWindow.resize(1200, 800);
        operatorWindow.show();
    }
    ~SheetTest() override
    {
        // The sheet is destroyed explicitly before the default locale is put back; declared last,
        // it would also go before the rig and the operator window it depends on.
        sheet.reset();
        QLocale::setDefault(QLocale::system());
    }

    // Builds a new sheet over whatever state the model already has, so tests can set the model up
    // before opening and check what the sheet shows at once.
    GoogleSlidesSheet& open()
    {
        // The rig's clock is passed in, so freshness is judged by the time the tests advance
        // rather than by the system clock.
        sheet = std::make_unique<GoogleSlidesSheet>(*rig, &operatorWindow, &rig.clock);
        sheet->show();
        GoogleSlidesRig::settle();
        return *sheet;
    }

    // Looks up a button anywhere in the open sheet by its exact label; the sheet must already be
    // open.
    QPushButton* control(const QString& label) { return button(sheet.get(), label); }

    // The link decides which deck the new source refers to; finish() is called so the source is
    // registered before the test goes on.
    void addSource(const QString& deck, GooglePlaybackMode mode)
    {
        rig->setLink(linkFor(deck));
        rig->addSource(mode);
        rig.finish();
    }

    // An online source whose window shows a fresh frame (previewing).
    Uuid previewOnline(const QByteArray& frame = pngFrame(QSize(320, 180), Qt::darkCyan))
    {
        addSource(GoogleSlidesRig::deckID, GooglePlaybackMode::online);
        // The synthetic live application is the one the test-window path accepts, so the choice
        // succeeds without a real browser window.
        rig->chooseWindow(QString::fromLatin1(GoogleSlidesModel::syntheticLiveApplicationID));
        // The generation of the most recent choice identifies this capture; frames are tagged with
        // it so they count for it.
        const Uuid generation = rig.capture->choices.last().generation;
        rig.capture->frame(frame, generation);
        return generation;
    }

    // Walks the whole path to on air: fresh frame, approval, take; the assertion stops the test if
    // the model refuses any step.
    void goOnAir()
    {
        const Uuid generation = previewOnline();
        rig->approve();
        rig->takeOnline();
        ASSERT_TRUE(rig->liveState().isOnAir());
        // One more frame of the same generation arrives after the take, so the on-air window has a
        // frame newer than the moment it went on air.
        rig.capture->frame(pngFrame(QSize(320, 180), Qt::darkCyan), generation);
    }

    // The client setup saved and a connection stored in the keyring, as a sign-in leaves them.
    void seedConnection()
    {
        rig->setClientID(GoogleSlidesRig::clientID);
        rig->saveClientID(GoogleSlidesRig::secret);
        rig.finish();
        GoogleCredentials credentials;
        credentials.accessToken = QStringLiteral("ya29.sheet-test");
        credentials.refreshToken = QStringLiteral("1//refresh");
        // Expiry is one hour (3600 s) after now, so the access token counts as unexpired for the
        // test's run.
        credentials.expiresAt = platform::ReferenceDate::now() + 3600;
        credentials.subject = QStringLiteral("1234567890");
        credentials.email = QStringLiteral("operator@example.test");
        // The account is built only to compute the keyring account name for this identifier; the
        // credentials go straight into the keyring.
        const GoogleAccount account(GoogleSlidesRig::clientID, nullptr, rig.keyring);
        rig.keyring->add(QString::fromLatin1(GoogleAccount::keyringService), account.keyringAccount(),
                         platform::writeJson(credentials.toJson()));
    }

    // A listed window being validated: the model is busy until finishStart().
    void holdBusy()
    {
        if (!rig->selected() || rig->selected()->mode != GooglePlaybackMode::online)
            addSource(GoogleSlidesRig::deckID, GooglePlaybackMode::online);
        // A single listed window with a fixed id, so selectChromeWindow can choose it by that id.
        rig.capture->windows = {{4194307, 4242, QStringLiteral("Deck"), 1280, 720}};
        rig->refreshChromeWindows();
        rig.finish();
        rig->selectChromeWindow(4194307);
        // Set before the start call, so the capture keeps this start pending and the model stays
        // busy until releaseBusy.
        rig.capture->holdStarts = true;
        rig->startSelectedChromePreview();
        ASSERT_TRUE(rig->busy());
    }

    // Completes the held start and lets the model finish; tests that hold the model busy call this
    // before they end so nothing is left pending.
    void releaseBusy()
    {
        rig.capture->finishStart();
        rig.finish();
    }

    // Parent of the sheet; the sheet's window-modality and transient parent refer to it.
    QWidget operatorWindow;
    GoogleSlidesRig rig;
    // Empty until open(); tests that need the model state first call open() after building it.
    std::unique_ptr<GoogleSlidesSheet> sheet;
};

} // namespace

// Equal minimum and maximum size mean the operator cannot resize the sheet away from 900 × 700.
TEST_F(SheetTest, IsAWindowModalSheetOfFixedSizeOverTheOperatorWindow)
{
    open();
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), &operatorWindow);
    EXPECT_EQ(sheet->size(), QSize(900, 700));
    // Fixed size is checked as min equal to max rather than a size policy, since both come from
    // the sheet.
    EXPECT_EQ(sheet->minimumSize(), sheet->maximumSize());
    EXPECT_EQ(sheet->palette().color(QPalette::Window), theme::windowBackground());
    EXPECT_EQ(sheet->scrollArea()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_TRUE(labelWithText(sheet.get(), "Google Slides"));
}

// Visibility of each part follows the model: pickers and mode sections appear only once a source
// exists and one is selected.
TEST_F(SheetTest, ShowsThePickersAndSectionsOnlyWithSourcesAndASelection)
{
    open();
    // Nothing registered: the introduction, the link row, the account setup and the status.
    EXPECT_FALSE(sheet->presentationPicker()->isVisible());
    EXPECT_FALSE(sheet->modePicker()->isVisible());
    EXPECT_FALSE(sheet->offlineSection()->isVisible());
    EXPECT_FALSE(sheet->onlineSection()->isVisible());
    EXPECT_FALSE(sheet->savedCopies()->isVisible());
    EXPECT_TRUE(sheet->linkField()->isVisible());
    EXPECT_EQ(sheet->linkField()->placeholderText(), "Original Google Slides deck link");
    EXPECT_TRUE(sheet->accountGroup()->isVisible());
    EXPECT_FALSE(sheet->accountGroup()->isExpanded());
    EXPECT_EQ(sheet->statusLine()->text(), GoogleSlidesModel::initialStatus);

    // The first source becomes the selected one, so the picker and the offline section appear,
    // with the mode picker on its first segment.
    addSource(tenCharacterDeck, GooglePlaybackMode::offline);
    EXPECT_TRUE(sheet->presentationPicker()->isVisible());
    EXPECT_TRUE(sheet->offlineSection()->isVisible());
    EXPECT_FALSE(sheet->onlineSection()->isVisible());
    EXPECT_EQ(sheet->modePicker()->current(), 0);

    addSource(fortyCharacterDeck, GooglePlaybackMode::online);
    QComboBox* picker = sheet->presentationPicker();
    ASSERT_EQ(picker->count(), 2);
    // A short identifier is shown whole and still followed by the ellipsis.
    EXPECT_EQ(picker->itemText(0), QStringLiteral("abcdefghij\u2026 \u00b7 offline"));
    EXPECT_EQ(picker->itemText(1), QStringLiteral("abcdefghijkl\u2026 \u00b7 online"));
    // The source just added is selected, so the picker moves to its row and the online section
    // replaces the offline one.
    EXPECT_EQ(picker->currentIndex(), 1);
    EXPECT_FALSE(sheet->offlineSection()->isVisible());
    EXPECT_TRUE(sheet->onlineSection()->isVisible());
    EXPECT_EQ(sheet->modePicker()->current(), 1);
    EXPECT_EQ(sheet->modePicker()->labels(), (QStringList{"Offline snapshot", "Live online player"}));

    // Choosing a row selects that source.
    picker->activated(0);
    EXPECT_EQ(rig->selectedSourceID(), rig->sources()[0].id);
    EXPECT_EQ(picker->currentIndex(), 0);
    EXPECT_TRUE(sheet->offlineSection()->isVisible());
    EXPECT_EQ(sheet->statusLine()->text(), GoogleSlidesModel::sourceSelectedStatus);
}

// With the sources file removed before make(), the selected id names no listed source, and the
// sheet hides both pickers rather than show a row that is not there.
TEST_F(SheetTest, ASelectionNoLongerRegisteredShowsNoModeSection)
{
    addSource(tenCharacterDeck, GooglePlaybackMode::offline);
    // Another sheet's registry replaces the stored list: the selected id is no longer in it.
    ASSERT_TRUE(QFile::remove(QDir(rig.base()).filePath("sources.json")));
    // make() builds the model again from the files left in the cache folder.
    rig.make();
    open();
    EXPECT_FALSE(sheet->presentationPicker()->isVisible());
    EXPECT_FALSE(sheet->modePicker()->isVisible());
}

// The link field and the model's link follow each other both ways: each keystroke edits the model,
// and the model's own change refills the field.
TEST_F(SheetTest, TheLinkFieldEditsTheModelAndFollowsIt)
{
    open();
    // Each typed key updates the model at once, so the partial link is already the model's after
    // typing.
    type(sheet->linkField(), "https://docs");
    EXPECT_EQ(rig->link(), "https://docs");
    // The model's own change of the link (the application model fills it for a deck).
    rig->setLink(linkFor(GoogleSlidesRig::deckID));
    EXPECT_EQ(sheet->linkField()->text(), linkFor(GoogleSlidesRig::deckID));

    control("Add Offline")->click();
    rig.finish();
    ASSERT_EQ(rig->sources().size(), 1);
    EXPECT_EQ(rig->sources()[0].mode, GooglePlaybackMode::offline);
    control("Add Online")->click();
    rig.finish();
    ASSERT_EQ(rig->sources().size(), 2);
    EXPECT_EQ(rig->sources()[1].mode, GooglePlaybackMode::online);
    EXPECT_EQ(sheet->presentationPicker()->count(), 2);

    // A link the model refuses: its sentence in the alert, the status from the model.
    sheet->linkField()->selectAll();
    type(sheet->linkField(), "https://example.com/deck");
    control("Add Online")->click();
    // The alert's text is the model's error sentence itself, and the refused add leaves the source
    // count unchanged at two.
    ASSERT_TRUE(sheet->errorAlert());
    EXPECT_EQ(sheet->errorAlert()->text(), rig->error().value_or(QString()));
    EXPECT_EQ(sheet->statusLine()->text(), GoogleSlidesModel::blockedStatus);
    EXPECT_EQ(rig->sources().size(), 2);
}

// Clicking a segment changes the mode of the selected source rather than adding one, so its picker
// row now reads online.
TEST_F(SheetTest, TheModePickerSwitchesTheSelectedSource)
{
    addSource(GoogleSlidesRig::deckID, GooglePlaybackMode::offline);
    open();
    sheet->modePicker()->click(1);
    rig.finish();
    EXPECT_EQ(rig->selected()->mode, GooglePlaybackMode::online);
    EXPECT_EQ(sheet->modePicker()->current(), 1);
    EXPECT_TRUE(sheet->onlineSection()->isVisible());
    EXPECT_EQ(sheet->statusLine()->text(), GoogleSlidesModel::modeSwitchedStatus);
    EXPECT_EQ(sheet->presentationPicker()->itemText(0), QStringLiteral("1AbCdEfGhIjK\u2026 \u00b7 online"));
}

// On air the model refuses a switch to offline and sets nothing, so the segmented control keeps
// showing the online segment it had.
TEST_F(SheetTest, ARefusedModeSwitchSnapsBackWithTheModelsAlert)
{
    goOnAir();
    open();
    ASSERT_EQ(sheet->modePicker()->current(), 1);
    // The click reports the choice to the sheet; only the model's answer decides which segment
    // stays shown.
    sheet->modePicker()->click(0);
    EXPECT_EQ(rig->selected()->mode, GooglePlaybackMode::online);
    EXPECT_EQ(sheet->modePicker()->current(), 1);
    EXPECT_TRUE(sheet->onlineSection()->isVisible());
    ASSERT_TRUE(sheet->errorAlert());
    EXPECT_EQ(sheet->errorAlert()->windowTitle(), "Google action blocked");
    EXPECT_EQ(sheet->errorAlert()->text(), GoogleSlidesModel::modeOnAirError);
}

// While busy the controls are disabled; these calls bypass that, as a click that got through
// would, to check the sheet snaps back to the model.
TEST_F(SheetTest, ChoicesRefusedWhileBusySnapBack)
{
    addSource(tenCharacterDeck, GooglePlaybackMode::offline);
    holdBusy();  // a second, online source, being validated
    open();
    QComboBox* picker = sheet->presentationPicker();
    ASSERT_EQ(picker->currentIndex(), 1);
    // Disabled controls take no clicks; the model refuses a call that gets through all the same.
    picker->setCurrentIndex(0);
    picker->activated(0);
    EXPECT_EQ(picker->currentIndex(), 1);
    EXPECT_EQ(rig->selectedSourceID(), rig->sources()[1].id);
    // Calls the segmented control's callback directly, skipping its disabled state, so only the
    // model's refusal keeps segment 1.
    sheet->modePicker()->onChosen(0);
    EXPECT_EQ(sheet->modePicker()->current(), 1);
    EXPECT_EQ(rig->selected()->mode, GooglePlaybackMode::online);
    releaseBusy();
}

// Checks every gated control against the model's busy flag and the identifier as typed, for idle
// and busy in turn.
TEST_F(SheetTest, EnablesEachControlAsTheModelStateAllows)
{
    // A saved copy, so that its row's buttons are there to check.
    rig.store->accept(GoogleSlidesRig::candidate());
    // make() rebuilds the model after the copy is stored, so the saved-copy row and its buttons
    // exist when the sheet opens.
    rig.make();
    addSource(tenCharacterDeck, GooglePlaybackMode::offline);
    open();

    // One identifier case: its name for the trace, the text set on the model, and whether the
    // model counts it as valid.
    struct Identifier {
        const char* name;
        QString text;
        bool valid;
    };
    // Padding makes an otherwise valid identifier invalid as typed; trimming happens only on save.
    const Identifier identifiers[] = {
        {"valid", GoogleSlidesRig::clientID, true},
        {"invalid", QStringLiteral("not-a-client"), false},
        {"padded", QStringLiteral(" ") + GoogleSlidesRig::clientID, false},
        {"blank", QString(), false},
    };
    // Controls that follow busy alone, and those that also need a valid identifier as typed.
    const QStringList busyGated{"Add Offline", "Add Online", "Save Client Setup", "Load into Preview", "Delete Copy\u2026"};
    // These need both an idle model and a valid identifier; the neverDisabled ones stay usable so
    // the operator can always close or cancel.
    const QStringList identifierGated{"Connect Google\u2026", "Forget Saved Connection", "Prepare Snapshot"};
    const QStringList neverDisabled{"Done", "Discard", "Cancel"};

    // Idle runs first; busy is entered once and kept for every identifier case, since nothing in
    // the inner loop releases it.
    for (const bool busy : {false, true}) {
        if (busy)
            holdBusy();
        for (const Identifier& identifier : identifiers) {
            // The identifier is set through the model, and the sheet's enabled states are read
            // straight after without a settle.
            rig->setClientID(identifier.text);
            // The trace names the busy state and identifier, so a failing expectation tells which
            // of the eight combinations it came from.
            SCOPED_TRACE(std::string(busy ? "busy, " : "idle, ") + identifier.name);
            for (const QString& label : busyGated)
                EXPECT_EQ(control(label)->isEnabled(), !busy) << label.toStdString();
            for (const QString& label : identifierGated)
                EXPECT_EQ(control(label)->isEnabled(), !busy && identifier.valid) << label.toStdString();
            for (const QString& label : neverDisabled)
                EXPECT_TRUE(control(label)->isEnabled()) << label.toStdString();
            EXPECT_EQ(sheet->presentationPicker()->isEnabled(), !busy);
            EXPECT_EQ(sheet->modePicker()->isEnabled(), !busy);
            EXPECT_EQ(sheet->accountSetup()->clientIDField()->isEnabled(), !busy);
            EXPECT_EQ(sheet->accountSetup()->secretField()->isEnabled(), !busy);
            // The link field stays editable even while busy; only the actions on it are gated.
            EXPECT_TRUE(sheet->linkField()->isEnabled());
            // The status row's spinner and Cancel only while busy.
            EXPECT_EQ(sheet->spinner()->isVisible(), busy);
            EXPECT_EQ(sheet->statusCancel()->isVisible(), busy);
        }
    }
    // Ends the held start; with the model idle again the spinner and status Cancel hide.
    releaseBusy();
    EXPECT_FALSE(sheet->spinner()->isVisible());
    EXPECT_FALSE(sheet->statusCancel()->isVisible());
}

TEST_F(SheetTest, TheStatusRowCancelCancelsTheRunningOperation)
{
    holdBusy();
    open();
    // The status row's Cancel asks the model to cancel; the status changes at once, while the held
    // start still has to be released.
    sheet->statusCancel()->click();
    EXPECT_EQ(rig->status(), GoogleSlidesModel::cancelStatus);
    EXPECT_EQ(sheet->statusLine()->text(), GoogleSlidesModel::cancelStatus);
    releaseBusy();
}

TEST_F(SheetTest, TypingAnIdentifierEmptiesTheSecret)
{
    // The secret field's masking, sensitive-input hint and placeholder are checked before anything
    // is typed.
    open();
    sheet->accountGroup()->setExpanded(true);
    GoogleAccountSetup* account = sheet->accountSetup();
    EXPECT_EQ(account->secretField()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(account->secretField()->inputMethodHints().testFlag(Qt::ImhSensitiveData));
    EXPECT_EQ(account->secretField()->placeholderText(),
              QStringLiteral("Desktop client secret \u00b7 saved only in the system keyring"));
    EXPECT_EQ(account->clientIDField()->placeholderText(),
              QStringLiteral("Desktop client identifier \u00b7 \u2026apps.googleusercontent.com"));

    type(account->secretField(), "s3cret");
    EXPECT_EQ(account->secretField()->text(), "s3cret");
    // One typed character is enough to change the identifier in the model and clear any secret
    // typed beside it.
    type(account->clientIDField(), "1");
    EXPECT_EQ(rig->clientID(), "1");
    EXPECT_TRUE(account->secretField()->text().isEmpty());

    // A change the model makes counts as well.
    type(account->secretField(), "s3cret");
    // A change of identifier coming from the model also clears the secret, not only one typed in
    // the field.
    rig->setClientID(GoogleSlidesRig::clientID);
    EXPECT_EQ(account->clientIDField()->text(), GoogleSlidesRig::clientID);
    EXPECT_TRUE(account->secretField()->text().isEmpty());
}

TEST_F(SheetTest, SavingHandsTheSecretToTheKeyringAndLeavesNothingInTheField)
{
    open();
    sheet->accountGroup()->setExpanded(true);
    GoogleAccountSetup* account = sheet->accountSetup();
    type(account->clientIDField(), GoogleSlidesRig::clientID);
    type(account->secretField(), "GOCSPX-typed_secret");
    // Saving hands the typed secret to the model and empties the field before the model's work
    // finishes.
    control("Save Client Setup")->click();
    EXPECT_TRUE(account->secretField()->text().isEmpty());
    // Nothing of the secret is one undo away.
    account->secretField()->undo();
    sendKey(account->secretField(), Qt::Key_Z, {}, Qt::ControlModifier);
    EXPECT_TRUE(account->secretField()->text().isEmpty());
    rig.finish();

    const GoogleAccount keyAccount(GoogleSlidesRig::clientID, nullptr, rig.keyring);
    // The secret lives in the keyring under the account service name with ".client-setup"
    // appended, for the account name of this identifier.
    const std::optional<QByteArray> stored = rig.keyring->read(
        QString::fromLatin1(GoogleAccount::keyringService) + ".client-setup", keyAccount.keyringAccount());
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, "GOCSPX-typed_secret");
    EXPECT_EQ(sheet->statusLine()->text(), GoogleSlidesModel::setupSavedStatus);
    // The status line reports the save without echoing any part of the secret.
    EXPECT_FALSE(sheet->statusLine()->text().contains("typed_secret"));

    // An empty field saves the identifier alone and keeps the stored secret.
    control("Save Client Setup")->click();
    // The second save with an empty secret field reports that only the identifier was saved, and
    // the stored secret compares equal to the one read before.
    rig.finish();
    EXPECT_EQ(sheet->statusLine()->text(), GoogleSlidesModel::identifierSavedStatus);
    EXPECT_EQ(rig.keyring->read(QString::fromLatin1(GoogleAccount::keyringService) + ".client-setup",
                                keyAccount.keyringAccount()),
              stored);
}

TEST_F(SheetTest, AStoredIdentifierFilledAtOpeningDoesNotEmptyTheSecret)
{
    // Saving with an empty secret stores the identifier alone, which make() then reads back from
    // the settings file.
    rig->setClientID(GoogleSlidesRig::clientID);
    rig->saveClientID(QString());
    rig.finish();
    rig.make();  // the identifier now comes from the settings file
    ASSERT_EQ(rig->clientID(), GoogleSlidesRig::clientID);
    open();
    GoogleAccountSetup* account = sheet->accountSetup();
    EXPECT_EQ(account->clientIDField()->text(), GoogleSlidesRig::clientID);
    // Unlike a later change by the model, the identifier filled in when the sheet opens must not
    // clear a secret typed afterwards.
    type(account->secretField(), "kept");
    GoogleSlidesRig::settle();
    EXPECT_EQ(account->secretField()->text(), "kept");
}

TEST_F(SheetTest, APaddedIdentifierWaitsForSaveToTrimIt)
{
    open();
    GoogleAccountSetup* account = sheet->accountSetup();
    // Two trailing spaces make the identifier invalid as typed, so Connect is disabled while Save
    // stays enabled to trim it.
    type(account->clientIDField(), GoogleSlidesRig::clientID + "  ");
    EXPECT_FALSE(control("Connect Google\u2026")->isEnabled());
    EXPECT_TRUE(control("Save Client Setup")->isEnabled());
    control("Save Client Setup")->click();
    rig.finish();
    // After the save the field shows the model's trimmed identifier, and the identifier-gated
    // buttons enable.
    EXPECT_EQ(account->clientIDField()->text(), GoogleSlidesRig::clientID);
    EXPECT_TRUE(control("Connect Google\u2026")->isEnabled());
    EXPECT_TRUE(control("Forget Saved Connection")->isEnabled());
}

TEST_F(SheetTest, ConnectsAndForgetsTheAccountThroughTheModel)
{
    open();
    sheet->accountGroup()->setExpanded(true);
    GoogleAccountSetup* account = sheet->accountSetup();
    // Before any connection the account line reads the pending text, and it reads the same again
    // after Forget.
    EXPECT_EQ(account->connectionLine()->text(),
              "No Google account verified in this session. Account setup remains pending.");
    type(account->clientIDField(), GoogleSlidesRig::clientID);
    type(account->secretField(), GoogleSlidesRig::secret);
    control("Save Client Setup")->click();
    rig.finish();

    // Connect starts the model's sign-in: the browser is sent to the provider's consent page.
    control("Connect Google\u2026")->click();
    // Connect makes the model busy at once; the browser is opened later, hence the wait.
    EXPECT_TRUE(rig->busy());
    ASSERT_TRUE(test::waitUntil([&] { return !rig.opener->opened.isEmpty(); }));
    // The opened page must start with the authorization endpoint of the provider the rig serves.
    EXPECT_TRUE(rig.opener->opened[0].toString().startsWith(rig.provider.endpoints().authorization));
    // The only button labelled Cancel in the sheet is the status row's, shown while the sign-in
    // runs.
    control("Cancel")->click();
    rig.finish();
    EXPECT_EQ(sheet->statusLine()->text(), GoogleSlidesModel::cancelledStatus);

    seedConnection();
    // The rig's keyring is a MemorySecretStore, so it is cast to count its entries before and
    // after Forget.
    ASSERT_GT(static_cast<test::MemorySecretStore&>(*rig.keyring).size(), 0);
    control("Forget Saved Connection")->click();
    rig.finish();
    EXPECT_EQ(static_cast<test::MemorySecretStore&>(*rig.keyring).size(), 0);
    EXPECT_EQ(account->connectionLine()->text(),
              "No Google account verified in this session. Account setup remains pending.");
    EXPECT_EQ(sheet->statusLine()->text(), GoogleSlidesModel::forgottenStatus);
}

TEST_F(SheetTest, PreparesShowsAndAcceptsACandidate)
{
    // The rig serves a deck with this title for the prepare step to fetch.
    rig.serveDeck(3, 2, "Quarterly review");
    seedConnection();
    addSource(GoogleSlidesRig::deckID, GooglePlaybackMode::offline);
    open();
    GoogleOfflineSection* offline = sheet->offlineSection();
    // Before a candidate is prepared, its accept and discard buttons are hidden.
    EXPECT_FALSE(button(offline, "Accept and Save Static Copy")->isVisible());
    EXPECT_FALSE(button(offline, "Discard")->isVisible());

    control("Prepare Snapshot")->click();
    // The spinner shows while the prepare runs, before finish() lets it complete.
    EXPECT_TRUE(sheet->spinner()->isVisible());
    rig.finish();
    ASSERT_TRUE(rig->prepared()) << rig->error().value_or(QString()).toStdString();
    EXPECT_EQ(offline->candidateLine()->text(), QStringLiteral("Quarterly review \u00b7 2 static pages"));
    EXPECT_TRUE(offline->candidateLine()->isVisible());
    ASSERT_TRUE(offline->preview()->hasPicture());
    EXPECT_TRUE(offline->preview()->isVisible());
    // The first page, 160 x 90, fitted to 140 high.
    EXPECT_EQ(offline->preview()->pixmap().deviceIndependentSize().toSize(), QSize(249, 140));
    EXPECT_EQ(offline->disclosure()->text(), rig->prepared()->manifest.disclosure);
    // The disclosure sentence is taken from the prepared manifest and drawn in the theme's orange.
    EXPECT_EQ(offline->disclosure()->palette().color(QPalette::WindowText), theme::orange());
    EXPECT_EQ(sheet->statusLine()->text(), GoogleSlidesModel::preparedStatus);

    // Accepting saves the candidate as a copy, clears it from the model and hides the candidate
    // line and preview.
    control("Accept and Save Static Copy")->click();
    rig.finish();
    EXPECT_FALSE(rig->prepared());
    EXPECT_FALSE(offline->candidateLine()->isVisible());
    EXPECT_FALSE(offline->preview()->isVisible());
    ASSERT_EQ(rig->snapshots().size(), 1);
    EXPECT_TRUE(sheet->savedCopies()->isVisible());
    EXPECT_TRUE(labelWithText(sheet.get(), "Quarterly review"));
    EXPECT_EQ(sheet->statusLine()->text(), GoogleSlidesModel::acceptedStatus);
}

// A deck's title comes from the remote deck: wherever the sheet shows it (the candidate line, the
// saved copy's row and its tooltip) it reads as it stands, never as markup, in the order its
// characters stand (not as its direction overrides say) and on one line.
TEST_F(SheetTest, ShowsARemoteTitleAsItStands)
{
    // Tags, an image, an entity and a link as title text: shown as plain characters, none of it
    // may turn into markup.
    const QString markup = QStringLiteral("<b>x</b><img src='page.png'> &amp; <a href='https://evil.example'>y</a>");
    // One title case: its trace name, the bytes placed in the reply, the title the manifest must
    // hold and the text a reader must see.
    struct Case {
        const char* name;
        QByteArray sent; // inside the reply's JSON string
        // The title after the JSON string in the reply is parsed, escapes included.
        QString title;
        // What the label displays once text format is applied: here the direction override is gone
        // and the CR LF pair is one space.
        QString shown;
    } const cases[] = {
        {"markup", markup.toUtf8(), markup, markup},
        {"a direction override and a line break", R"(\u202egnp.exe\r\nsecond line)",
         QStringLiteral("\u202egnp.exe\r\nsecond line"), QStringLiteral("gnp.exe second line")},
    };
    seedConnection();
    addSource(GoogleSlidesRig::deckID, GooglePlaybackMode::offline);
    open();
    // Each case accepts one more copy, so the expected count grows by one per case.
    qsizetype saved = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new deck reply is served before each prepare, so each case fetches its own title.
        rig.serveDeck(2, 0, c.sent);
        control("Prepare Snapshot")->click();
        rig.finish();
        ASSERT_TRUE(rig->prepared()) << rig->error().value_or(QString()).toStdString();
        ASSERT_EQ(rig->prepared()->manifest.title, c.title);
        // shownText turns a label's text and format into what is displayed, so markup taken as
        // rich text would show up as a difference.
        QLabel* candidate = sheet->offlineSection()->candidateLine();
        EXPECT_EQ(test::shownText(candidate->text(), candidate->textFormat()),
                  c.shown + QStringLiteral(" \u00b7 2 static pages"));

        control("Accept and Save Static Copy")->click();
        rig.finish();
        ASSERT_EQ(rig->snapshots().size(), ++saved);
        // The saved row is found by the shown text, so a row that kept the override or line break
        // is not found.
        QLabel* row = labelWithText(sheet->savedCopies(), c.shown);
        ASSERT_TRUE(row);
        EXPECT_EQ(test::shownText(row->text(), row->textFormat()), c.shown);
        // The row's tooltip is checked the same way.
        EXPECT_EQ(test::shownText(row->toolTip()), c.shown);
    }
}

TEST_F(SheetTest, DiscardDropsTheCandidate)
{
    rig.serveDeck(2, 0);
    seedConnection();
    addSource(GoogleSlidesRig::deckID, GooglePlaybackMode::offline);
    // The candidate is prepared through the model before the sheet opens, so the sheet must show
    // an existing candidate.
    rig->prepareOffline();
    rig.finish();
    ASSERT_TRUE(rig->prepared());
    open();
    control("Discard")->click();
    EXPECT_FALSE(rig->prepared());
    EXPECT_FALSE(sheet->offlineSection()->candidateLine()->isVisible());
    // Discard reuses the model's cancel status.
    EXPECT_EQ(sheet->statusLine()->text(), GoogleSlidesModel::cancelStatus);
}

TEST_F(SheetTest, ListsTheSavedCopiesWithTheirPagesAndImportTime)
{
    // Read in UTC, so that the written time is known.
    struct UtcZone {
        // Captured before the constructor body sets TZ; a null value means TZ was unset, unlike
        // set but empty.
        QByteArray saved = qgetenv("TZ");
        UtcZone()
        {
            // tzset makes the C library read the new TZ, so local times come out in UTC.
            qputenv("TZ", "UTC");
            tzset();
        }
        // TZ is restored, or unset when it was unset, and tzset is called again so later tests see
        // the original zone.
        ~UtcZone()
        {
            if (saved.isNull())
                qunsetenv("TZ");
            else
                qputenv("TZ", saved);
            tzset();
        }
    } utc;
    // 800000000 s after 2001-01-01: 2026-05-09 06:13:20 UTC; newest first.
    rig.store->accept(GoogleSlidesRig::candidate(GoogleSlidesRig::deckID, 2, 800000000));
    // This copy is one hour later, 800003600 s, so it comes first and reads 07:13:20 UTC.
    rig.store->accept(GoogleSlidesRig::candidate(GoogleSlidesRig::deckID, 3, 800003600));
    rig.make();
    open();
    ASSERT_EQ(rig->snapshots().size(), 2);
    EXPECT_TRUE(sheet->savedCopies()->isVisible());
    EXPECT_TRUE(labelWithText(sheet.get(), "SAVED OFFLINE COPIES"));
    // The saved-copy list is capped at 150 pixels high.
    EXPECT_LE(sheet->savedCopies()->list()->maximumHeight(), 150);
    QStringList details;
    // Only the detail labels contain "static pages", which separates them from the title labels.
    for (QLabel* label : sheet->savedCopies()->findChildren<QLabel*>())
        if (label->text().contains("static pages"))
            details.append(label->text());
    // The time is formatted through the locale's short format, so the expectation matches whatever
    // time format the US locale uses.
    const QString time = QLocale().toString(QTime(7, 13, 20), QLocale::ShortFormat);
    ASSERT_EQ(details.size(), 2);
    EXPECT_EQ(details[0], QStringLiteral("3 static pages \u00b7 May 9, 2026, ") + time);
    EXPECT_EQ(details[1], QStringLiteral("2 static pages \u00b7 May 9, 2026, ") +
                              QLocale().toString(QTime(6, 13, 20), QLocale::ShortFormat));
}

TEST_F(SheetTest, LoadIntoPreviewHandsTheCopyToTheApplication)
{
    rig.store->accept(GoogleSlidesRig::candidate());
    rig.make();
    // Counts the slides handed to the application; the default candidate yields two.
    int handed = 0;
    // The callback is how the model hands a loaded copy on to the application.
    rig->setOnOfflineSnapshot([&](const GoogleSnapshot&, const QList<Slide>& slides) { handed += int(slides.size()); });
    open();
    control("Load into Preview")->click();
    rig.finish();
    EXPECT_EQ(handed, 2);
    EXPECT_EQ(sheet->statusLine()->text(), GoogleSlidesModel::loadedStatus);
}

TEST_F(SheetTest, TheErrorAlertShowsTheModelsSentenceAndClosingItClearsTheError)
{
    open();
    EXPECT_TRUE(shownAlerts(sheet.get()).isEmpty());
    // Setting an error on the model shows one alert at once, with a fixed title and a single
    // button.
    rig->setError(QStringLiteral("First sentence."));
    QList<QMessageBox*> alerts = shownAlerts(sheet.get());
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0]->windowTitle(), "Google action blocked");
    EXPECT_EQ(alerts[0]->text(), "First sentence.");
    EXPECT_EQ(alerts[0]->buttons().size(), 1);
    // A new sentence while it shows replaces the text in the same alert.
    rig->setError(QStringLiteral("Second sentence."));
    // A second error while the first shows must not stack a new box.
    ASSERT_EQ(shownAlerts(sheet.get()).size(), 1);
    // The same QMessageBox object now carries the new sentence.
    EXPECT_EQ(alerts[0]->text(), "Second sentence.");

    // Escape closes the alert; closing it clears the model's error.
    sendKey(alerts[0], Qt::Key_Escape);
    GoogleSlidesRig::settle();
    EXPECT_FALSE(rig->error());
    EXPECT_TRUE(shownAlerts(sheet.get()).isEmpty());

    // OK closes it the same way.
    rig->setError(QStringLiteral("Third sentence."));
    // After Escape no alert is left, so the new error opens exactly one again.
    ASSERT_EQ(shownAlerts(sheet.get()).size(), 1);
    // The alert's one button closes it and clears the error as Escape did.
    shownAlerts(sheet.get())[0]->buttons()[0]->click();
    GoogleSlidesRig::settle();
    EXPECT_FALSE(rig->error());
    EXPECT_TRUE(shownAlerts(sheet.get()).isEmpty());
}

TEST_F(SheetTest, AnErrorSetBeforeOpeningShowsWhenTheSheetDoes)
{
    // An error already on the model when the sheet opens shows in the alert as soon as the sheet
    // does.
    rig->setError(QStringLiteral("Waiting sentence."));
    open();
    ASSERT_TRUE(sheet->errorAlert());
    EXPECT_EQ(sheet->errorAlert()->text(), "Waiting sentence.");
}

TEST_F(SheetTest, DeletesExactlyTheConfirmedCopy)
{
    // Two copies with equal page counts, one hour apart, so the rows differ only by time and id.
    rig.store->accept(GoogleSlidesRig::candidate(GoogleSlidesRig::deckID, 2, 800003600));
    rig.store->accept(GoogleSlidesRig::candidate(GoogleSlidesRig::deckID, 2, 800000000));
    rig.make();
    open();
    ASSERT_EQ(rig->snapshots().size(), 2);
    // Each copy has an entry named by its id text in the cache folder; its presence tells which
    // copy was deleted.
    const QDir cache(rig.base());
    const QString first = rig->snapshots()[0].id.text();
    const QString second = rig->snapshots()[1].id.text();

    // Recomputed on each call, since the rows and their buttons are rebuilt when the list changes.
    const auto deleteButtons = [&] {
        QList<QPushButton*> found;
        for (QPushButton* b : sheet->savedCopies()->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Delete Copy\u2026"))
                found.append(b);
        return found;
    };
    ASSERT_EQ(deleteButtons().size(), 2);

    // Cancel deletes nothing.
    deleteButtons()[1]->click();
    // The delete button opens a confirmation and records the chosen copy as pending; nothing is
    // deleted until it is answered.
    QMessageBox* confirmation = sheet->deleteConfirmation();
    ASSERT_TRUE(confirmation);
    EXPECT_EQ(confirmation->windowTitle(), "Delete this offline copy?");
    EXPECT_EQ(confirmation->text(), GoogleSlidesSheet::deleteMessage);
    ASSERT_EQ(confirmation->buttons().size(), 2);
    // The pending copy is the one whose row was clicked, the second.
    EXPECT_EQ(sheet->pendingDeletion(), rig->snapshots()[1].id);
    // "Cancel" first, then "Delete Cached Copy" in red; Cancel is the default, so Return keeps
    // the copy.
    {
        // Events are processed so the confirmation lays out its buttons before their positions are
        // read.
        QApplication::processEvents();
        QPushButton* cancel = button(confirmation, "Cancel");
        QPushButton* remove = button(confirmation, "Delete Cached Copy");
        ASSERT_TRUE(cancel && remove);
        // Positions mapped into the confirmation's coordinates: the same y means one row, the
        // smaller x means further left.
        const QPoint cancelAt = cancel->mapTo(confirmation, QPoint());
        const QPoint removeAt = remove->mapTo(confirmation, QPoint());
        EXPECT_EQ(cancelAt.y(), removeAt.y());
        EXPECT_LT(cancelAt.x(), removeAt.x()) << "Cancel comes first";
        EXPECT_EQ(confirmation->defaultButton(), cancel);
        EXPECT_EQ(confirmation->escapeButton(), cancel);
        EXPECT_EQ(remove->palette().color(QPalette::Active, QPalette::ButtonText), theme::red());
    }
    // Cancel clears the pending copy and both cache entries stay.
    button(confirmation, "Cancel")->click();
    rig.finish();
    EXPECT_FALSE(sheet->pendingDeletion());
    EXPECT_TRUE(cache.exists(first));
    EXPECT_TRUE(cache.exists(second));

    // Escape too.
    deleteButtons()[1]->click();
    // Escape answers the confirmation as Cancel does, through its escape button.
    ASSERT_TRUE(sheet->deleteConfirmation());
    sendKey(sheet->deleteConfirmation(), Qt::Key_Escape);
    rig.finish();
    EXPECT_FALSE(sheet->pendingDeletion());
    EXPECT_TRUE(cache.exists(second));

    // The third time the copy is confirmed, and only the pending one, the second, is removed.
    deleteButtons()[1]->click();
    ASSERT_TRUE(sheet->deleteConfirmation());
    QPushButton* remove = button(sheet->deleteConfirmation(), "Delete Cached Copy");
    remove->click();
    rig.finish();
    EXPECT_FALSE(sheet->pendingDeletion());
    // The first copy's entry survives, while the second's is gone.
    EXPECT_TRUE(cache.exists(first));
    EXPECT_FALSE(cache.exists(second));
    ASSERT_EQ(rig->snapshots().size(), 1);
    EXPECT_EQ(deleteButtons().size(), 1);
    EXPECT_EQ(sheet->statusLine()->text(), GoogleSlidesModel::deletedStatus);
}

TEST_F(SheetTest, ClosingLeavesTheOperationRunningAndReopeningShowsItAgain)
{
    holdBusy();
    open();
    type(sheet->accountSetup()->secretField(), "half-typed");
    sheet->accountGroup()->setExpanded(true);
    // Done accepts and hides the sheet but leaves the model's work running; the held start is
    // still pending.
    control("Done")->click();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    EXPECT_TRUE(rig->busy());
    // startWaiting tells that the capture's start is still held.
    EXPECT_TRUE(rig.capture->startWaiting());

    // Shown again: afresh, but the operation still shows.
    sheet->show();
    // Shown again, the sheet clears the half-typed secret and collapses the account group, while
    // the spinner and Cancel still show the running work.
    EXPECT_TRUE(sheet->accountSetup()->secretField()->text().isEmpty());
    EXPECT_FALSE(sheet->accountGroup()->isExpanded());
    EXPECT_TRUE(sheet->spinner()->isVisible());
    EXPECT_TRUE(sheet->statusCancel()->isVisible());

    // Escape closes it as well, again without touching the model.
    sendKey(sheet.get(), Qt::Key_Escape);
    // Escape hides the sheet too, and the model stays busy.
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(rig->busy());
    releaseBusy();
}

// ---- The online section ----

namespace {

// One flag per online-section control, true when enabled, so a whole state is compared at once.
struct LiveControls {
    bool openPlayer, list, systemPicker, approve, take, pause, windowPicker, start, testWindow, sliders;
    // The defaulted comparison checks all ten flags in their declared order.
    bool operator==(const LiveControls&) const = default;
};

// Lets gtest print both states on a mismatch, each flag by a short name.
std::ostream& operator<<(std::ostream& out, const LiveControls& c)
{
    return out << "open " << c.openPlayer << " list " << c.list << " picker " << c.systemPicker << " approve "
               << c.approve << " take " << c.take << " pause " << c.pause << " windows " << c.windowPicker
               << " start " << c.start << " test " << c.testWindow << " sliders " << c.sliders;
}

} // namespace

class OnlineSectionTest : public SheetTest {
protected:
    // Reads the enabled state of each online-section control by label, and of the window picker by
    // accessor.
    LiveControls controls()
    {
        GoogleOnlineSection* online = sheet->onlineSection();
        // sliders starts true and stays true only when every crop slider is enabled.
        bool sliders = true;
        for (CropSlider* slider : online->cropSliders())
            sliders = sliders && slider->isEnabled();
        return {button(online, QStringLiteral("1 \u00b7 Open Google Player"))->isEnabled(),
                button(online, QStringLiteral("2 \u00b7 List Chrome Windows"))->isEnabled(),
                button(online, QStringLiteral("System Window Picker\u2026"))->isEnabled(),
                button(online, QStringLiteral("3 \u00b7 Approve Clean Preview"))->isEnabled(),
                button(online, QStringLiteral("Take Online"))->isEnabled(),
                button(online, QStringLiteral("Pause Online"))->isEnabled(),
                online->windowPicker()->isEnabled(),
                button(online, QStringLiteral("Start Selected Preview"))->isEnabled(),
                button(online, QStringLiteral("Test Generated Window\u2026"))->isEnabled(),
                sliders};
    }
};

TEST_F(OnlineSectionTest, EnablesItsControlsByTheLiveWindowsState)
{
    addSource(GoogleSlidesRig::deckID, GooglePlaybackMode::online);
    open();
    rig.capture->windows = {{4194307, 4242, QStringLiteral("Deck"), 1280, 720}};
    rig->refreshChromeWindows();
    rig.finish();

    //                                open  list  pick  appr  take  pause win   start test  slide
    const LiveControls idle{true, true, true, false, false, true, true, false, true, true};
    // With one window listed but none chosen, Start and the approval steps are off; the rest can
    // be used.
    EXPECT_EQ(controls(), idle);
    rig->selectChromeWindow(4194307);
    // Choosing the listed window enables Start Selected Preview.
    const LiveControls chosen{true, true, true, false, false, true, true, true, true, true};
    EXPECT_EQ(controls(), chosen);

    // Validating the listed window: busy.
    rig.capture->holdStarts = true;
    // The held start makes the model busy: listing, both pickers and Start disable while
    // validation runs.
    rig->startSelectedChromePreview();
    ASSERT_TRUE(rig->busy());
    const LiveControls validating{true, false, false, false, false, true, false, false, true, true};
    EXPECT_EQ(controls(), validating);

    // Frames while still busy: approval follows freshness alone.
    const Uuid generation = rig.capture->starts.last().generation;
    // A fresh frame enables approval even while the model is busy.
    rig.capture->frame(pngFrame(QSize(160, 90), Qt::red), generation);
    const LiveControls busyPreview{true, false, false, true, false, true, false, false, true, true};
    EXPECT_EQ(controls(), busyPreview);
    // Approval while busy enables Take Online.
    rig->approve();
    const LiveControls busyApproved{true, false, false, true, true, true, false, false, true, true};
    EXPECT_EQ(controls(), busyApproved);
    // The pause comes before the release, and after the release Take is off again.
    rig->pauseOnline();
    releaseBusy();

    // Idle with a fresh frame: everything but Take is enabled.
    const LiveControls previewing{true, true, true, true, false, true, true, true, true, true};
    EXPECT_EQ(controls(), previewing);
    rig->approve();
    const LiveControls approved{true, true, true, true, true, true, true, true, true, true};
    EXPECT_EQ(controls(), approved);
    // On air, listing, the pickers, Start and the crop sliders disable; the test window stays
    // enabled.
    rig->takeOnline();
    ASSERT_TRUE(rig->liveState().isOnAir());
    const LiveControls onAir{true, false, false, true, true, true, false, false, true, false};
    EXPECT_EQ(controls(), onAir);

    // Frames stop: the heartbeat takes the window off air and the preview goes.
    rig.clock.advance(1.6);
    // 1.6 s without a frame is past the 1.5 s freshness, so the heartbeat takes the window off air
    // and hides the preview.
    rig->heartbeatCheck();
    const LiveControls stale{true, true, true, false, false, true, true, true, true, true};
    EXPECT_EQ(controls(), stale);
    EXPECT_FALSE(sheet->onlineSection()->preview()->isVisible());
}

TEST_F(OnlineSectionTest, ThePlayerAndThePickersReachTheBrowserAndTheCapture)
{
    addSource(GoogleSlidesRig::deckID, GooglePlaybackMode::online);
    open();
    // The player opens through the rig's opener, at the selected deck's player address.
    control(QStringLiteral("1 \u00b7 Open Google Player"))->click();
    ASSERT_EQ(rig.opener->opened.size(), 1);
    EXPECT_EQ(rig.opener->opened[0], rig->selected()->deck.playerURL());

    // The session names no default browser: the system picker gets the model's refusal.
    control(QStringLiteral("System Window Picker\u2026"))->click();
    // With no default browser named in the session, the model refuses, and no capture choice is
    // made.
    ASSERT_TRUE(sheet->errorAlert());
    EXPECT_EQ(sheet->errorAlert()->text(), GoogleSlidesModel::noBrowserError);
    EXPECT_TRUE(rig.capture->choices.isEmpty());
    // The alert is closed so the next click starts clean.
    sheet->errorAlert()->buttons()[0]->click();
    GoogleSlidesRig::settle();

    // The test window asks the capture for a choice restricted to the synthetic live application.
    control(QStringLiteral("Test Generated Window\u2026"))->click();
    ASSERT_EQ(rig.capture->choices.size(), 1);
    EXPECT_EQ(rig.capture->choices[0].requiredApplicationID,
              QString::fromLatin1(GoogleSlidesModel::syntheticLiveApplicationID));
    EXPECT_EQ(sheet->statusLine()->text(), GoogleSlidesModel::fixtureStatus);
    EXPECT_TRUE(labelWithText(sheet->onlineSection(), GoogleSlidesModel::waitingDiagnostics));
    // Diagnostics sent by the capture replace the waiting text in the online section.
    rig.capture->diagnostics(QStringLiteral("Frames 1280 \u00d7 720 from window 7."));
    EXPECT_TRUE(labelWithText(sheet->onlineSection(), QStringLiteral("Frames 1280 \u00d7 720 from window 7.")));
}

TEST_F(OnlineSectionTest, ASheetGivenNoClockJudgesFreshnessByTheModelsClock)
{
    // The model's clock runs far from the system's uptime, so judging by the wrong one shows.
    rig.clock.set(platform::Clock::system().now() + 1000);
    // The frame is stamped by the model's clock, which is 1000 s ahead of the system's.
    previewOnline();
    // No clock is passed here, so the sheet must use the model's clock; judged by the system clock
    // the frame would look 1000 s away.
    sheet = std::make_unique<GoogleSlidesSheet>(*rig, &operatorWindow);
    sheet->show();
    GoogleSlidesRig::settle();
    QPushButton* approve = control(QStringLiteral("3 \u00b7 Approve Clean Preview"));
    // The frame is fresh by the model's clock, so approval is enabled.
    EXPECT_TRUE(approve->isEnabled()) << "the frame is fresh by the model's clock";
    // Advancing the model's clock past 1.5 s makes the frame stale at the next heartbeat.
    rig.clock.advance(1.6);
    rig->heartbeatCheck();
    EXPECT_FALSE(approve->isEnabled());
}

TEST_F(OnlineSectionTest, ApprovalFollowsFreshnessToTheBoundaryAndThePreviewDecodesOncePerFrame)
{
    // A 320 × 180 frame fitted to 170 high gives 170 × 320 / 180, 302.2, so 302 wide.
    const QByteArray frame = pngFrame(QSize(320, 180), Qt::darkCyan);
    const Uuid generation = previewOnline(frame);
    open();
    PngPreview* preview = sheet->onlineSection()->preview();
    QPushButton* approve = control(QStringLiteral("3 \u00b7 Approve Clean Preview"));
    ASSERT_TRUE(preview->isVisible());
    EXPECT_EQ(preview->pixmap().deviceIndependentSize().toSize(), QSize(302, 170));
    EXPECT_TRUE(approve->isEnabled());
    // The decode count is taken as a baseline, whatever decodes happened while opening.
    const int decoded = preview->decodes();

    // Ticks redraw with the same frame: no new decode. Fresh up to 1.5 s after it came.
    rig.clock.advance(1.0);
    // Two ticks bring the frame to exactly 1.5 s old, still fresh.
    rig->heartbeatCheck();
    rig.clock.advance(0.5);
    rig->heartbeatCheck();
    EXPECT_TRUE(approve->isEnabled());
    EXPECT_TRUE(preview->isVisible());
    EXPECT_EQ(preview->decodes(), decoded);

    // A new frame is decoded once, however many ticks follow.
    rig.capture->frame(pngFrame(QSize(320, 180), Qt::darkMagenta), generation);
    // The new frame is decoded once; the ticks after it redraw without decoding.
    rig->heartbeatCheck();
    rig->heartbeatCheck();
    EXPECT_EQ(preview->decodes(), decoded + 1);

    // Just past 1.5 s the tick drops the frame: no preview, no approval.
    rig.clock.set(rig->liveState().lastFrame().value() + 1.5);
    // The smallest double above lastFrame + 1.5, so the check falls just past the boundary the
    // earlier ticks showed still fresh.
    rig.clock.set(std::nextafter(rig.clock.now(), std::numeric_limits<double>::infinity()));
    rig->heartbeatCheck();
    EXPECT_FALSE(preview->isVisible());
    EXPECT_FALSE(approve->isEnabled());

    // A frame that is no picture: fresh, so approvable, but nothing to show.
    rig.capture->frame(QByteArray("not a picture"), generation);
    // Freshness alone decides approval, so bytes that decode to nothing still enable it while the
    // preview stays hidden.
    EXPECT_TRUE(approve->isEnabled());
    EXPECT_FALSE(preview->isVisible());
    EXPECT_FALSE(preview->hasPicture());
}

TEST_F(OnlineSectionTest, FramesOfAnOnAirWindowAreNotDecodedWhileTheSectionIsNotShown)
{
    goOnAir();
    // The generation of the on-air capture, for frames sent while another deck is selected.
    const Uuid generation = rig.capture->choices.last().generation;
    // The online source's id, used later to find its picker row by the data stored in the row.
    const Uuid onlineSource = *rig->selectedSourceID();
    open();
    PngPreview* preview = sheet->onlineSection()->preview();
    const int decoded = preview->decodes();

    // Working on another deck: the window stays on air, its frames keep coming.
    addSource(tenCharacterDeck, GooglePlaybackMode::offline);
    // Adding and selecting an offline source leaves the window on air.
    ASSERT_TRUE(rig->liveState().isOnAir());
    EXPECT_FALSE(sheet->onlineSection()->isVisible());
    // Three frames arrive while the online section is hidden; none is decoded.
    for (const QColor colour : {Qt::red, Qt::green, Qt::blue})
        rig.capture->frame(pngFrame(QSize(320, 180), colour), generation);
    EXPECT_EQ(preview->decodes(), decoded);

    // Back on the live deck: the latest frame, decoded once.
    sheet->presentationPicker()->activated(sheet->presentationPicker()->findData(onlineSource.text()));
    // Selecting the online source again shows its section, and only the latest frame, blue, is
    // decoded.
    ASSERT_TRUE(sheet->onlineSection()->isVisible());
    // Decoding happens off the main thread, hence the wait.
    ASSERT_TRUE(test::waitUntil([&] { return !preview->decoding(); }));
    EXPECT_EQ(preview->decodes(), decoded + 1);
    ASSERT_TRUE(preview->hasPicture());
    EXPECT_EQ(preview->pixmap().toImage().pixelColor(10, 10), QColor(Qt::blue));
}

TEST_F(OnlineSectionTest, TheWindowPickerListsTheWindowsAndItsFirstRowChoosesNone)
{
    addSource(GoogleSlidesRig::deckID, GooglePlaybackMode::online);
    open();
    // The window picker stays hidden until windows are listed.
    QComboBox* picker = sheet->onlineSection()->windowPicker();
    EXPECT_FALSE(picker->isVisible());
    // A window's title is the page's, which its author chose: overrides and breaks in it are not
    // drawn as such.
    rig.capture->windows = {{4194307, 4242, QStringLiteral("Deck"), 1280, 720},
                            {4194400, 4242, QStringLiteral("Notes \u2014 Chromium"), 800, 600},
                            {4194500, 4242, QStringLiteral("\u202egnp.exe\nDeck"), 640, 480}};
    // The button lists the windows through the capture exactly once.
    control(QStringLiteral("2 \u00b7 List Chrome Windows"))->click();
    rig.finish();
    EXPECT_EQ(rig.capture->listings, 1);
    ASSERT_TRUE(picker->isVisible());
    ASSERT_EQ(picker->count(), 4);
    // Row 0 is a prompt, so the rows of windows start at 1.
    EXPECT_EQ(picker->itemText(0), QStringLiteral("Choose the dedicated slideshow window\u2026"));
    // Each window row reads title, width × height and window id.
    EXPECT_EQ(picker->itemText(1), QStringLiteral("Deck \u00b7 1280 \u00d7 720 \u00b7 window 4194307"));
    EXPECT_EQ(picker->itemText(2), QStringLiteral("Notes \u2014 Chromium \u00b7 800 \u00d7 600 \u00b7 window 4194400"));
    // The override character is left out and the line break becomes a space.
    EXPECT_EQ(picker->itemText(3), QStringLiteral("gnp.exe Deck \u00b7 640 \u00d7 480 \u00b7 window 4194500"));
    EXPECT_EQ(picker->currentIndex(), 0);
    QPushButton* start = control("Start Selected Preview");
    EXPECT_FALSE(start->isEnabled());

    // Row 2 is the second window, so its id becomes the selected one.
    picker->activated(2);
    EXPECT_EQ(rig->selectedChromeWindowID(), 4194400u);
    EXPECT_EQ(picker->currentIndex(), 2);
    EXPECT_TRUE(start->isEnabled());

    // The first row is a real choice of none.
    rig->setStatus(QString());
    // The status is cleared first, so choosing row 0 visibly sets the window-selected status.
    picker->setCurrentIndex(0);
    picker->activated(0);
    // Row 0 clears the selected window and disables Start.
    EXPECT_FALSE(rig->selectedChromeWindowID());
    EXPECT_EQ(rig->status(), GoogleSlidesModel::windowSelectedStatus);
    EXPECT_FALSE(start->isEnabled());

    // Row 1 selects the first window, and Start starts its capture.
    picker->activated(1);
    start->click();
    rig.finish();
    ASSERT_EQ(rig.capture->starts.size(), 1);
    EXPECT_EQ(rig.capture->starts[0].window.id, 4194307u);
}

TEST_F(OnlineSectionTest, CropSlidersShowTheModelAndEachMovementInvalidatesTheWindowOnce)
{
    previewOnline();
    open();
    // The sliders come in top, bottom, left, right order, the same order as the fields of the
    // model's crop.
    const QList<CropSlider*>& sliders = sheet->onlineSection()->cropSliders();
    ASSERT_EQ(sliders.size(), 4);
    QStringList captions;
    for (CropSlider* slider : sliders)
        captions.append(slider->caption());
    EXPECT_EQ(captions, (QStringList{"Top 0%", "Bottom 0%", "Left 0%", "Right 0%"}));
    // Each value set on the model shows in the top slider's caption without going back to the
    // model.
    for (const double value : {0.125, 0.35, 0.0}) {
        rig->setCrop({value, 0, 0, 0});
        EXPECT_EQ(sliders[0]->caption(), CropSlider::captionFor("Top", value));
    }
    rig->setCrop({0, 0, 0.125, 0});
    EXPECT_EQ(sliders[2]->caption(), "Left 12%");
    // The crop is reset to zeros before the movements are counted.
    rig->setCrop({});

    int cropChanges = 0;
    // Counts the model's cropChanged signals, one per slider movement.
    QObject::connect(&*rig, &GoogleSlidesModel::cropChanged, [&] { ++cropChanges; });
    const int stopsBefore = rig.capture->stops;
    ASSERT_TRUE(rig->liveState().frame());
    // 1250 slider steps map to 0.125 of the side, so the slider range is 0 to 10000 steps for 0 to
    // 1.
    sliders[1]->slider()->setValue(1250);
    EXPECT_EQ(rig->crop().bottom, 0.125);
    EXPECT_EQ(sliders[1]->caption(), "Bottom 12%");
    EXPECT_EQ(cropChanges, 1);
    // A movement stops the capture once and drops the current frame, since a crop change
    // invalidates the window.
    EXPECT_EQ(rig.capture->stops, stopsBefore + 1);
    EXPECT_FALSE(rig->liveState().frame());
    EXPECT_EQ(sheet->statusLine()->text(), GoogleSlidesModel::cropChangedStatus);

    // 3500 steps give 0.35, a second change with a second stop.
    sliders[3]->slider()->setValue(3500);
    EXPECT_EQ(rig->crop().right, 0.35);
    EXPECT_EQ(cropChanges, 2);
    EXPECT_EQ(rig.capture->stops, stopsBefore + 2);
}

TEST_F(OnlineSectionTest, OnAirTheTestWindowStaysAvailableAndYieldsTheModelsRefusal)
{
    goOnAir();
    open();
    QPushButton* testWindow = control(QStringLiteral("Test Generated Window\u2026"));
    EXPECT_TRUE(testWindow->isEnabled());
    // The tooltip tells the operator that only the generated fixture application is accepted.
    EXPECT_EQ(testWindow->toolTip(), "Development test: only the generated fixture application is accepted; other "
                                     "selected windows are rejected before capture.");
    // The count of choices before the click, to show the refused click made no new one.
    const qsizetype choices = rig.capture->choices.size();
    testWindow->click();
    ASSERT_TRUE(sheet->errorAlert());
    EXPECT_EQ(sheet->errorAlert()->text(), GoogleSlidesModel::chooseOnAirError);
    // The model refuses on air before asking the capture, and the window stays on air.
    EXPECT_EQ(rig.capture->choices.size(), choices);
    EXPECT_TRUE(rig->liveState().isOnAir());
}

TEST_F(OnlineSectionTest, TakeAndPauseDriveTheOnlineOutput)
{
    QList<bool> handed;
    // The callback receives a PNG exactly when the output is on air, and nothing otherwise.
    rig->setOnOnlineFrame([&](const std::optional<QByteArray>& png, QSize, bool onAir) {
        EXPECT_EQ(png.has_value(), onAir);
        handed.append(onAir);
    });
    previewOnline();
    open();
    // Approval alone hands nothing to the output.
    control(QStringLiteral("3 \u00b7 Approve Clean Preview"))->click();
    EXPECT_TRUE(rig->liveState().approved());
    EXPECT_EQ(sheet->statusLine()->text(), GoogleSlidesModel::approvedStatus);
    EXPECT_TRUE(handed.isEmpty());
    // Take hands one on-air frame, and Pause one empty off-air update.
    control("Take Online")->click();
    EXPECT_TRUE(rig->liveState().isOnAir());
    EXPECT_EQ(handed, QList<bool>{true});
    control("Pause Online")->click();
    EXPECT_FALSE(rig->liveState().isOnAir());
    EXPECT_EQ(handed, (QList<bool>{true, false}));
    EXPECT_EQ(sheet->statusLine()->text(), GoogleSlidesModel::pausedStatus);
    // The preview keeps its frame after the pause.
    EXPECT_TRUE(sheet->onlineSection()->preview()->isVisible());
}
