// Requests to the loopback output come from any local process: the router must classify every
// byte sequence without crashing, and its answers must keep their invariants.
#include "WickCore/Output/OutputRouter.h"

#include <cstdint>
#include <cstdlib>

using namespace wick;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString token =
        QStringLiteral("0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D");
    static const CleanFrame frames[] = {
        CleanFrame{7, CleanFrame::Mode::slide, QByteArray("\x89PNG\r\n\x1a\n", 8), 1920, 1080},
        CleanFrame{0, CleanFrame::Mode::disabled, std::nullopt, 0, 0},
    };
    const QByteArrayView request(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const CleanFrame& frame : frames) {
        const WickResponse response = OutputRouter::respond(request, token, frame, 5123);
        switch (response.status) {
        case 200: case 400: case 403: case 404: case 405: case 409: break;
        default: std::abort();
        }
        if (request.size() > OutputRouter::maximumRequestBytes && response.status != 400)
            std::abort();
        // Only a request naming the output exactly gets past the Host check.
        const bool pastHost = response.status == 200 || response.status == 404 || response.status == 409;
        if (pastHost && !request.contains("127.0.0.1:5123"))
            std::abort();
        if (response.wireData().size() < response.body.size())
            std::abort();
    }
    return 0;
}
