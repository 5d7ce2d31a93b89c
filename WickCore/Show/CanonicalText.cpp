#include "WickCore/Show/CanonicalText.h"

namespace wick {

namespace {

// Below U+0300 there are no combining marks and every character is already in composed form, so
// two such texts that differ in code units differ canonically as well.
bool belowCombiningMarks(const QString& text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x0300)
            return false;
    }
    return true;
}

} // namespace

bool canonicallyEqual(const QString& a, const QString& b)
{
    if (a == b)
        return true;
    if (belowCombiningMarks(a) && belowCombiningMarks(b))
        return false;
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

bool canonicallyEqual(const std::optional<QString>& a, const std::optional<QString>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || canonicallyEqual(*a, *b);
}

} // namespace wick
