/*
 * Builds the live-online panel of the Google sheet: instructions, numbered step buttons, the
 * Chrome window picker, a PNG preview, a diagnostics line and four crop sliders, each control
 * wired to one GoogleSlidesModel command. Apart from its widgets the section keeps only m_listed,
 * the last window list it put into the picker. Each model signal leads to one of three partial
 * redraws (window list, live state, crop) or to refresh, which runs all three and rereads the
 * diagnostics. Which controls are enabled depends on the model's busy flag, whether the live
 * window is on air, and a freshness check against m_clock.
 */
#include "WickUI/Google/GoogleOnlineSection.h"

#include "WickUI/Window/NamedPicker.h"
#include "Platform/Core/Clock.h"
#include "WickCore/Google/ChromePresentationWindow.h"
#include "WickUI/Google/CropSlider.h"
#include "WickUI/Google/GoogleSlidesModel.h"
#include "WickUI/Google/PngPreview.h"
#include "WickUI/Google/RemoteLine.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace wick {

namespace {

using theme::TextStyle;

// The four edges of the crop, in the order the section shows them.
struct Edge {
    // Label shown on the slider for this edge.
    const char* name;
    // Pointer to the crop member this edge edits, so one loop can build every slider and
    // refreshCrop can read each value back by index.
    double GoogleCaptureCrop::*field;
};
// The order is load-bearing: sliders are appended to m_crop in this order, and refreshCrop pairs
// m_crop[i] with kEdges[i].
constexpr Edge kEdges[] = {
    {"Top", &GoogleCaptureCrop::top},
    {"Bottom", &GoogleCaptureCrop::bottom},
    {"Left", &GoogleCaptureCrop::left},
    {"Right", &GoogleCaptureCrop::right},
};

} // namespace

