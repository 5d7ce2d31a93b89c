// Qt's own file dialogs behind the model's panels, shown for real and answered the way an
// operator would: by typing a name and pressing the dialog's button, or by cancelling.
#include "WickUI/Model/QtFilePanels.h"

#include "support/ModelRig.h"
#include "support/QtPrinters.h"
#include "support/WaitUntil.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QAbstractItemView>
#include <QComboBox>
#include <QFileIconProvider>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <gtest/gtest.h>

using namespace wick;
using namespace wick::test;

namespace {

template <typename Widget>
Widget* shown()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<Widget*>(widget); found && found->isVisible())
            return found;
    }
    return nullptr;
}

// Runs STEPS once a WIDGET is shown (the panels' calls are modal, so the steps run from the
// dialog's own event loop).
template <typename Widget>
void whenShown(std::function<void(Widget&)> steps)
{
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, steps = std::move(steps)] {
        Widget* widget = shown<Widget>();
        if (!widget)
            return;
        poll->stop();
        poll->deleteLater();
        steps(*widget);
    });
    poll->start(20);
}

// Runs STEPS on the file dialog once it is shown. Whatever the steps leave open is cancelled,
// so that a failing case ends instead of hanging the test.
void whenShown(std::function<void(QFileDialog&)> steps)
{
    whenShown<QFileDialog>([steps = std::move(steps)](QFileDialog& dialog) {
        steps(dialog);
        if (dialog.isVisible()) {
            ADD_FAILURE() << "the dialog was left open";
            dialog.reject();
        }
    });
}

// Goes to FOLDER and types NAME into the name field.
void type(QFileDialog& dialog, const QString& folder, const QString& name)
{
    dialog.setDirectory(folder);
    auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(edit);
    edit->setText(name);
}

// The dialog's Open, Choose or Save button.
QAbstractButton* acceptButton(QFileDialog& dialog)
{
    auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    for (QAbstractButton* button : buttons ? buttons->buttons() : QList<QAbstractButton*>()) {
        if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole)
            return button;
    }
    ADD_FAILURE() << "the dialog has no accept button";
    return nullptr;
}

// Presses it, as the operator does.
void press(QFileDialog& dialog)
{
    QAbstractButton* button = acceptButton(dialog);
    ASSERT_TRUE(button);
    EXPECT_TRUE(button->isEnabled());
    button->click();
}

bool showsMessage(const QFileDialog& dialog, const QString& start)
{
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->text().startsWith(start))
            return true;
    }
    return false;
}

void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

} // namespace

TEST(QtFilePanels, TheAddFilesPanelTakesSeveralFilesOfAnyTypeOrNothing)
{
    QTemporaryDir folder;
    touch(folder.filePath("photo.png"));
    touch(folder.filePath("notes.txt"));
    QtFilePanels panels;

    whenShown([&](QFileDialog& dialog) {
        EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFiles);
        EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_TRUE(showsMessage(dialog, "Add presentations, photos or local videos."));
        type(dialog, folder.path(), "\"photo.png\" \"notes.txt\"");
        press(dialog);
    });
    const auto chosen = panels.chooseFiles();
    ASSERT_TRUE(chosen);
    QStringList files = *chosen;
    files.sort();
    EXPECT_EQ(files, QStringList({folder.filePath("notes.txt"), folder.filePath("photo.png")}));

    whenShown([&](QFileDialog& dialog) {
        type(dialog, folder.path(), "photo.png");
        dialog.reject();
    });
    EXPECT_FALSE(panels.chooseFiles());
}

// The entries of the dialog's list, in the folder it shows.
QList<QModelIndex> entries(QAbstractItemView& view)
{
    QList<QModelIndex> found;
    const QModelIndex root = view.rootIndex();
    for (int row = 0; row < view.model()->rowCount(root); ++row)
        found.append(view.model()->index(row, 0, root));
    return found;
}

// The names the dialog's list shows in its folder, once the folder has been read.
QStringList listed(QFileDialog& dialog, int atLeast)
{
    auto* view = dialog.findChild<QAbstractItemView*>(QStringLiteral("listView"));
    EXPECT_TRUE(view);
    QStringList names;
    waitUntil([&] {
        names.clear();
        for (const QModelIndex& entry : entries(*view))
            names.append(entry.data().toString());
        return names.size() >= atLeast;
    });
    names.sort();
    return names;
}

