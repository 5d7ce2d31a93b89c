// Arbitrary bytes as one XML part; every tree handed out is walked.
#include "WickCore/Import/BoundedXML.h"

#include "Platform/Core/OperatorError.h"

#include <cstddef>
#include <cstdint>

namespace {

// Adds each node's text length and attribute count to those of all its descendants, so every node
// of the tree is read; the total itself is discarded.
qsizetype walk(const wick::XMLNode& node)
{
    qsizetype total = node.text.size() + node.attributes.size();
    for (const wick::XMLNode& child : node.children)
        total += walk(child);
    return total;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        // A refusal arrives as an OperatorError and ends the run quietly; only a returned tree is
        // walked and searched.
        const wick::XMLNode root = wick::BoundedXML::parse(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
        (void)walk(root);
        (void)root.all(u"t").size();
    } catch (const wick::OperatorError&) {
    }
    return 0;
}
