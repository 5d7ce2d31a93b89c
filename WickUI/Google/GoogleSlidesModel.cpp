#include "WickUI/Google/GoogleSlidesModel.h"

#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

namespace wick {

GoogleSlidesModel::GoogleSlidesModel(Setup setup, QObject* parent)
    : QObject(parent), m_clock(setup.clock ? setup.clock : &platform::Clock::system())
{
}

GoogleSlidesModel::~GoogleSlidesModel() = default;

QString GoogleSlidesModel::defaultCacheFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/') +
           QLatin1String(cacheFolder);
}

void GoogleSlidesModel::setLink(const QString& link) { Q_UNUSED(link); }
void GoogleSlidesModel::setClientID(const QString& clientID) { Q_UNUSED(clientID); }
void GoogleSlidesModel::setStatus(const QString& status) { Q_UNUSED(status); }
void GoogleSlidesModel::setCrop(const GoogleCaptureCrop& crop) { Q_UNUSED(crop); }
void GoogleSlidesModel::modifyCrop(const std::function<void(GoogleCaptureCrop&)>& change) { Q_UNUSED(change); }
void GoogleSlidesModel::setError(const std::optional<QString>& error) { Q_UNUSED(error); }
std::optional<GooglePresentationSource> GoogleSlidesModel::selected() const { return std::nullopt; }
void GoogleSlidesModel::setOnOfflineSlides(OfflineSlidesHandler handler) { Q_UNUSED(handler); }
void GoogleSlidesModel::setOnOfflineSnapshot(OfflineSnapshotHandler handler) { Q_UNUSED(handler); }
void GoogleSlidesModel::setOnOnlineFrame(OnlineFrameHandler handler) { Q_UNUSED(handler); }
void GoogleSlidesModel::saveClientID(const QString& secret) { Q_UNUSED(secret); }
void GoogleSlidesModel::connect() { }
void GoogleSlidesModel::forgetConnection() { }
void GoogleSlidesModel::cancel() { }
void GoogleSlidesModel::addSource(GooglePlaybackMode mode) { Q_UNUSED(mode); }
void GoogleSlidesModel::select(const Uuid& sourceID) { Q_UNUSED(sourceID); }
void GoogleSlidesModel::switchMode(GooglePlaybackMode mode) { Q_UNUSED(mode); }
void GoogleSlidesModel::prepareOffline() { }
void GoogleSlidesModel::acceptSnapshot() { }
void GoogleSlidesModel::loadOffline(const Uuid& snapshotID) { Q_UNUSED(snapshotID); }
void GoogleSlidesModel::deleteSnapshot(const Uuid& snapshotID) { Q_UNUSED(snapshotID); }
void GoogleSlidesModel::openPlayer() { }
void GoogleSlidesModel::chooseWindow(const std::optional<QString>& requiredApplicationID) { Q_UNUSED(requiredApplicationID); }
void GoogleSlidesModel::refreshChromeWindows() { }
void GoogleSlidesModel::selectChromeWindow(std::optional<uint32_t> windowID) { Q_UNUSED(windowID); }
void GoogleSlidesModel::startSelectedChromePreview() { }
void GoogleSlidesModel::approve() { }
void GoogleSlidesModel::takeOnline() { }
void GoogleSlidesModel::pauseOnline() { }
void GoogleSlidesModel::invalidateCrop() { }
void GoogleSlidesModel::heartbeatCheck() { }

} // namespace wick
