#pragma once

#include "WickUI/Model/WickModel.h"

#include <QFileDialog>
#include <QFileIconProvider>
#include <optional>

namespace wick {

// Qt's own file dialogs (not the desktop's, so they behave alike everywhere). A timeline package
// is a folder, which a plain dialog would enter: these take a package folder as the choice.
class QtFilePanels final : public FilePanels {
public:
    // The filters of "Add files": the kinds it imports first, then every file.
    static inline const QString kImportableFilterName =
        QStringLiteral("Presentations, PDFs, pictures, movies and Google shortcuts");
    static inline const QString kAllFilesFilter = QStringLiteral("All files (*)");

    std::optional<QStringList> chooseFiles() override;
    std::optional<QString> choosePackageToOpen() override;
    std::optional<QString> choosePackageToSave(const QString& proposedName) override;
};

// Draws a timeline package, a folder, with the icon of a document rather than of a folder to look
// into.
class PackageIconProvider final : public QFileIconProvider {
public:
    using QFileIconProvider::icon;
    QIcon icon(const QFileInfo& info) const override;
};

// A dialog that accepts a selected or typed folder ending in ".stagelarkshow" instead of
// entering it. To open, it lists the packages among the folders, and a double-click or Return on
// one opens it.
class PackageDialog : public QFileDialog {
    Q_OBJECT
public:
    static inline const QString kPackageFilter = QStringLiteral("Timeline packages (*.stagelarkshow)");

    PackageDialog(AcceptMode mode, const QString& message, QWidget* parent = nullptr);
    // The package chosen when the dialog was accepted.
    const QString& chosen() const { return m_chosen; }
    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The package that INDEX of the dialog's list names, when it names one.
    std::optional<QString> packageAt(const QModelIndex& index) const;

    PackageIconProvider m_icons;
    QString m_chosen;
    // The package name the dialog put in its name field for the package picked in the list.
    QString m_offered;
};

} // namespace wick
