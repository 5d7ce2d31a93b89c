#pragma once

#include "WickUI/Model/WickModel.h"

#include <QFileDialog>

namespace wick {

// Qt's own file dialogs (not the desktop's, so they behave alike everywhere). A timeline package
// is a folder, which a plain dialog would enter: these take a package folder as the choice.
class QtFilePanels final : public FilePanels {
public:
    std::optional<QStringList> chooseFiles() override;
    std::optional<QString> choosePackageToOpen() override;
    std::optional<QString> choosePackageToSave(const QString& proposedName) override;
};

// A dialog that accepts a selected or typed folder ending in ".stagelarkshow" instead of
// entering it.
class PackageDialog : public QFileDialog {
    Q_OBJECT
public:
    PackageDialog(AcceptMode mode, const QString& message, QWidget* parent = nullptr);
    // The package chosen when the dialog was accepted.
    const QString& chosen() const { return m_chosen; }
    void accept() override;

private:
    QString m_chosen;
};

} // namespace wick
