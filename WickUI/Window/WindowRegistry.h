#pragma once

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

namespace wick {

// Windows opened by an identifier: each is made once, the first time it is asked for, and asking
// again while it is open brings the same window forward. A window that was closed and deleted is
// made afresh on the next request. Main thread only.
class WindowRegistry {
public:
    using Factory = std::function<QWidget*()>;

    WindowRegistry() = default;
    ~WindowRegistry();
    WindowRegistry(const WindowRegistry&) = delete;
    WindowRegistry& operator=(const WindowRegistry&) = delete;

    // FACTORY makes the window for ID (top-level, with no parent); the registry owns what it makes.
    void add(const QString& id, Factory factory);
    // Shows the window for ID, making it when it is not open, and brings it forward. The window,
    // or none for an unknown ID.
    QWidget* open(const QString& id);
    // The window for ID while it exists.
    QWidget* window(const QString& id) const;
    // Deletes every window the registry made.
    void destroyAll();

private:
    struct Entry {
        Factory factory;
        QPointer<QWidget> window;
    };
    QHash<QString, Entry> m_entries;
};

} // namespace wick
