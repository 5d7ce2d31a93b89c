#pragma once

#include "Platform/Core/Uuid.h"
#include "WickCore/Show/TimelineInsertion.h"
#include "WickCore/Show/TimelineSection.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;

namespace wick {

class SlideThumbnailCache;
class TimelineAppendTile;
class TimelineClip;
class TimelineGap;
class TimelineGroup;
class WickModel;

// The magnetic timeline strip, the operator window's bottom pane: the whole show as one row of
// decks and cards with insertion points between them, the append tile, and a footer naming where
// new material goes. It holds no show data of its own and changes nothing itself: every action
// is one call of the application model, and it redraws from the model's timeline and insertion
// point.
//
// The timeline changes at every click (a selection is a new value), so the row's widgets are
// made anew only when the structure changes (decks, their items, folding, a Google deck);
// otherwise cards and texts are updated in place and Preview, the insertion point and the item
// on the output only restyle: the cards that leave and enter Preview or the output, whatever
// the show's length. The scroll position survives a rebuild. The strip scrolls by itself
// only to keep in sight what the operator must see: the card on the output after every Take (a
// Take, Next or automatic advance), the card put in Preview, and the cards an edit added. A wheel
// notch or an arrow key moves it about one card; Home and End go to the first and the last card.
// Replaced widgets are deleted later, never during the event that replaced them: a drop
// or a menu command runs while the drag or menu of a card being replaced is still on the stack.
//
// Every card's picture is decoded ahead when the show's items change, behind the pictures on
// screen, so that a Take, Next or scroll that brings cards into sight draws them at once rather
// than decoding them then; a decoded picture repaints only its own card, and only in sight.
class MagneticTimelineView final : public QWidget {
public:
    // THUMBNAILS is shared with the monitors when given (not owned); the strip makes its own
    // otherwise.
    explicit MagneticTimelineView(WickModel* model, SlideThumbnailCache* thumbnails = nullptr,
                                  QWidget* parent = nullptr);
    ~MagneticTimelineView() override;

    // The row as drawn, in order, for the operator window's tests and accessibility.
    QList<TimelineGap*> gaps() const;
    const QList<TimelineGroup*>& groups() const { return m_groups; }
    QList<TimelineClip*> clips() const;
    TimelineAppendTile* appendTile() const { return m_tile; }
    QString countText() const;
    QString insertionText() const;
    QPushButton* insertAfterSelectionButton() const { return m_insertAfter; }
    QPushButton* insertAtEndButton() const { return m_insertAtEnd; }
    QScrollArea* scrollArea() const { return m_scroll; }
    SlideThumbnailCache* thumbnails() const { return m_thumbnails; }
    // How often the row was made anew, for the tests of what only restyles.
    int rebuilds() const { return m_rebuilds; }
    // How far one wheel notch or arrow key moves the row: one card and its insertion point.
    static int cardStep();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct DeckShape {
        platform::Uuid id;
        bool collapsed = false;
        bool google = false;
        QList<platform::Uuid> items;
        friend bool operator==(const DeckShape&, const DeckShape&) = default;
    };

    void refresh();
    void rebuild();
    void restyle();
    void refreshFooter();
    void orderFocus();
    void keepInSight(const QSet<platform::Uuid>& added);
    TimelineClip* clipWith(const platform::Uuid& id) const;
    void pictureReady(const platform::Uuid& slide, QSize box);
    void bringIntoView(QWidget* widget);
    void goToEnd(bool last);
    void wheel(const QPoint& angle, const QPoint& pixels);

    QPointer<WickModel> m_model;
    SlideThumbnailCache* m_thumbnails;
    QLabel* m_count = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_content = nullptr;
    QHBoxLayout* m_row = nullptr;
    QList<QWidget*> m_rowWidgets; // everything before the tile
    QList<TimelineGap*> m_deckGaps; // before each deck, then the end
    QList<TimelineGroup*> m_groups;
    TimelineAppendTile* m_tile = nullptr;
    QLabel* m_insertion = nullptr;
    QPushButton* m_insertAfter = nullptr;
    QPushButton* m_insertAtEnd = nullptr;
    QList<DeckShape> m_structure;
    // The cards by their item, as the row was last made.
    QHash<platform::Uuid, TimelineClip*> m_clipsByItem;
    // What the cards and insertion points show now: a restyle touches only the cards whose marks
    // moved, and the insertion points only when the chosen one moved, unless the row was made anew.
    bool m_styled = false;
    std::optional<platform::Uuid> m_styledPreview;
    std::optional<platform::Uuid> m_styledLive;
    std::optional<TimelineInsertion> m_styledInsertion;
    // The decks last drawn. A Take, Next, Clear or Blackout leaves the document as it is, and the
    // list it holds shared with this copy: then only the cards' marks are looked at again.
    QList<TimelineSection> m_drawnSections;
    bool m_built = false;
    int m_rebuilds = 0;
    // What the strip last brought into sight, so that it scrolls only when these change.
    QSet<platform::Uuid> m_drawnItems;
    std::optional<platform::Uuid> m_shownPreview;
    std::optional<platform::Uuid> m_shownLive;
    platform::Uuid m_shownLiveToken;
    int m_wheelAngle = 0; // eighths of a degree not yet turned into movement
};

} // namespace wick
