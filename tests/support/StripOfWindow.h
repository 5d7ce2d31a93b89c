#pragma once

#include "WickUI/Window/MagneticTimelineView.h"

#include <QWidget>

namespace wick::test {

// The timeline strip of an operator window. By its class: the strip has no meta-object of its
// own for findChildren to tell it by.
inline MagneticTimelineView* stripOf(QWidget& window)
{
    for (QWidget* widget : window.findChildren<QWidget*>())
        if (auto* strip = dynamic_cast<MagneticTimelineView*>(widget))
            return strip;
    return nullptr;
}

} // namespace wick::test
