#pragma once

#include <QByteArray>

// The page a browser opens at the loopback output. It polls the output's state every 50 ms and
// shows the frame's picture only once it has loaded and decoded completely, so a slow or failed
// load never shows a partial or out-of-date picture. Blackout is black; clear and disabled are
// transparent. Inline style and script only, as the output's Content-Security-Policy requires.
namespace wick::OutputPage {

const QByteArray& html();

} // namespace wick::OutputPage
