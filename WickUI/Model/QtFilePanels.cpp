#include "WickUI/Model/QtFilePanels.h"

#include "WickCore/Package/TimelinePackage.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QStyle>

namespace wick {

namespace {

bool namesPackage(const QString& path)
{
    return QFileInfo(path).suffix() == TimelinePackage::kPackageExtension;
}

// Every kind "Add files" imports (a legacy or Keynote deck as its blocked placeholder), in both
// cases of letters: the importers decide by the lower-cased extension, the dialog's filter by the
// name as it stands.
QString importableFilter()
{
    static const char* const extensions[] = {
        "pptx", "ppt", "pptm", "ppsm", "key",                              // presentations
        "pdf",                                                             // PDFs
        "png", "jpg", "jpeg", "heic", "heif", "tif", "tiff", "webp",       // pictures
        "mov", "mp4", "m4v",                                               // movies
        "gslides", "webloc", "url",                                        // Google shortcut files
    };
    QStringList patterns;
    for (const char* extension : extensions) {
        patterns.append(QStringLiteral("*.") + QLatin1String(extension));
        patterns.append(QStringLiteral("*.") + QString::fromLatin1(extension).toUpper());
    }
    return QtFilePanels::kImportableFilterName + QStringLiteral(" (")
        + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

void addMessage(QFileDialog& dialog, const QString& message)
{
    if (message.isEmpty() || !dialog.layout())
        return;
    auto* label = new QLabel(message, &dialog);
    label->setWordWrap(true);
    dialog.layout()->addWidget(label);
}

} // namespace

QIcon PackageIconProvider::icon(const QFileInfo& info) const
{
    if (info.isDir() && namesPackage(info.filePath())) {
        // The desktop's icon for a package file where its theme has one, else the style's
        // document.
        static const QIcon package =
            QIcon::fromTheme(QStringLiteral("package-x-generic"), QApplication::style()->standardIcon(QStyle::SP_FileIcon));
        return package;
    }
    return QFileIconProvider::icon(info);
}

PackageDialog::PackageDialog(AcceptMode mode, const QString& message, QWidget* parent) : QFileDialog(parent)
{
    setOption(QFileDialog::DontUseNativeDialog, true);
    setAcceptMode(mode);
    setFileMode(mode == AcceptSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    setIconProvider(&m_icons);
    if (mode == AcceptSave) {
        setDefaultSuffix(TimelinePackage::kPackageExtension);
    } else {
        // Packages are folders, listed among the other folders; a double-click or Return on one
        // opens it (below) instead of entering it.
        setNameFilter(kPackageFilter);
        // A package picked in the list is the name to open, as a file would be (the dialog leaves
        // the name empty for a folder): Open then opens it.
        connect(this, &QFileDialog::currentChanged, this, [this](const QString& path) {
            auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (!edit)
                return;
            if (namesPackage(path) && QFileInfo(path).isDir()) {
                m_offered = QFileInfo(path).fileName();
                edit->setText(m_offered);
            } else if (!m_offered.isEmpty() && edit->text() == m_offered) {
                m_offered.clear();
                edit->clear();
            }
        });
        for (const char* name : {"listView", "treeView"}) {
            if (auto* view = findChild<QAbstractItemView*>(QString::fromLatin1(name))) {
                view->viewport()->installEventFilter(this);
                view->installEventFilter(this);
            }
        }
    }
    addMessage(*this, message);
}

std::optional<QString> PackageDialog::packageAt(const QModelIndex& index) const
{
    if (!index.isValid())
        return std::nullopt;
    const QString path = QDir(directory()).filePath(index.sibling(index.row(), 0).data().toString());
    if (!namesPackage(path) || !QFileInfo(path).isDir())
        return std::nullopt;
    return path;
}

bool PackageDialog::eventFilter(QObject* watched, QEvent* event)
{
    std::optional<QString> package;
    for (const char* name : {"listView", "treeView"}) {
        auto* view = findChild<QAbstractItemView*>(QString::fromLatin1(name));
        if (!view)
            continue;
        if (event->type() == QEvent::MouseButtonDblClick && watched == view->viewport()) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton)
                package = packageAt(view->indexAt(mouse->position().toPoint()));
        } else if (event->type() == QEvent::KeyPress && watched == view) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter)
                package = packageAt(view->currentIndex());
        }
    }
    if (package) {
        m_chosen = *package;
        done(QDialog::Accepted);
        return true;
    }
    return QFileDialog::eventFilter(watched, event);
}

void PackageDialog::accept()
{
    QStringList candidates = selectedFiles();
    for (const QString& path : candidates) {
        if (!namesPackage(path))
            continue;
        if (acceptMode() == AcceptSave && QFileInfo(path).isDir()) {
            const auto answer = QMessageBox::question(
                this, windowTitle(), QStringLiteral("Replace the timeline package \u201C%1\u201D?").arg(QFileInfo(path).fileName()));
            if (answer != QMessageBox::Yes)
                return;
        }
        m_chosen = path;
        done(QDialog::Accepted);
        return;
    }
    // Any other folder is entered, as in every open dialog: choosing it would close the dialog
    // with nothing to open. Any other file is nothing to open: the dialog stays.
    if (acceptMode() == AcceptOpen) {
        if (!candidates.isEmpty() && QFileInfo(candidates.first()).isDir()) {
            setDirectory(candidates.first());
            if (auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                edit->clear();
        }
        return;
    }
    QFileDialog::accept();
    if (result() == QDialog::Accepted && !candidates.isEmpty())
        m_chosen = selectedFiles().value(0);
}

std::optional<QStringList> QtFilePanels::chooseFiles()
{
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    dialog.setNameFilters({importableFilter(), kAllFilesFilter});
    // The filter's name whole at the panel's default size: the type picker is as wide as its
    // longest name, and the panel as wide as it needs for that.
    if (auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
        types->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        types->setMinimumWidth(types->sizeHint().width());
    }
    addMessage(dialog, QStringLiteral("Add presentations, photos or local videos. Compatibility limits are shown; "
                                      "unsupported content stays blocked."));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles();
}

std::optional<QString> QtFilePanels::choosePackageToOpen()
{
    PackageDialog dialog(QFileDialog::AcceptOpen, QString());
    if (dialog.exec() != QDialog::Accepted || !namesPackage(dialog.chosen()))
        return std::nullopt;
    return dialog.chosen();
}

std::optional<QString> QtFilePanels::choosePackageToSave(const QString& proposedName)
{
    PackageDialog dialog(QFileDialog::AcceptSave,
                         QStringLiteral("Save the order, slides, timing and copies of all videos. Output activation is "
                                        "never saved."));
    dialog.selectFile(proposedName);
    if (dialog.exec() != QDialog::Accepted || dialog.chosen().isEmpty())
        return std::nullopt;
    return dialog.chosen();
}

} // namespace wick
