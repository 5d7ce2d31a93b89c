#pragma once

class QWidget;

namespace wick {

// Whether WIDGET is a control the operator types into (a line or text editor, a spin box or an
// editable combo box) that takes typing now: not read-only, not disabled. While one of these has
// the focus, the keys that change the output are the editor's, never the window's.
bool editsText(const QWidget* widget);

} // namespace wick