// m_clock is a reference, so a clock passed in must outlive the section; a null pointer binds the
// system clock instead.
GoogleOnlineSection::GoogleOnlineSection(GoogleSlidesModel& model, const platform::Clock* clock, QWidget* parent)
    : sheet::Panel(parent), m_model(model), m_clock(clock ? *clock : platform::Clock::system())
{
    // Assumes the layout installed by sheet::Panel is a QVBoxLayout; static_cast does not check
    // this.
    auto* column = static_cast<QVBoxLayout*>(layout());
    column->addWidget(sheet::text(QStringLiteral("LIVE ONLINE \u00b7 VIDEO ONLY"), TextStyle::caption, this,
                                  theme::orange(), true));
    column->addWidget(sheet::text(
        QStringLiteral("Open the Google player in a dedicated browser window and use its controls for slide advances "
                       "and builds. Sign in there if needed. Select only that window, crop out browser controls, "
                       "inspect the preview, then approve and Take Online. Browser audio is separately routed and "
                       "can play before Take; pause it during preparation."),
        TextStyle::caption, this));
    column->addWidget(sheet::text(
        QStringLiteral("The selected browser contents update in real time, including any dialogs or source edits. "
                       "Automatic detection of Google login prompts, edits and private content is not implemented. "
                       "Do not use live mode for an uncontrolled window or an event until this path is qualified."),
        TextStyle::caption, this, theme::orange()));

    m_openPlayer = sheet::button(QStringLiteral("1 \u00b7 Open Google Player"), this);
    m_listWindows = sheet::button(QStringLiteral("2 \u00b7 List Chrome Windows"), this);
    m_systemPicker = sheet::button(QStringLiteral("System Window Picker\u2026"), this);
    column->addLayout(sheet::row({m_openPlayer, m_listWindows, m_systemPicker}));
    m_approve = sheet::button(QStringLiteral("3 \u00b7 Approve Clean Preview"), this);
    m_takeOnline = sheet::button(QStringLiteral("Take Online"), this);
    m_pauseOnline = sheet::button(QStringLiteral("Pause Online"), this);
    column->addLayout(sheet::row({m_approve, m_takeOnline, m_pauseOnline}));

    // The window list and the picker read the windows of the X11 session; no permission setting
    // stands in the way, so the note names the session rather than a setting.
    column->addWidget(sheet::text(
        QStringLiteral("Chrome window selection uses X11 session window capture. Only your explicitly selected "
                       "window is captured; other windows, displays, microphone and audio are excluded."),
        TextStyle::caption, this, theme::secondaryText()));

    // Container for the picker and "Start Selected Preview"; refreshWindowList hides it while the
    // model lists no Chrome windows.
    m_windowRow = new QWidget(this);
    auto* windowColumn = new QVBoxLayout(m_windowRow);
    windowColumn->setContentsMargins(0, 0, 0, 0);
    windowColumn->setSpacing(8);
    QHBoxLayout* pickerRow = sheet::row();
    pickerRow->addWidget(new QLabel(QStringLiteral("Chrome window"), m_windowRow));
    // Filled by refreshWindowList. Row 0 is always the placeholder carrying an invalid QVariant,
    // and each later row carries a window id as uint.
    m_windowPicker = new NamedPicker(m_windowRow);
    m_windowPicker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_windowPicker->setAccessibleName(QStringLiteral("Chrome window"));
    pickerRow->addWidget(m_windowPicker, 1);
    windowColumn->addLayout(pickerRow);
    m_startPreview = sheet::button(QStringLiteral("Start Selected Preview"), m_windowRow);
    windowColumn->addWidget(m_startPreview, 0, Qt::AlignLeft);
    column->addWidget(m_windowRow);

    m_preview = new PngPreview(previewHeight, this);
    column->addWidget(m_preview);

    // Unlike the system picker, this asks the model for the synthetic live application ID rather
    // than a window the operator chooses.
    m_testWindow = sheet::button(QStringLiteral("Test Generated Window\u2026"), this);
    m_testWindow->setToolTip(QStringLiteral("Development test: only the generated fixture application is accepted; "
                                            "other selected windows are rejected before capture."));
    column->addWidget(m_testWindow, 0, Qt::AlignLeft);

    // Starts empty and is filled by refresh and by captureDiagnosticsChanged.
    m_diagnostics = sheet::text(QString(), TextStyle::caption2, this, theme::secondaryText());
    column->addWidget(m_diagnostics);

    QHBoxLayout* cropRow = sheet::row();
    cropRow->setSpacing(16);
    // Each slider writes only its own edge, leaving the other three values as the model holds
    // them.
    for (const Edge& edge : kEdges) {
        auto* slider = new CropSlider(QString::fromLatin1(edge.name), this);
        // Copies the member pointer so the lambda captures the value itself rather than referring
        // to the loop variable.
        const auto field = edge.field;
        slider->onMoved = [this, field](double value) {
            // The inner lambda takes value by reference; this is sound only because modifyCrop
            // calls it synchronously. modifyCrop emits cropChanged every time, even if the value
            // is unchanged.
            m_model.modifyCrop([&](GoogleCaptureCrop& crop) { crop.*field = value; });
            // Called after every move, so even a move back to the same value calls invalidateCrop.
            m_model.invalidateCrop();
        };
        m_crop.append(slider);
        cropRow->addWidget(slider, 1);
    }
    column->addLayout(cropRow);

    column->addWidget(sheet::text(QStringLiteral("Cropping invalidates source approval. Reselect the window after "
                                                 "changing it. No screen or microphone audio is captured."),
                                  TextStyle::caption2, this, theme::secondaryText()));

    connect(m_openPlayer, &QPushButton::clicked, this, [this] { m_model.openPlayer(); });
    connect(m_listWindows, &QPushButton::clicked, this, [this] { m_model.refreshChromeWindows(); });
    // std::nullopt means no preset application: the model is asked to choose a window through the
    // system picker.
    connect(m_systemPicker, &QPushButton::clicked, this, [this] { m_model.chooseWindow(std::nullopt); });
    connect(m_approve, &QPushButton::clicked, this, [this] { m_model.approve(); });
    connect(m_takeOnline, &QPushButton::clicked, this, [this] { m_model.takeOnline(); });
    connect(m_pauseOnline, &QPushButton::clicked, this, [this] { m_model.pauseOnline(); });
    connect(m_startPreview, &QPushButton::clicked, this, [this] { m_model.startSelectedChromePreview(); });
    connect(m_testWindow, &QPushButton::clicked, this, [this] {
        m_model.chooseWindow(QString::fromLatin1(GoogleSlidesModel::syntheticLiveApplicationID));
    });
    // activated fires only on a user choice, not on programmatic selection, so the showRow calls
    // in refreshWindowList do not loop back here. The placeholder's invalid tag becomes
    // std::nullopt, clearing the selection.
    connect(m_windowPicker, &QComboBox::activated, this, [this](int index) {
        const QVariant tag = m_windowPicker->itemData(index);
        m_model.selectChromeWindow(tag.isValid() ? std::optional<uint32_t>(tag.toUInt()) : std::nullopt);
        // A refused choice leaves the model as it was: show its value again.
        refresh();
    });

    // busy affects enabling in refreshLive and nothing in the list itself, yet a full refresh is
    // run.
    connect(&m_model, &GoogleSlidesModel::busyChanged, this, &GoogleOnlineSection::refresh);
    connect(&m_model, &GoogleSlidesModel::liveStateChanged, this, &GoogleOnlineSection::refreshLive);
    connect(&m_model, &GoogleSlidesModel::chromeWindowsChanged, this, &GoogleOnlineSection::refresh);
    // Both the row shown in the picker and the enabling of Start Selected Preview depend on the
    // selected id, so a full refresh is needed.
    connect(&m_model, &GoogleSlidesModel::selectedChromeWindowIDChanged, this, &GoogleOnlineSection::refresh);
    connect(&m_model, &GoogleSlidesModel::cropChanged, this, &GoogleOnlineSection::refreshCrop);
    connect(&m_model, &GoogleSlidesModel::captureDiagnosticsChanged, this,
            [this] { m_diagnostics->setText(m_model.captureDiagnostics()); });
    // Syncs the widgets with the model before any signal arrives.
    refresh();
}

