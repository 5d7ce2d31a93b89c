#pragma once

#include <QString>

#include <cstdint>

namespace wick {

// A browser window offered for capture, identified by its window number.
struct ChromePresentationWindow {
    static constexpr int maxTitleCharacters = 160;

    uint32_t id = 0;         // the system's window number
    int32_t processID = 0;   // the owning process
    QString title;           // at most 160 characters
    int width = 0;
    int height = 0;

    bool operator==(const ChromePresentationWindow&) const = default;
};

} // namespace wick