// A folder as an operator's may be: a package, a plain folder holding another, a file whose name
// only looks like a package's and a file of another kind.
void makeShowFolder(const QString& path)
{
    ASSERT_TRUE(QDir(path).mkpath("Gala.stagelarkshow/Media"));
    ASSERT_TRUE(QDir(path).mkpath("Archive/Old.stagelarkshow"));
    touch(QDir(path).filePath("notes.stagelarkshow.txt"));
    touch(QDir(path).filePath("notes.txt"));
}

// A double-click with the left button at AT in VIEW's viewport, as the window system delivers it.
void doubleClick(QAbstractItemView& view, QPoint at)
{
    QWidget* viewport = view.viewport();
    const QPointF global = viewport->mapToGlobal(QPointF(at));
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                                    QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, QPointF(at), global, Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    }
}

void pressReturn(QWidget& widget)
{
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&widget, &down);
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&widget, &up);
}

TEST(QtFilePanels, TheAddFilesPanelOffersTheImportableKindsFirstAndAllFilesSecond)
{
    QTemporaryDir folder;
    const QStringList importable{"Budget.PDF", "clip.m4v", "deck.gslides", "deck.pptx", "legacy.ppt", "link.url",
                                 "photo.heic", "photo.jpg", "scan.TIFF", "talk.key", "trailer.mov"};
    for (const QString& name : importable + QStringList{"notes.txt", "song.mp3"})
        touch(folder.filePath(name));
    QtFilePanels panels;
    whenShown([&](QFileDialog& dialog) {
        ASSERT_EQ(dialog.nameFilters().size(), 2);
        EXPECT_TRUE(dialog.nameFilters()[0].startsWith(
            "Presentations, PDFs, pictures, movies and Google shortcuts (*.pptx *.PPTX *.ppt"));
        EXPECT_EQ(dialog.nameFilters()[1], "All files (*)");
        EXPECT_TRUE(dialog.selectedNameFilter().startsWith("Presentations, PDFs, pictures, movies and Google shortcuts"));
        dialog.setDirectory(folder.path());
        EXPECT_EQ(listed(dialog, importable.size()), importable);
        dialog.selectNameFilter(dialog.nameFilters()[1]);
        EXPECT_EQ(listed(dialog, importable.size() + 2).size(), importable.size() + 2);
        dialog.reject();
    });
    EXPECT_FALSE(panels.chooseFiles());
}

TEST(QtFilePanels, TheOpenPanelListsPackagesAmongFoldersAndOpensOneByDoubleClickOrOpen)
{
    QTemporaryDir folder;
    makeShowFolder(folder.path());
    QtFilePanels panels;
    const auto select = [](QFileDialog& dialog, const QString& name) -> QModelIndex {
        auto* view = dialog.findChild<QAbstractItemView*>(QStringLiteral("listView"));
        for (const QModelIndex& index : entries(*view)) {
            if (index.data().toString() == name) {
                view->setCurrentIndex(index);
                view->scrollTo(index);
                return index;
            }
        }
        ADD_FAILURE() << "not listed: " << name.toStdString();
        return {};
    };
    enum class Way { doubleClick, openButton, returnKey };
    for (const Way way : {Way::doubleClick, Way::openButton, Way::returnKey}) {
        SCOPED_TRACE(int(way));
        whenShown([&](QFileDialog& dialog) {
            EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
            EXPECT_EQ(dialog.nameFilters(), QStringList{"Timeline packages (*.stagelarkshow)"});
            dialog.setDirectory(folder.path());
            // The packages and the folders to look in; no other file.
            EXPECT_EQ(listed(dialog, 2), QStringList({"Archive", "Gala.stagelarkshow"}));
            auto* view = dialog.findChild<QAbstractItemView*>(QStringLiteral("listView"));
            // A plain folder is entered by a double-click, and left again.
            if (way == Way::doubleClick) {
                const QModelIndex archive = select(dialog, "Archive");
                doubleClick(*view, view->visualRect(archive).center());
                EXPECT_TRUE(waitUntil([&] { return QDir(dialog.directory()).dirName() == "Archive"; }));
                EXPECT_TRUE(dialog.isVisible());
                EXPECT_EQ(listed(dialog, 1), QStringList{"Old.stagelarkshow"});
                dialog.setDirectory(folder.path());
                listed(dialog, 2);
            }
            const QModelIndex gala = select(dialog, "Gala.stagelarkshow");
            switch (way) {
            case Way::doubleClick:
                doubleClick(*view, view->visualRect(gala).center());
                break;
            case Way::openButton:
                view->selectionModel()->select(gala, QItemSelectionModel::ClearAndSelect);
                press(dialog);
                break;
            case Way::returnKey:
                view->setFocus();
                pressReturn(*view);
                break;
            }
        });
        EXPECT_EQ(panels.choosePackageToOpen(), folder.filePath("Gala.stagelarkshow"));
    }
}

