// Arbitrary bytes as a ZIP archive: validation, then the expansion and checksum of every entry,
// and every expanded XML part through the XML reader, as the PowerPoint import would read them.
#include "WickCore/Import/BoundedArchive.h"
#include "WickCore/Import/BoundedXML.h"

#include "Platform/Core/OperatorError.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        const wick::BoundedArchive archive(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
        for (const QString& name : archive.names()) {
            try {
                const QByteArray part = archive.data(name);
                if (name.endsWith(u".xml") || name.endsWith(u".rels"))
                    (void)wick::BoundedXML::parse(part);
            } catch (const wick::OperatorError&) {
            }
        }
    } catch (const wick::OperatorError&) {
    }
    return 0;
}
