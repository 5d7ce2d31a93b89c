#pragma once

#include <QByteArray>

// The page a browser opens at the loopback output. It polls the output's state every 50 ms and
// shows the frame's picture only once it has loaded and decoded completely, so a slow or failed
// load never shows a partial or out-of-date picture. Blackout is black; clear and disabled are
// transparent. It goes blank only when the output publishes a blank or the published picture
// does not decode: a refused or failed request (the output serves eight connections at once to
// all its viewers) keeps what is shown and is tried again shortly. Inline style and script only,
// as the output's Content-Security-Policy requires.
namespace wick::OutputPage {

const QByteArray& html();

} // namespace wick::OutputPage
