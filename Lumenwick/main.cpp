#include <cstdio>

int main()
{
    // The operator window comes with the application model; until then the entry only says so.
    std::puts("Lumenwick: the operator window is not built yet.");
    return 0;
}
