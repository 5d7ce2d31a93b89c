#pragma once

#include "WickUI/Google/WindowPicker.h"

#include <QDialog>
#include <QListWidget>
#include <QPointer>

#include <memory>

namespace wick {

// The window picker of this application: a non-modal dialog listing the display's shown windows
// by application and title, one selectable, with Share and Cancel.
class WindowPickerDialog final : public WindowPicker {
public:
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

    std::shared_ptr<platform::WindowDirectory> m_directory;
    Exclusions m_exclusions;
    Observer m_observer;
    bool m_active = false;
    QPointer<QDialog> m_dialog;
    QPointer<QListWidget> m_list;
    QList<platform::CapturableWindow> m_offered;
};

} // namespace wick
