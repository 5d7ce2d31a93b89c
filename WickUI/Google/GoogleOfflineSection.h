#pragma once

#include "WickUI/Google/SheetText.h"

class QLabel;
class QPushButton;

namespace wick {

class GoogleSlidesModel;
class PngPreview;

// The Google sheet's part for a deck that plays from a static offline copy: preparing a snapshot
// through Google, and the candidate with its first page and disclosure, to accept or discard.
// It holds nothing of its own and redraws from the model.
class GoogleOfflineSection final : public sheet::Panel {
public:
    static constexpr int previewHeight = 140;

    explicit GoogleOfflineSection(GoogleSlidesModel& model, QWidget* parent = nullptr);

    PngPreview* preview() const { return m_preview; }
    QLabel* candidateLine() const { return m_candidate; }
    QLabel* disclosure() const { return m_disclosure; }

    void refresh();

private:
    GoogleSlidesModel& m_model;
    QPushButton* m_prepare;
    QPushButton* m_accept;
    QPushButton* m_discard;
    QLabel* m_candidate;
    PngPreview* m_preview;
    QLabel* m_disclosure;
};

} // namespace wick
