#pragma once

#include "WickCore/Show/TimelineSection.h"

#include <QFrame>
#include <QList>
#include <QPointer>

class QAbstractButton;
class QLabel;

namespace wick {

class SlideThumbnailCache;
class TimelineClip;
class TimelineGap;
class WickModel;

// One deck of the strip: a header (disclosure, title, count, and for a pending Google deck the
// cloud button), which is the drag handle of the whole deck and offers "Remove group"; below it
// either the folded card of a collapsed deck or the deck's cards with an insertion point before
// each and one at its end. Made for one structure of the deck (its items and folding); the strip
// updates texts and cards in place while that structure stays, and makes a new group otherwise.
class TimelineGroup final : public QFrame {
public:
    TimelineGroup(WickModel* model, SlideThumbnailCache* thumbnails, const TimelineSection& section,
                  QWidget* parent = nullptr);

    // The height of the tallest deck the strip can show, expanded with cards or folded.
    static int tallestHeight();

    const TimelineSection& section() const { return m_section; }
    // The same deck with the same items and folding, other texts or item contents.
    void setSection(const TimelineSection& section);

    const QList<TimelineGap*>& gaps() const { return m_gaps; }
    const QList<TimelineClip*>& clips() const { return m_clips; }
    QWidget* header() const { return m_header; }
    QAbstractButton* chevron() const { return m_chevron; }
    QAbstractButton* cloud() const { return m_cloud; }          // null without a Google deck
    QAbstractButton* collapsedCard() const { return m_folded; }  // null while expanded

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshTexts();

    QPointer<WickModel> m_model;
    TimelineSection m_section;
    QWidget* m_header = nullptr;
    QAbstractButton* m_chevron = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_count = nullptr;
    QAbstractButton* m_cloud = nullptr;
    QAbstractButton* m_folded = nullptr;
    QList<TimelineGap*> m_gaps;
    QList<TimelineClip*> m_clips;
};

} // namespace wick
