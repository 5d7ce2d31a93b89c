#pragma once

#include "WickCore/Feed/PresentationFeedClient.h"
#include "WickCore/Feed/PresentationPacket.h"
#include "WickUI/Model/WickModel.h"
#include "support/FakeAudioDevices.h"
#include "support/GoogleHandOffStandIn.h"

#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <mutex>

namespace wick::test {

// The open and save panels, answered by the test; counts how often each was shown.
class ChosenPanels final : public FilePanels {
public:
    std::optional<QStringList> chooseFiles() override { showing(); return files; }
    std::optional<QString> choosePackageToOpen() override { showing(); return openChoice; }
    std::optional<QString> choosePackageToSave(const QString& proposedName) override
    {
        proposed = proposedName;
        showing();
        return saveChoice;
    }
    // What happens while a panel is up (another program's request, say), before it is answered.
    std::function<void()> whileShown;
    std::optional<QStringList> files;
    std::optional<QString> openChoice;
    std::optional<QString> saveChoice;
    QString proposed;
    int shown = 0;

private:
    void showing()
    {
        ++shown;
        if (whileShown)
            whileShown();
    }
};

// An application model over a temporary session folder with its own Google workspace (the real
// Slides model, so the operator window shows the real Google sheet) and chosen panels.
struct OwnWorkspaceModel {
    explicit OwnWorkspaceModel(bool demo = true);
    WickModel& operator*() { return *model; }
    WickModel* operator->() { return model.get(); }

    QTemporaryDir folder;
    std::shared_ptr<ChosenPanels> panels = std::make_shared<ChosenPanels>();
    std::unique_ptr<WickModel> model;
};

// An application model over a temporary session folder, with the Google workspace played by the
// test, a monitor on an empty device list and chosen panels.
struct ModelRig {
    explicit ModelRig(bool demo = false, WickModelServices services = {},
                      std::shared_ptr<PresentationVideoPump> pump = nullptr);
    ~ModelRig();

    WickModel& operator*() { return *model; }
    WickModel* operator->() { return model.get(); }

    // Writes a WIDTH x HEIGHT PNG of two colours under NAME in the rig's folder.
    QString png(const QString& name, int width = 320, int height = 180, QColor left = Qt::red,
                QColor right = Qt::blue) const;
    // Imports the files and waits until the model has finished.
    void import(const QStringList& paths);
    // Starts the feed and connects a real receiver to it.
    void connectReceiver();
    // Starts the local test output and waits until it serves.
    void serve();
    // The local test output's /state answer ("sequence" and "mode"), read over the network.
    QByteArray state() const;

    QTemporaryDir folder;
    QString media;
    GoogleHandOffStandIn* google = nullptr;
    std::shared_ptr<ChosenPanels> panels = std::make_shared<ChosenPanels>();
    std::shared_ptr<FakeAudioDevices::State> sinks = std::make_shared<FakeAudioDevices::State>();
    std::unique_ptr<WickModel> model;

    // What the receiver got, heartbeats left out.
    struct Receiver {
        std::shared_ptr<PresentationFeedClient> client;
        mutable std::mutex mutex;
        QList<PresentationPacket> packets;
        QList<PresentationPacket> received() const;
        QList<PresentationPacket::Kind> kinds() const;
    };
    std::shared_ptr<Receiver> receiver = std::make_shared<Receiver>();
};

} // namespace wick::test