// For a title that remoteLine renders as "Deck", a 1280 by 720 window with id 42 gives "Deck ·
// 1280 × 720 · window 42".
QString GoogleOnlineSection::windowRow(const ChromePresentationWindow& window)
{
    return QStringLiteral("%1 \u00b7 %2 \u00d7 %3 \u00b7 window %4")
        .arg(remoteLine(window.title))
        .arg(window.width)
        .arg(window.height)
        .arg(window.id);
}

// Diagnostics are reread here as well, because their own signal may have fired before the section
// existed.
void GoogleOnlineSection::refresh()
{
    refreshWindowList();
    refreshLive();
    refreshCrop();
    m_diagnostics->setText(m_model.captureDiagnostics());
}

// The picker's rows are rebuilt only when the list differs from m_listed, so an unchanged list
// leaves the existing items alone; the chosen row is re-shown on every call.
void GoogleOnlineSection::refreshWindowList()
{
    const QList<ChromePresentationWindow>& windows = m_model.chromeWindows();
    m_windowRow->setVisible(!windows.isEmpty());
    if (windows != m_listed) {
        QList<std::pair<QString, QVariant>> rows{{QString::fromUtf8(noWindowRow), QVariant()}};
        for (const ChromePresentationWindow& window : windows)
            rows.append({windowRow(window), QVariant::fromValue(uint(window.id))});
        sheet::setRows(m_windowPicker, rows);
        m_listed = windows;
    }
    const std::optional<uint32_t>& chosen = m_model.selectedChromeWindowID();
    // When nothing is chosen, the invalid QVariant matches the placeholder row, whose data is also
    // invalid.
    sheet::showRow(m_windowPicker, chosen ? QVariant::fromValue(uint(*chosen)) : QVariant(), 0);
}

// Windows can be listed or picked only while the model is idle and the live window is off air.
void GoogleOnlineSection::refreshLive()
{
    const GoogleLiveState& live = m_model.liveState();
    const bool busy = m_model.busy();
    const bool onAir = live.isOnAir();
    m_listWindows->setEnabled(!busy && !onAir);
    m_systemPicker->setEnabled(!busy && !onAir);
    m_windowPicker->setEnabled(!busy && !onAir);
    // Starting a preview also needs a window id to be selected.
    m_startPreview->setEnabled(!busy && !onAir && m_model.selectedChromeWindowID().has_value());
    // Approval and Take follow the live window alone, whatever else runs.
    m_approve->setEnabled(live.isFresh(m_clock.now()));
    // Take follows approval alone: busy and on-air state do not disable it.
    m_takeOnline->setEnabled(live.approved());
    for (CropSlider* slider : m_crop)
        slider->setEnabled(!onAir);
    // Frames of an on-air window keep coming while the section is not shown (another deck is
    // selected, or the sheet is closed): they are decoded only once it shows again.
    if (isVisible())
        m_preview->setPng(live.frame());
}

// Runs the base handler first, then refreshLive, so the frame skipped while hidden is decoded at
// once.
void GoogleOnlineSection::showEvent(QShowEvent* event)
{
    sheet::Panel::showEvent(event);
    refreshLive();
}

// Pushes the model's values into the sliders by index, pairing m_crop[i] with kEdges[i].
void GoogleOnlineSection::refreshCrop()
{
    const GoogleCaptureCrop& crop = m_model.crop();
    for (int i = 0; i < m_crop.size(); ++i)
        m_crop[i]->setValue(crop.*(kEdges[i].field));
}

} // namespace wick
