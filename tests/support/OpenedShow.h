#pragma once

#include "WickCore/Show/TimelineDocument.h"

#include <QColor>
#include <QString>

// Timelines with real pictures, put on an application model as an opened package puts them:
// for the views that draw the model's timeline.
namespace wick::test {

struct ModelRig;

// A slide whose picture is a real WIDTH x HEIGHT PNG of COLOR.
Slide pictureSlide(const QString& title, QColor color = Qt::darkCyan, int width = 320, int height = 180);
// A deck of COUNT picture slides titled "<title> 1", "<title> 2", ...
TimelineSection pictureDeck(const QString& title, int count, bool collapsed = false);

// Saves DOCUMENT as a package in the rig's folder and opens it on the rig's model, waiting until
// the model has finished; the model's timeline then holds the document (fresh media folder).
void openShow(ModelRig& rig, const TimelineDocument& document);

} // namespace wick::test
