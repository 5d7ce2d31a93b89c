// The headers nearly every test program includes, parsed once for all of them: the standard and
// Qt headers in wide use, GoogleTest and GoogleMock. Only stable headers belong here: a header that
// changes often would rebuild every test. (The libraries use none: their objects are shared
// through ccache between checkouts, which a precompiled header's absolute paths would prevent.)
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QBuffer>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
