#pragma once

#include "WickCore/Show/CleanFrame.h"
#include "WickCore/Output/WickResponse.h"

#include <QByteArrayView>
#include <QString>

// Classifies one request to the loopback output, a pure function of the request bytes and a copy
// of the output's state. Any local process can reach the port, so the request must name the
// output exactly ("Host: 127.0.0.1:<port>", which keeps out pages that reach the loopback address
// under another name) and carry the access token. The method is tested before the Host line and
// the token, so a request with another method never learns whether its token was right.
namespace wick::OutputRouter {

// The largest request accepted, in bytes.
inline constexpr qsizetype maximumRequestBytes = 8192;

// Never fails: every problem becomes an error answer with a short text body.
WickResponse respond(QByteArrayView request, const QString& token, const CleanFrame& frame,
                     quint16 expectedPort);

} // namespace wick::OutputRouter
