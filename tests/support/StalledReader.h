#pragma once

#include <QByteArrayView>
#include <QtGlobal>

// A client that sends one request at once and never reads the answer, with the smallest receive
// buffer the system allows: a server answering with more than its own send buffer holds stays in
// the middle of its write until it gives the connection up.
namespace wick::test {

class StalledReader {
public:
    StalledReader(quint16 port, QByteArrayView request);
    ~StalledReader();
    StalledReader(const StalledReader&) = delete;
    StalledReader& operator=(const StalledReader&) = delete;

    // The connection was made and the request sent.
    bool asked() const { return m_asked; }

private:
    int m_fd = -1;
    bool m_asked = false;
};

} // namespace wick::test
