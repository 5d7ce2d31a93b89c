/*
 * Runs the offline-copy commands of the Google Slides model: prepare a snapshot of the selected
 * deck, accept it into the snapshot store, load a stored copy and delete one. Each public command
 * does nothing while m_busy is set; otherwise it starts an operation and hands it to a coroutine.
 * That coroutine awaits credentials, the API or thread-pool store work through settled(), and
 * stops at the first step that does not settle. After each await it checks again what may have
 * changed meanwhile: the selection, a cancel request, or whether the model still exists.
 * m_cachedCandidate links accept and delete.
 */
#include "WickUI/Google/GoogleSlidesModel.h"

#include "Platform/Core/OperatorError.h"
#include "Platform/Threads/Coroutines.h"

#include <QPointer>

namespace wick {

using platform::runOnThreadPool;

void GoogleSlidesModel::prepareOffline()
{
    if (m_busy)
        return;
    // Only a selected source in offline mode can be prepared; an online source or no selection
    // does nothing.
    const std::optional<GooglePresentationSource> source = selected();
    if (!source || source->mode != GooglePlaybackMode::offline)
        return;
    const Operation operation = beginOperation();
    // The earlier candidate is cleared before the new request starts, so no stale snapshot stays
    // offered during the run.
    setPrepared(std::nullopt);
    runPrepare(operation, *source);
}

QCoro::Task<void> GoogleSlidesModel::runPrepare(Operation operation, GooglePresentationSource source)
{
    // Constructed with this operation's serial and kept until the coroutine returns, whichever
    // co_return it takes.
    OperationEnd end(this, operation.serial);
    // A local strong reference keeps the API object alive across the awaits below, even if m_api
    // is replaced meanwhile.
    const std::shared_ptr<const GoogleSlidesAPI> api = m_api;
    GoogleAccount signedIn = account(trimmedClientID(), operation.serial);
    auto signingIn = signedIn.credentials(operation.cancel);
    const Settled<GoogleCredentials> credentials = co_await settled(std::move(signingIn));
    if (!credentials)
        co_return;
    auto preparing = api->prepare(source.deck, credentials->accessToken, credentials->subject, operation.cancel);
    Settled<PreparedGoogleSnapshot> candidate = co_await settled(std::move(preparing));
    if (!candidate)
        co_return;
    // Cancelled while the last page came in: the candidate is not offered.
    if (operation.cancel.isCancelled()) {
        report(std::make_exception_ptr(Cancelled()));
        co_return;
    }
    // The operator may have picked another source or switched it to online while the deck was
    // prepared; the candidate is then dropped.
    const std::optional<GooglePresentationSource> now = selected();
    if (m_selectedSourceID != source.id || !now || now->mode != GooglePlaybackMode::offline)
        co_return;
    setPrepared(std::move(candidate));
    setStatus(preparedStatus);
}

void GoogleSlidesModel::acceptSnapshot()
{
    if (m_busy || !m_prepared)
        return;
    const std::optional<GooglePresentationSource> source = selected();
    if (!source || source->mode != GooglePlaybackMode::offline || !(source->deck == m_prepared->manifest.deck))
        return;
    // Copied here because runAccept later calls setPrepared(std::nullopt), which clears m_prepared
    // while the coroutine still needs the candidate.
    const PreparedGoogleSnapshot candidate = *m_prepared;
    runAccept(beginOperation(), candidate, *source);
}

QCoro::Task<void> GoogleSlidesModel::runAccept(Operation operation, PreparedGoogleSnapshot candidate,
                                              GooglePresentationSource source)
{
    OperationEnd end(this, operation.serial);
    // Becomes null if the model is destroyed during an await; it is checked before the final
    // status is set.
    QPointer<GoogleSlidesModel> self(this);
    const Uuid copyID = candidate.manifest.id;
    // A copy the cache already took (its source list failed to save afterwards) is not offered
    // to the cache again, which would refuse it as accepted: only the source is updated.
    if (m_cachedCandidate != copyID) {
        auto accept = [store = m_store, candidate] { store->accept(candidate); };
        auto accepting = runOnThreadPool(std::move(accept));
        if (!co_await settled(std::move(accepting)))
            co_return;
        // Taken by the cache: until the source naming it is saved, accepting again saves only that.
        m_cachedCandidate = copyID;
    }
    QList<GooglePresentationSource> sources = m_sources;
    const auto registered = std::find_if(sources.begin(), sources.end(),
                                         [&](const GooglePresentationSource& s) { return s.id == source.id; });
    // If the source was removed meanwhile, no list is saved and the store keeps a copy that no
    // source names.
    if (registered != sources.end()) {
        registered->snapshotID = copyID;
        setSources(sources);
        // On a failed save m_cachedCandidate stays set, so the next accept skips the store and
        // retries only this save.
        if (!co_await saveSources(sources))
            co_return;
    }
    m_cachedCandidate.reset();
    setPrepared(std::nullopt);
    co_await reload();
    if (!self)
        co_return;
    setStatus(acceptedStatus);
}

void GoogleSlidesModel::loadOffline(const Uuid& snapshotID)
{
    if (m_busy) {
        // A copy needs no secret: it loads while the running operation waits for the keyring,
        // whose unlock prompt may be open with nobody there to answer it.
        if (m_keyringWaitOf && !m_loadingBeside)
            runLoadBeside(snapshotID);
        return;
    }
    runLoad(beginOperation(), snapshotID);
}

QCoro::Task<void> GoogleSlidesModel::runLoad(Operation operation, Uuid snapshotID)
{
    OperationEnd end(this, operation.serial);
    co_await loadCopy(snapshotID);
}

QCoro::Task<void> GoogleSlidesModel::runLoadBeside(Uuid snapshotID)
{
    QPointer<GoogleSlidesModel> self(this);
    // Set for the whole load, so loadOffline starts at most one load beside a running operation;
    // it is cleared only if the model still exists.
    m_loadingBeside = true;
    co_await loadCopy(snapshotID);
    if (self)
        m_loadingBeside = false;
}

QCoro::Task<void> GoogleSlidesModel::loadCopy(Uuid snapshotID)
{
    QPointer<GoogleSlidesModel> self(this);
    auto load = [store = m_store, snapshotID] { return store->load(snapshotID); };
    auto loading = runOnThreadPool(std::move(load));
    const Settled<GoogleSnapshotStore::Loaded> loaded = co_await settled(std::move(loading));
    if (!loaded)
        co_return;
    try {
        // Each handler is copied to a local before the call, and the manifest-taking handler wins
        // when both are set; with neither set, the load still ends with loadedStatus.
        if (const OfflineSnapshotHandler handler = m_onOfflineSnapshot)
            handler(loaded->manifest, loaded->slides);
        else if (const OfflineSlidesHandler handler = m_onOfflineSlides)
            handler(loaded->slides);
    } catch (...) {
        // A handler's exception becomes the model's reported error, and the loaded status is not
        // set.
        if (self)
            report(std::current_exception());
        co_return;
    }
    if (self)
        setStatus(loadedStatus);
}

void GoogleSlidesModel::deleteSnapshot(const Uuid& snapshotID)
{
    if (m_busy)
        return;
    runDelete(beginOperation(), snapshotID);
}

QCoro::Task<void> GoogleSlidesModel::runDelete(Operation operation, Uuid snapshotID)
{
    OperationEnd end(this, operation.serial);
    QPointer<GoogleSlidesModel> self(this);
    auto remove = [store = m_store, snapshotID] { store->remove(snapshotID); };
    auto removing = runOnThreadPool(std::move(remove));
    if (!co_await settled(std::move(removing)))
        co_return;
    // A deleted copy can no longer be the cached candidate that a pending accept would skip the
    // store for.
    if (m_cachedCandidate == snapshotID)
        m_cachedCandidate.reset();
    QList<GooglePresentationSource> sources = m_sources;
    // Every source naming the deleted copy loses its snapshot reference, so none points at a
    // removed copy.
    for (GooglePresentationSource& source : sources) {
        if (source.snapshotID == snapshotID)
            source.snapshotID.reset();
    }
    // A source list that was never read is left as it is stored (the reload below reads it again).
    if (m_sourcesRead) {
        setSources(sources);
        if (!co_await saveSources(sources))
            co_return;
    }
    co_await reload();
    if (!self)
        co_return;
    setStatus(deletedStatus);
}

} // namespace wick