// A package folder is taken instead of entered; any other folder is entered, as in every open
// dialog, and the dialog stays until the operator chooses or cancels; a plain file is no choice.
TEST(QtFilePanels, TheOpenPanelTakesAPackageFolderInsteadOfEnteringIt)
{
    QTemporaryDir folder;
    makeShowFolder(folder.path());
    QtFilePanels panels;

    struct Case {
        const char* typed;
        bool choosable;                  // the dialog's button can be pressed
        std::optional<QString> entered;  // the folder the dialog then shows, still open
        std::optional<QString> chosen;
    };
    const QList<Case> cases{
        {"Gala.stagelarkshow", true, std::nullopt, folder.filePath("Gala.stagelarkshow")},
        {"Archive", true, folder.filePath("Archive"), std::nullopt},
        {"notes.stagelarkshow.txt", true, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        whenShown([&](QFileDialog& dialog) {
            type(dialog, folder.path(), c.typed);
            if (!c.choosable) {
                QAbstractButton* button = acceptButton(dialog);
                ASSERT_TRUE(button);
                EXPECT_FALSE(button->isEnabled());
                dialog.reject();
                return;
            }
            press(dialog);
            if (c.entered) {
                EXPECT_TRUE(dialog.isVisible());
                EXPECT_EQ(QDir(dialog.directory()).canonicalPath(), QDir(*c.entered).canonicalPath());
                dialog.reject();
            } else if (!c.chosen) {
                // A file that is no package is nothing to open: the dialog stays where it was.
                EXPECT_TRUE(dialog.isVisible());
                EXPECT_EQ(QDir(dialog.directory()).canonicalPath(), QDir(folder.path()).canonicalPath());
                dialog.reject();
            }
        });
        EXPECT_EQ(panels.choosePackageToOpen(), c.chosen);
    }
}

TEST(QtFilePanels, TheSavePanelProposesTheTitleAndConfirmsReplacingAPackage)
{
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkpath("Old.stagelarkshow"));
    ASSERT_TRUE(QDir(folder.path()).mkpath("Archive"));
    QtFilePanels panels;

    struct Case {
        const char* what;
        QString typed;                        // empty: the proposed name as it stands
        std::optional<bool> replace;          // the answer to the replacement question, when asked
        std::optional<QString> chosen;
    };
    const QList<Case> cases{
        {"the proposed name", {}, std::nullopt, folder.filePath("Spring-Gala.stagelarkshow")},
        {"a name without the suffix gets it", "Rehearsal", std::nullopt, folder.filePath("Rehearsal.stagelarkshow")},
        {"an existing package, replaced", "Old.stagelarkshow", true, folder.filePath("Old.stagelarkshow")},
        {"an existing package, kept", "Old.stagelarkshow", false, std::nullopt},
        // The name field names the package, also beside a folder of that name.
        {"the name of a plain folder", "Archive", std::nullopt, folder.filePath("Archive.stagelarkshow")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        whenShown([&](QFileDialog& dialog) {
            auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_TRUE(edit);
            EXPECT_EQ(edit->text(), "Spring-Gala.stagelarkshow");
            EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
            EXPECT_TRUE(showsMessage(dialog, "Save the order, slides, timing and copies of all videos."));
            type(dialog, folder.path(), c.typed.isEmpty() ? QStringLiteral("Spring-Gala.stagelarkshow") : c.typed);
            if (c.replace) {
                whenShown<QMessageBox>([answer = *c.replace](QMessageBox& box) {
                    box.button(answer ? QMessageBox::Yes : QMessageBox::No)->click();
                });
            }
            press(dialog);
            if (!c.chosen) {
                EXPECT_TRUE(dialog.isVisible());
                dialog.reject();
            }
        });
        EXPECT_EQ(panels.choosePackageToSave(WickModel::proposedPackageName("Spring/Gala")), c.chosen);
    }
}

// Through the model: the real save panel proposes the title with "/" replaced, and the package
// is written where the operator chose; a cancelled panel answers false.
TEST(QtFilePanels, TheModelSavesWhereTheRealSavePanelWasAnswered)
{
    QTemporaryDir folder;
    WickModelServices services;
    services.panels = std::make_shared<QtFilePanels>();
    ModelRig rig(false, services);
    WickModel& model = *rig;
    model.rename("Spring/Gala");

    QString proposed;
    whenShown([&](QFileDialog& dialog) {
        proposed = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
        type(dialog, folder.path(), proposed);
        press(dialog);
    });
    std::optional<bool> saved;
    model.chooseSave([&](bool ok) { saved = ok; });
    ASSERT_TRUE(waitUntil([&] { return saved.has_value(); }, std::chrono::seconds(30)));
    EXPECT_EQ(proposed, "Spring-Gala.stagelarkshow");
    EXPECT_TRUE(*saved) << model.error().value_or("").toStdString();
    EXPECT_TRUE(QFile::exists(folder.filePath("Spring-Gala.stagelarkshow/timeline.json")));
    EXPECT_EQ(model.projectURL(), folder.filePath("Spring-Gala.stagelarkshow"));

    saved.reset();
    whenShown([](QFileDialog& dialog) { dialog.reject(); });
    model.chooseSave([&](bool ok) { saved = ok; });
    EXPECT_EQ(saved, false);
}

// The open panel draws a package as a document, not as one more folder to look into; the add
// panel's filter name shows whole in its picker at the panel's own size.
TEST(QtFilePanels, PackagesWearADocumentIconAndTheFilterNameShowsWhole)
{
    QTemporaryDir folder;
    makeShowFolder(folder.path());
    QtFilePanels panels;
    whenShown([&](QFileDialog& dialog) {
        dialog.setDirectory(folder.path());
        ASSERT_EQ(listed(dialog, 2), QStringList({"Archive", "Gala.stagelarkshow"}));
        auto* view = dialog.findChild<QAbstractItemView*>(QStringLiteral("listView"));
        ASSERT_TRUE(view);
        const auto iconOf = [&](const QString& name) {
            for (const QModelIndex& index : entries(*view))
                if (index.data().toString() == name)
                    return qvariant_cast<QIcon>(index.data(Qt::DecorationRole)).pixmap(16, 16).toImage();
            return QImage();
        };
        const QImage plainFolder = dialog.iconProvider()->icon(QFileIconProvider::Folder).pixmap(16, 16).toImage();
        EXPECT_TRUE(waitUntil([&] { return !iconOf("Gala.stagelarkshow").isNull() && iconOf("Gala.stagelarkshow") != plainFolder; }));
        EXPECT_TRUE(waitUntil([&] { return iconOf("Archive") == plainFolder; }));
        dialog.reject();
    });
    EXPECT_FALSE(panels.choosePackageToOpen());

    whenShown([&](QFileDialog& dialog) {
        auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        ASSERT_TRUE(types);
        EXPECT_EQ(types->currentText(), QtFilePanels::kImportableFilterName);
        QStyleOptionComboBox option;
        option.initFrom(types);
        option.rect = types->rect();
        const QRect field =
            types->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, types);
        EXPECT_GE(field.width(), types->fontMetrics().horizontalAdvance(types->currentText()))
            << "a field of " << field.width() << " for a name of "
            << types->fontMetrics().horizontalAdvance(types->currentText());
        dialog.reject();
    });
    EXPECT_FALSE(panels.chooseFiles());
}
