#pragma once

#include "WickUI/Google/SheetText.h"

#include <QList>

class QComboBox;
class QLabel;
class QPushButton;

namespace wick {

namespace platform {
class Clock;
}

class CropSlider;
class GoogleSlidesModel;
class PngPreview;
struct ChromePresentationWindow;

// The Google sheet's part for a deck that plays as the live captured browser window: the steps
// from opening the deck's player to approving the captured window and taking it on air, the
// window list, the live preview, the crop, and pausing. It holds nothing of its own: every control
// calls one command of the model or writes its crop, and it redraws from the model, on every
// change of the live window (each frame and each half-second tick) among others. Only "Take
// Online" and "Pause Online" change the program output.
class GoogleOnlineSection final : public sheet::Panel {
public:
    static constexpr int previewHeight = 170;
    static constexpr const char* noWindowRow = "Choose the dedicated slideshow window\u2026";

    // CLOCK is the model's clock (freshness enables the approval); the system's when null.
    GoogleOnlineSection(GoogleSlidesModel& model, const platform::Clock* clock, QWidget* parent = nullptr);

    // "<title> · <w> × <h> · window <id>", numbers in decimal.
    static QString windowRow(const ChromePresentationWindow& window);

    QComboBox* windowPicker() const { return m_windowPicker; }
    PngPreview* preview() const { return m_preview; }
    const QList<CropSlider*>& cropSliders() const { return m_crop; }

    // Reads the model again.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshWindowList();
    void refreshLive();
    void refreshCrop();

    GoogleSlidesModel& m_model;
    const platform::Clock& m_clock;

    QPushButton* m_openPlayer;
    QPushButton* m_listWindows;
    QPushButton* m_systemPicker;
    QPushButton* m_approve;
    QPushButton* m_takeOnline;
    QPushButton* m_pauseOnline;
    QWidget* m_windowRow;
    QComboBox* m_windowPicker;
    QPushButton* m_startPreview;
    PngPreview* m_preview;
    QPushButton* m_testWindow;
    QLabel* m_diagnostics;
    QList<CropSlider*> m_crop;
    QList<ChromePresentationWindow> m_listed;
};

} // namespace wick
