#include "Platform/Imaging/Image.h"

#include <cstdio>

int main()
{
    // Process-wide settings come first, before any thread decodes a picture.
    wick::platform::Image::setProcessAllocationLimit();
    // The operator window comes with the application model; until then the entry only says so.
    std::puts("Lumenwick: the operator window is not built yet.");
    return 0;
}
