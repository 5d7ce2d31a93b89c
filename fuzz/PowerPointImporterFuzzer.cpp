// A PowerPoint deck through the operator's own entry, DeckImporter::load of a .pptx file: the
// size rule, the bounded read, screening, relationships, the presentation part, slide
// translation, notes and drawing. An input beginning with a ZIP signature is taken as the archive
// itself; any other input is a list of parts (name, NUL, content, NUL, ...) zipped here with
// correct checksums, so that mutations reach the XML instead of failing the archive's CRC.
#include "WickCore/Import/DeckImporter.h"

#include "Lumenwick/wick_zlib.h"
#include "Platform/Core/OperatorError.h"

#include "Platform/Imaging/Image.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

void put16(QByteArray& out, quint32 value)
{
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

void put32(QByteArray& out, quint32 value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

QByteArray storedZip(const QList<QByteArray>& pieces)
{
    QByteArray out;
    QByteArray directory;
    quint32 count = 0;
    for (qsizetype i = 0; i + 1 < pieces.size() && count < 200; i += 2, ++count) {
        const QByteArray& name = pieces[i];
        const QByteArray& content = pieces[i + 1];
        const quint32 crc = wick_crc32(content.data(), int32_t(content.size()));
        const quint32 offset = quint32(out.size());
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, 0);
        put16(out, 0);
        put32(out, 0);
        put32(out, crc);
        put32(out, quint32(content.size()));
        put32(out, quint32(content.size()));
        put16(out, quint32(name.size()));
        put16(out, 0);
        out.append(name);
        out.append(content);

        put32(directory, 0x02014b50);
        put16(directory, 20);
        put16(directory, 20);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, 0);
        put32(directory, crc);
        put32(directory, quint32(content.size()));
        put32(directory, quint32(content.size()));
        put16(directory, quint32(name.size()));
        put32(directory, 0);  // extra and comment lengths
        put32(directory, 0);  // disk and internal attributes
        put32(directory, 0);  // external attributes
        put32(directory, offset);
        directory.append(name);
    }
    const quint32 directoryOffset = quint32(out.size());
    out.append(directory);
    put32(out, 0x06054b50);
    put32(out, 0);
    put16(out, count);
    put16(out, count);
    put32(out, quint32(directory.size()));
    put32(out, directoryOffset);
    put16(out, 0);
    return out;
}

// Each input is written to the same file in a private folder, in memory where the system offers it.
const QString& deckPath()
{
    static QTemporaryDir folder(QFile::exists(QStringLiteral("/dev/shm"))
                                    ? QStringLiteral("/dev/shm/PowerPointImporterFuzzer-XXXXXX")
                                    : QString());
    static const QString path = folder.filePath(QStringLiteral("Fuzz.pptx"));
    return path;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    wick::platform::Image::setProcessAllocationLimit();
    static int argc = 1;
    static char name[] = "PowerPointImporterFuzzer";
    static char* argv[] = {name, nullptr};
    static QGuiApplication application(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArray archive = input.startsWith("PK\x03\x04") ? input.toByteArray() : storedZip(input.toByteArray().split('\0'));
    QFile file(deckPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(archive) != archive.size())
        __builtin_trap();
    file.close();
    try {
        const wick::ImportResult result = wick::DeckImporter::load(deckPath());
        if (result.slides.isEmpty())
            __builtin_trap();  // a deck is refused or has slides; never an empty success
    } catch (const wick::OperatorError&) {
    }
    return 0;
}
