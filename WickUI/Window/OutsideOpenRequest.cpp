#include "WickUI/Window/OutsideOpenRequest.h"

#include "WickCore/Package/TimelinePackage.h"
#include "WickCore/Show/CleanFrame.h"
#include "WickUI/Model/WickModel.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <utility>

namespace wick {

namespace {

const QString kUnsavedTitle = QStringLiteral("This timeline has unsaved changes.");
const QString kUnsavedText =
    QStringLiteral("Save first to keep your order, timing and imported media. Output does not change when saving.");

QString nameOf(const QString& package)
{
    return QFileInfo(package).fileName();
}

// "a", "a and b", "a, b and c".
QString joined(const QStringList& parts)
{
    if (parts.size() < 2)
        return parts.join(QString());
    return parts.mid(0, parts.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + parts.last();
}

} // namespace

OutsideOpenRequest::OutsideOpenRequest(WickModel& model, std::function<bool()> windowBusy,
                                       const platform::Clock& clock, QObject* parent)
    : QObject(parent), m_model(model), m_windowBusy(std::move(windowBusy)), m_clock(clock)
{
    m_poll = new QTimer(this);
    m_poll->setInterval(kWaitInterval);
    connect(m_poll, &QTimer::timeout, this, &OutsideOpenRequest::reconsider);
    // Whatever the words read can change while they stand.
    for (const auto signal : {&WickModel::showChanged, &WickModel::cleanFrameChanged, &WickModel::dirtyChanged,
                              &WickModel::workingChanged, &WickModel::projectURLChanged,
                              &WickModel::pendingTakeChanged})
        connect(&m_model, signal, this, &OutsideOpenRequest::reconsider);
}

OutsideOpenRequest::~OutsideOpenRequest() = default;

std::optional<QString> OutsideOpenRequest::packageOf(const QUrl& url)
{
    if (!url.isLocalFile())
        return std::nullopt;
    // A package is a folder and may be named with a trailing slash.
    QString path = url.toLocalFile();
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (QFileInfo(path).suffix() != TimelinePackage::kPackageExtension)
        return std::nullopt;
    return path;
}

bool OutsideOpenRequest::openingLosesSomething(const WickModel& model)
{
    return model.dirty() || model.cleanFrame().mode != CleanFrame::Mode::disabled || model.pendingTake()
        || model.timingArmed();
}

void OutsideOpenRequest::receive(const QUrl& url)
{
    const std::optional<QString> package = packageOf(url);
    if (!package)
        return;
    if (m_package && *m_package == *package) {
        // The same request again (a file manager that repeats itself): the words stand as they are.
        reconsider();
        return;
    }
    m_replaced = m_package;
    m_package = package;
    m_afterSave = false;
    // A request that finds nothing to lose and a free window opens at once; one that stood
    // before it, or must wait, is asked about.
    if (!m_replaced && m_phase == Phase::none && !m_model.working() && !m_windowBusy()
        && !openingLosesSomething(m_model)) {
        const QString opened = *std::exchange(m_package, std::nullopt);
        m_replaced.reset();
        m_model.openFromOutside(opened);
        return;
    }
    m_poll->start();
    reconsider();
}

void OutsideOpenRequest::reconsider()
{
    if (!m_package) {
        drop();
        return;
    }
    if (m_model.working() || m_windowBusy()) {
        setState(Phase::waiting, waitingWords());
        return;
    }
    if (m_afterSave) {
        // The save has just ended: its last fields (the unsaved mark) are set after the model
        // stops working, so the decision is taken once they are.
        setState(Phase::waiting, waitingWords());
        QMetaObject::invokeMethod(this, &OutsideOpenRequest::afterSave, Qt::QueuedConnection);
        return;
    }
    setState(Phase::asking, askingWords());
}

void OutsideOpenRequest::afterSave()
{
    if (!m_package || !m_afterSave || m_model.working() || m_windowBusy())
        return;
    m_afterSave = false;
    if (openingLosesSomething(m_model)) {
        // Not saved after all, or the output is on: the operator is asked again.
        reconsider();
        return;
    }
    // Saved, and nothing on the output: it goes on as the operator asked.
    const QString package = *m_package;
    drop();
    m_model.openFromOutside(package);
}

bool OutsideOpenRequest::settled() const
{
    return m_clock.now() - m_wordsSince >= std::chrono::duration<double>(m_settleTime).count();
}

bool OutsideOpenRequest::answer(Choice choice, quint64 version)
{
    if (!m_package)
        return false;
    if (choice == Choice::cancel) {
        // Whatever the words said, not opening is what Cancel promised.
        const QString package = *m_package;
        drop();
        m_model.outsideOpenDeclined(package);
        return true;
    }
    // The state may have changed since the last look (the model's signals come first, but a
    // timer of the window's may not have looked yet).
    reconsider();
    if (m_phase != Phase::asking || version != m_version || !settled())
        return false;
    bool offered = false;
    for (const Button& button : m_words.buttons)
        offered = offered || button.choice == choice;
    if (!offered)
        return false;
    const QString package = *m_package;
    if (choice == Choice::save) {
        // The request waits for the save the operator chose (the panel, then the writing) and
        // goes on once the window is free again: opened when the save left nothing to lose,
        // else asked about again.
        m_afterSave = true;
        setState(Phase::waiting, waitingWords());
        m_model.chooseSave();
        // The panel was cancelled: nothing is written, and the request is asked about again.
        if (m_package == package && !m_model.saving())
            m_afterSave = false;
        reconsider();
        return true;
    }
    drop();
    m_model.openFromOutside(package);
    return true;
}

OutsideOpenRequest::Words OutsideOpenRequest::waitingWords() const
{
    const QString name = nameOf(*m_package);
    const QString until = m_model.saving()    ? QStringLiteral("the current save is finished")
                        : m_model.working()   ? QStringLiteral("the current import or open is finished")
                                              : QStringLiteral("the open panel or question is closed");
    QString text = QStringLiteral("Opening %1 waits until %2; you will be asked then.").arg(name, until);
    if (m_replaced)
        text += QStringLiteral(" It replaces the request to open %1, which will not be opened.").arg(nameOf(*m_replaced));
    text += QStringLiteral(" Output unchanged.");
    return {QStringLiteral("Open %1?").arg(name), text, {{Choice::cancel, QStringLiteral("cancel"), QStringLiteral("Cancel")}}};
}

OutsideOpenRequest::Words OutsideOpenRequest::askingWords() const
{
    const QString name = nameOf(*m_package);
    const bool dirty = m_model.dirty();
    const bool onAir = m_model.cleanFrame().mode != CleanFrame::Mode::disabled;
    const std::optional<QString>& take = m_model.pendingTake();
    const bool armed = !take && m_model.timingArmed();

    // What opening does beyond replacing the timeline, said as it stands now.
    QStringList effects;
    if (onAir)
        effects.append(QStringLiteral("disables the output"));
    if (take)
        effects.append(QStringLiteral("cancels the Take of %1, which is being prepared").arg(*take));
    if (armed)
        effects.append(QStringLiteral("cancels the automatic advance"));
    const QString asked = QStringLiteral("Another program asks to open %1.").arg(name);

    Words words;
    QString open;
    if (dirty) {
        words.title = kUnsavedTitle;
        words.text = kUnsavedText + QStringLiteral("\n\n") + asked;
        if (!effects.isEmpty())
            words.text += QStringLiteral(" Opening it %1.").arg(joined(effects));
        open = onAir  ? QStringLiteral("Discard changes and disable output")
             : take   ? QStringLiteral("Discard changes and cancel the Take")
                      : QStringLiteral("Discard changes and continue");
    } else {
        words.title = QStringLiteral("Open %1?").arg(name);
        effects.prepend(QStringLiteral("replaces this timeline"));
        words.text = asked + QStringLiteral(" Opening it %1.").arg(joined(effects));
        open = onAir  ? QStringLiteral("Open and disable output")
             : take   ? QStringLiteral("Open and cancel the Take")
                      : QStringLiteral("Open");
    }
    const std::optional<QString>& current = m_model.projectURL();
    if (current && QDir::cleanPath(*current) == QDir::cleanPath(*m_package))
        words.text += QStringLiteral(" It is the package open now: opening it reads it again from disk.");
    if (m_replaced)
        words.text += QStringLiteral(" It replaces the request to open %1, which will not be opened.").arg(nameOf(*m_replaced));

    if (dirty)
        words.buttons.append({Choice::save, QStringLiteral("saveTimeline"), QStringLiteral("Save timeline\u2026")});
    words.buttons.append({Choice::open, dirty ? QStringLiteral("discardChanges") : QStringLiteral("openPackage"), open});
    words.buttons.append({Choice::cancel, QStringLiteral("cancel"), QStringLiteral("Cancel")});
    return words;
}

void OutsideOpenRequest::setState(Phase phase, const Words& words)
{
    if (phase == m_phase && words == m_words)
        return;
    m_phase = phase;
    m_words = words;
    ++m_version;
    m_wordsSince = m_clock.now();
    emit changed();
}

void OutsideOpenRequest::drop()
{
    m_poll->stop();
    m_package.reset();
    m_replaced.reset();
    m_afterSave = false;
    setState(Phase::none, {});
}

} // namespace wick
