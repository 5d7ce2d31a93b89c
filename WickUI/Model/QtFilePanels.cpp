#include "WickUI/Model/QtFilePanels.h"

#include "WickCore/Package/TimelinePackage.h"

#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>

namespace wick {

namespace {

bool namesPackage(const QString& path)
{
    return QFileInfo(path).suffix() == TimelinePackage::kPackageExtension;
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

PackageDialog::PackageDialog(AcceptMode mode, const QString& message, QWidget* parent) : QFileDialog(parent)
{
    setOption(QFileDialog::DontUseNativeDialog, true);
    setAcceptMode(mode);
    setFileMode(mode == AcceptSave ? QFileDialog::AnyFile : QFileDialog::Directory);
    if (mode == AcceptSave)
        setDefaultSuffix(TimelinePackage::kPackageExtension);
    addMessage(*this, message);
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
    // with nothing to open.
    if (acceptMode() == AcceptOpen && !candidates.isEmpty() && QFileInfo(candidates.first()).isDir()) {
        setDirectory(candidates.first());
        if (auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            edit->clear();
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
