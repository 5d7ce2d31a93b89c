/*
 * Checks that resolve maps a requested family only to an installed family or to a fixed alias, and
 * returns nothing otherwise. exists must agree with resolve on every name, and font builds a QFont
 * from the resolved family at a pixel size.
 */
#include "Platform/Imaging/FontCatalog.h"

#include <QFontInfo>
#include <QList>

#include <optional>
#include <gtest/gtest.h>

namespace FontCatalog = wick::platform::FontCatalog;

TEST(FontCatalog, ResolvesInstalledFamiliesAndFixedAliasesOnly)
{
    // Matching ignores case ("helvetica", "dejavu sans") but not spaces. Partial or styled names
    // such as "Liberation" or "Helvetica Bold" resolve to nothing.
    const QList<std::pair<QString, std::optional<QString>>> rows = {
        {"Helvetica", "Liberation Sans"},
        {"helvetica", "Liberation Sans"},
        {"Helvetica Neue", "Liberation Sans"},
        {"Arial", "Liberation Sans"},
        {"Times", "Liberation Serif"},
        {"Times New Roman", "Liberation Serif"},
        {"Courier", "Liberation Mono"},
        {"Courier New", "Liberation Mono"},
        {"Calibri", "Carlito"},
        {"Cambria", "Caladea"},
        {"Liberation Sans", "Liberation Sans"},
        {"DejaVu Sans", "DejaVu Sans"},
        {"dejavu sans", "DejaVu Sans"},
        // Names fontconfig would quietly substitute are not installed.
        {"Segoe UI", std::nullopt},
        {"Liberation", std::nullopt},
        {"Helvetica Bold", std::nullopt},
        {"", std::nullopt},
        {"No Such Family 42", std::nullopt},
        // The exact name: blanks around it make another name.
        {" Arial", std::nullopt},
        {"Helvetica ", std::nullopt},
        {" DejaVu Sans ", std::nullopt},
        {" ", std::nullopt},
    };
    for (const auto& [requested, expected] : rows) {
        // exists must be true exactly when resolve gives a name.
        EXPECT_EQ(FontCatalog::resolve(requested), expected) << requested.toStdString();
        EXPECT_EQ(FontCatalog::exists(requested), expected.has_value()) << requested.toStdString();
    }
}

TEST(FontCatalog, FontsDrawWithTheResolvedFamilyAtThePixelSize)
{
    const QFont helvetica = FontCatalog::font("Helvetica", 42, 96);
    EXPECT_EQ(QFontInfo(helvetica).family(), "Liberation Sans");
    // A pixel size of 42 at 96 dpi is 42 × 72 / 96 = 31.5 points.
    EXPECT_DOUBLE_EQ(helvetica.pointSizeF(), 42 * 72.0 / 96);
    const QFont missing = FontCatalog::font("No Such Family 42", 30, 96);
    // An unknown family falls back to systemFamily, which must itself resolve as installed.
    EXPECT_EQ(QFontInfo(missing).family(), FontCatalog::systemFamily());
    EXPECT_TRUE(FontCatalog::exists(FontCatalog::systemFamily()));
}
