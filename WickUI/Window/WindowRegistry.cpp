/*
 * Keeps one factory and one guarded window pointer per identifier. Open makes the window on
 * demand, then shows and raises it. Window only looks up what exists. DestroyAll deletes whatever
 * still lives. Because the QPointer clears itself when a window is deleted elsewhere, the next
 * open calls the factory again.
 */
#include "WickUI/Window/WindowRegistry.h"

namespace wick {

WindowRegistry::~WindowRegistry()
{
    destroyAll();
}

void WindowRegistry::add(const QString& id, Factory factory)
{
    // Adding an existing ID replaces its factory but keeps any window already made.
    m_entries[id].factory = std::move(factory);
}

QWidget* WindowRegistry::open(const QString& id)
{
    const auto found = m_entries.find(id);
    if (found == m_entries.end())
        return nullptr;
    Entry& entry = *found;
    // If the factory returns null, open returns null and the next call tries the factory again.
    if (!entry.window)
        entry.window = entry.factory();
    QWidget* window = entry.window;
    if (!window)
        return nullptr;
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
    return window;
}

QWidget* WindowRegistry::window(const QString& id) const
{
    const auto found = m_entries.find(id);
    return found == m_entries.end() ? nullptr : found->window.data();
}

void WindowRegistry::destroyAll()
{
    for (Entry& entry : m_entries) {
        // Windows already deleted read as null here, and deleting null does nothing.
        delete entry.window.data();
        entry.window = nullptr;
    }
}

} // namespace wick
