#include "Platform/Core/PropertyList.h"

#include "Platform/Core/OperatorError.h"

#include <plist/plist.h>

#include <memory>

namespace wick::platform::PropertyList {

std::optional<QString> topLevelString(QByteArrayView bytes, const char* key)
{
    const QString notAList = QString::fromUtf8("The data couldn\u2019t be read because it isn\u2019t in the correct format.");
    if (bytes.isEmpty() || bytes.size() > maximumBytes)
        throw WickError(notAList);
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), uint32_t(bytes.size()), &root);
    if (!root)
        throw WickError(notAList);
    const std::unique_ptr<void, void (*)(plist_t)> owned(root, plist_free);
    if (plist_get_node_type(root) != PLIST_DICT)
        return std::nullopt;
    plist_t value = plist_dict_get_item(root, key);
    if (!value || plist_get_node_type(value) != PLIST_STRING)
        return std::nullopt;
    // Read with its length: a binary list can hold a string with a NUL inside, on which the
    // library's copying reader asserts and would end the process.
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(value, &length);
    if (!text || length > uint64_t(maximumBytes))
        return std::nullopt;
    return QString::fromUtf8(text, qsizetype(length));
}

} // namespace wick::platform::PropertyList
