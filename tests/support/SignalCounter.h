#pragma once

#include <QHash>
#include <QObject>
#include <QStringList>

#include <memory>

// Counts the emissions of signals without QtTest: one signal (`Count`), or every signal an
// object's own class declares (`SignalCounter`), to show that a refused command notified nothing.
namespace wick::test {

class Count {
public:
    template <typename Object, typename Signal>
    Count(Object* object, Signal signal)
    {
        QObject::connect(object, signal, object, [count = m_count] { ++*count; });
    }
    int count() const { return *m_count; }
    void clear() { *m_count = 0; }

private:
    std::shared_ptr<int> m_count = std::make_shared<int>(0);
};

class SignalCounter : public QObject {
    Q_OBJECT
public:
    explicit SignalCounter(QObject* watched);

    // The signatures of the signals that fired since the last clear, in declaration order.
    QStringList fired() const;
    int count(const char* signature) const;
    void clear() { m_counts.clear(); }

private slots:
    void hit();

private:
    QObject* m_watched;
    QHash<int, int> m_counts;
};

} // namespace wick::test
