#pragma once

#include "Platform/Core/Uuid.h"

#include <QList>
#include <QWidget>

#include <functional>

class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace wick {

class GoogleSlidesModel;
struct GoogleSnapshot;

// The saved offline copies in the cache, newest first: each with its title, its page count and
// import time, "Load into Preview" and "Delete Copy…". Deleting asks first: the owner shows the
// confirmation.
class GoogleSavedCopies final : public QWidget {
public:
    static constexpr int maxListHeight = 150;

    explicit GoogleSavedCopies(GoogleSlidesModel& model, QWidget* parent = nullptr);

    // "<pages> static pages · <date and time of the import in the current locale>".
    static QString detailLine(const GoogleSnapshot& snapshot);
    // The import time as the locale writes an abbreviated date and a short time.
    static QString importedText(double importedAt);

    // "Delete Copy…" of the copy with this identifier.
    std::function<void(const platform::Uuid& snapshotID)> onDelete;

    QScrollArea* list() const { return m_scroll; }
    void refresh();

private:
    void rebuild();

    GoogleSlidesModel& m_model;
    QScrollArea* m_scroll;
    QWidget* m_rows;
    QVBoxLayout* m_rowColumn;
    QList<QPushButton*> m_buttons;
};

} // namespace wick
