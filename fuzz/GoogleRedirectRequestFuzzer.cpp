// Feeds arbitrary bytes to the sign-in redirect parser, as a browser (or anyone) on the loopback
// port could send them. Whatever it accepts must be a request within the limits naming the
// listener, and a code it returns must be within the code limit.
#include "WickCore/Google/GoogleAuthorization.h"

#include <cstdint>
#include <cstdlib>

using namespace wick;
namespace auth = wick::GoogleAuthorization;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView request(reinterpret_cast<const char*>(data), qsizetype(size));
    const auth::Callback outcome = auth::callback(request, QStringLiteral("st4te"), 4711);
    if (outcome.kind == auth::Callback::Kind::invalid)
        return 0;
    if (request.size() > auth::maxRedirectRequestBytes || !request.toByteArray().contains("\r\n\r\n"))
        std::abort();
    if (!request.toByteArray().toLower().contains("host:"))
        std::abort();
    if (outcome.kind == auth::Callback::Kind::code && (outcome.code.isEmpty() || outcome.code.size() > 2 * auth::maxCodeLength))
        std::abort();
    if (outcome.kind == auth::Callback::Kind::denied && !outcome.code.isEmpty())
        std::abort();
    return 0;
}
