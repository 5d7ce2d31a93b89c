#pragma once

#include "WickUI/Google/GoogleLiveCapture.h"

#include <QList>
#include <QPromise>
#include <QString>

#include <memory>
#include <optional>

// The live window capture played by the test: it records what the Google Slides model asks of
// it, answers listings and starts as told (at once, or when the test finishes them), and delivers
// frames, statuses and diagnostics when the test says so.
namespace wick::test {

class FakeLiveCapture final : public GoogleLiveCapture {
public:
    struct Choice {
        platform::Uuid generation;
        GoogleCaptureCrop crop;
        QString requiredApplicationID;
    };
    struct Start {
        ChromePresentationWindow window;
        platform::Uuid generation;
        GoogleCaptureCrop crop;
    };

    void setHandlers(Handlers handlers) override { this->handlers = std::move(handlers); }
    QCoro::Task<QList<ChromePresentationWindow>> chromeWindows() override;
    void choose(platform::Uuid generation, GoogleCaptureCrop crop, QString requiredApplicationID) override;
    QCoro::Task<void> captureChromeWindow(ChromePresentationWindow window, platform::Uuid generation,
                                          GoogleCaptureCrop crop) override;
    void stop() override { ++stops; }

    // What the capture tells its owner.
    void frame(const QByteArray& png, const platform::Uuid& generation, QSize size = QSize());
    void status(const QString& sentence, bool isFailure);
    void diagnostics(const QString& line);

    // Ends the start that waits (holdStarts), with FAILURE as a WickError when given.
    void finishStart(std::optional<QString> failure = std::nullopt);
    bool startWaiting() const { return bool(m_start); }

    Handlers handlers;
    int stops = 0;
    int listings = 0;
    QList<Choice> choices;
    QList<Start> starts;
    // The listing's answer, or its failure as a WickError.
    QList<ChromePresentationWindow> windows;
    std::optional<QString> listingFailure;
    // Starts fail at once with this sentence, unless held.
    std::optional<QString> startFailure;
    bool holdStarts = false;

private:
    std::shared_ptr<QPromise<void>> m_start;
    std::shared_ptr<std::optional<QString>> m_startOutcome;
};

} // namespace wick::test
