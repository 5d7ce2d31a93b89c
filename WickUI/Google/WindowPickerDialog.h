#pragma once

#include "WickUI/Google/WindowPicker.h"

#include <QDialog>
#include <QListWidget>
#include <QPointer>
#include <QSize>

#include <atomic>
#include <memory>

namespace wick {

// The window picker of this application: a non-modal dialog listing the display's shown windows
// by application and title, each with a small picture of it, one selectable, with Share and
// Cancel.
//
// The pictures are read off the main thread, one window after another on one pool thread, for at
// most maxThumbnails windows of a presentation; each arrives in its row when read. Closing or
// withdrawing the dialog stops the reading after the window at hand, and late pictures are dropped.
class WindowPickerDialog final : public WindowPicker {
public:
    static constexpr int maxThumbnails = 32;
    static constexpr QSize thumbnailSize{160, 90};

    explicit WindowPickerDialog(std::shared_ptr<platform::WindowDirectory> directory);
    ~WindowPickerDialog() override;

    void activate(Exclusions exclusions, Observer observer) override;
    void present() override;
    void deactivate() override;

    // The dialog while it is shown (for tests and for placing it); null otherwise.
    QDialog* dialog() const { return m_dialog; }

    // The windows the dialog offers out of WINDOWS.
    static QList<platform::CapturableWindow> offered(const QList<platform::CapturableWindow>& windows,
                                                     const Exclusions& exclusions);

private:
    void finish(bool share);
    void startThumbnails(QListWidget* list);
    void stopThumbnails();

    std::shared_ptr<platform::WindowDirectory> m_directory;
    Exclusions m_exclusions;
    Observer m_observer;
    bool m_active = false;
    QPointer<QDialog> m_dialog;
    QPointer<QListWidget> m_list;
    QList<platform::CapturableWindow> m_offered;
    // Set when the presentation that the running thumbnail job serves is over.
    std::shared_ptr<std::atomic<bool>> m_thumbnailsStopped;
};

} // namespace wick
