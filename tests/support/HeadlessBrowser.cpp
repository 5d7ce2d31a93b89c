/*
 * Starts Chromium as a child process whose DevTools protocol runs over two pipes on descriptors 3
 * and 4, then drives one page through JSON commands. command() sends a message with a fresh id and
 * calls pump() until the answer with that id turns up. pump() splits the incoming stream at NUL
 * bytes, queues answers in m_pending and turns events into m_loaded or m_messages. navigate,
 * screenshot, evaluate and messages are thin layers over command and pump. Page commands carry the
 * session id from the constructor's attach, browser-level ones (toBrowser) do not, and every
 * failure throws std::runtime_error.
 */
#include "support/HeadlessBrowser.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so the browser inherits this process's environment.
extern char** environ;

namespace wick::test {

namespace {

using Clock = std::chrono::steady_clock;

// The descriptors the browser reads its commands from and writes its answers to.
constexpr int browserCommandFd = 3;
constexpr int browserAnswerFd = 4;

// Duplicates FD to the lowest free descriptor at or above MINIMUM, with close-on-exec set, and
// closes the original in every case; the result is -1 when fcntl fails.
int movedAbove(int fd, int minimum)
{
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, minimum);
    ::close(fd);
    return moved;
}

// The single failure path, so tests see one exception type carrying a readable message.
[[noreturn]] void fail(const QString& what)
{
    throw std::runtime_error(what.toStdString());
}

} // namespace

// Order matters: the profile folder, the pipes, the spawn, and only then the protocol setup, which
// needs a live browser.
HeadlessBrowser::HeadlessBrowser(int width, int height)
{
    if (!m_profile.isValid())
        fail(QStringLiteral("no temporary profile folder"));
    // commands[0] becomes the browser's descriptor 3 and commands[1] is written here; answers[1]
    // becomes its descriptor 4 and answers[0] is read here.
    int commands[2];
    int answers[2];
    // Close-on-exec keeps these ends out of the child; only the dup2 copies made by the file
    // actions survive exec.
    if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0)
        fail(QStringLiteral("no pipes"));
    // Kept clear of 3 and 4, so that placing them there in the child always clears close-on-exec.
    for (int* fd : {&commands[0], &commands[1], &answers[0], &answers[1]})
        *fd = movedAbove(*fd, 10);

    // encodeName gives the path in the local 8-bit encoding that argv expects.
    const QByteArray profile = "--user-data-dir=" + QFile::encodeName(m_profile.path());
    const QByteArray errors = QFile::encodeName(m_profile.filePath(QStringLiteral("stderr.log")));
    QList<QByteArray> arguments = {
        "/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        "--disable-extensions", "--disable-default-apps", "--mute-audio", "--hide-scrollbars",
        "--remote-debugging-pipe", profile, "about:blank",
    };
    // argv points into the buffers of `arguments`, which stay alive in this scope until
    // posix_spawn has copied them.
    std::vector<char*> argv;
    for (QByteArray& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // The child applies these actions in order before exec: the pipe ends onto 3 and 4, stdin and
    // stdout onto /dev/null, and stderr into stderr.log in the profile, which diagnostics() reads
    // later.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, commands[0], browserCommandFd);
    posix_spawn_file_actions_adddup2(&actions, answers[1], browserAnswerFd);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // posix_spawn reports failure as its return value rather than through errno.
    const int spawned = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(commands[0]);
    ::close(answers[1]);
    // The child's ends were closed just above, so once the browser exits, reading m_fromBrowser
    // sees end of stream.
    m_toBrowser = commands[1];
    m_fromBrowser = answers[0];
    if (spawned != 0) {
        // Reset so that -1 is never taken for a live child.
        m_pid = -1;
        fail(QStringLiteral("chromium could not be started"));
    }

    // Sent to the browser itself (toBrowser), since no session exists yet; createTarget opens a
    // new page and its targetId is attached next.
    const QJsonObject target = command(QStringLiteral("Target.createTarget"),
                                       {{QStringLiteral("url"), QStringLiteral("about:blank")}}, true);
    // flatten lets page commands travel over the same pipe, told apart by sessionId instead of
    // being wrapped in other messages.
    const QJsonObject attached = command(QStringLiteral("Target.attachToTarget"),
                                         {{QStringLiteral("targetId"), target.value(QStringLiteral("targetId"))},
                                          {QStringLiteral("flatten"), true}},
                                         true);
    // From here on, every command without toBrowser carries this session.
    m_session = attached.value(QStringLiteral("sessionId")).toString();
    // Page gives the loadEventFired that navigate waits for; Runtime and Log give the console,
    // exception and log events that handleEvent collects.
    command(QStringLiteral("Page.enable"));
    command(QStringLiteral("Runtime.enable"));
    command(QStringLiteral("Log.enable"));
    // Scale factor 1 makes screenshot pixels equal CSS pixels, e.g. 320 by 180 gives a 320 by 180
    // image.
    command(QStringLiteral("Emulation.setDeviceMetricsOverride"),
            {{QStringLiteral("width"), width}, {QStringLiteral("height"), height},
             {QStringLiteral("deviceScaleFactor"), 1}, {QStringLiteral("mobile"), false}});
    // An all-zero colour, so areas the page leaves unpainted have alpha 0 in screenshots.
    const QJsonObject transparent{{QStringLiteral("r"), 0}, {QStringLiteral("g"), 0}, {QStringLiteral("b"), 0},
                                  {QStringLiteral("a"), 0}};
    command(QStringLiteral("Emulation.setDefaultBackgroundColorOverride"), {{QStringLiteral("color"), transparent}});
}

// Asks the browser to close within 3 s, swallowing errors because a destructor must not throw,
// then polls waitpid every 20 ms for up to 5 s before SIGKILL and a blocking wait that reaps the
// child.
HeadlessBrowser::~HeadlessBrowser()
{
    if (m_pid > 0) {
        try {
            command(QStringLiteral("Browser.close"), {}, true, Milliseconds(3000));
        } catch (const std::exception&) {
        }
        int status = 0;
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        // With WNOHANG, waitpid returns 0 while the child still runs; its pid or -1 ends the loop.
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                break;
            }
            ::usleep(20000);
        }
    }
    if (m_toBrowser >= 0)
        ::close(m_toBrowser);
    if (m_fromBrowser >= 0)
        ::close(m_fromBrowser);
}

// Each message is compact JSON followed by one NUL byte, the same framing pump() splits answers
// on.
void HeadlessBrowser::send(const QJsonObject& message)
{
    QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact);
    bytes.append('\0');
    qsizetype written = 0;
    // Loops over partial writes and retries EINTR; any other error, or a write of zero bytes,
    // means the browser no longer reads.
    while (written < bytes.size()) {
        const ssize_t n = ::write(m_toBrowser, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(QStringLiteral("the browser's command pipe is closed"));
        written += n;
    }
}

// Does at most one read of up to 64 KiB per call, so a message longer than that waits in
// m_incoming until its NUL arrives; a zero timeout only checks without waiting.
bool HeadlessBrowser::pump(Milliseconds timeout)
{
    pollfd descriptor{m_fromBrowser, POLLIN, 0};
    const int ready = ::poll(&descriptor, 1, int(timeout.count()));
    if (ready <= 0)
        return false;
    char buffer[65536];
    const ssize_t n = ::read(m_fromBrowser, buffer, sizeof buffer);
    // Zero is end of stream: the browser exited or closed its end, so the tail of its error log
    // goes into the exception.
    if (n <= 0)
        fail(QStringLiteral("the browser closed its answer pipe: ") + diagnostics());
    m_incoming.append(buffer, n);
    qsizetype end;
    // Handles every complete message in the buffer; a trailing partial one stays for the next
    // read.
    while ((end = m_incoming.indexOf('\0')) >= 0) {
        // Text that does not parse yields an empty object, which has no id and matches no event
        // below.
        const QJsonObject message = QJsonDocument::fromJson(m_incoming.left(end)).object();
        m_incoming.remove(0, end + 1);
        // Answers carry the id of their command; events have none.
        if (message.contains(QStringLiteral("id")))
            m_pending.append(message);
        else
            handleEvent(message);
    }
    return true;
}

// Keeps only the load flag and readable text; all other events are dropped.
void HeadlessBrowser::handleEvent(const QJsonObject& message)
{
    const QString method = message.value(QStringLiteral("method")).toString();
    const QJsonObject params = message.value(QStringLiteral("params")).toObject();
    if (method == u"Page.loadEventFired") {
        m_loaded = true;
    } else if (method == u"Log.entryAdded") {
        const QJsonObject entry = params.value(QStringLiteral("entry")).toObject();
        // Stored as "level: text", e.g. "error: Failed to load resource".
        m_messages.append(entry.value(QStringLiteral("level")).toString() + QStringLiteral(": ")
                          + entry.value(QStringLiteral("text")).toString());
    } else if (method == u"Runtime.consoleAPICalled") {
        QStringList parts;
        for (const QJsonValue& argument : params.value(QStringLiteral("args")).toArray())
            parts.append(argument.toObject().value(QStringLiteral("value")).toVariant().toString());
        m_messages.append(params.value(QStringLiteral("type")).toString() + QStringLiteral(": ") + parts.join(u' '));
    } else if (method == u"Runtime.exceptionThrown") {
        const QJsonObject details = params.value(QStringLiteral("exceptionDetails")).toObject();
        m_messages.append(QStringLiteral("exception: ") + details.value(QStringLiteral("text")).toString() + u' '
                          + details.value(QStringLiteral("exception")).toObject()
                                .value(QStringLiteral("description")).toString());
    }
}

QJsonObject HeadlessBrowser::command(const QString& method, const QJsonObject& params, bool toBrowser,
                                     Milliseconds timeout)
{
    // Ids start at 1 and never repeat, so each answer matches exactly one command even when
    // several are queued.
    const int id = m_nextId++;
    QJsonObject message{{QStringLiteral("id"), id}, {QStringLiteral("method"), method}};
    if (!params.isEmpty())
        message.insert(QStringLiteral("params"), params);
    // Before the attach in the constructor m_session is empty, so every command then goes to the
    // browser.
    if (!toBrowser && !m_session.isEmpty())
        message.insert(QStringLiteral("sessionId"), m_session);
    send(message);
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Looks in the queue first, because a pump while waiting for another command may already
        // have read this answer; answers for other ids stay for their callers.
        for (qsizetype i = 0; i < m_pending.size(); ++i) {
            if (m_pending[i].value(QStringLiteral("id")).toInt() != id)
                continue;
            const QJsonObject answer = m_pending.takeAt(i);
            // A protocol error puts the whole answer into the exception text.
            if (answer.contains(QStringLiteral("error")))
                fail(method + QStringLiteral(": ") + QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact)));
            return answer.value(QStringLiteral("result")).toObject();
        }
        // The remaining time is recomputed each round; pump returns false when nothing arrived in
        // it.
        const auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !pump(left))
            fail(method + QStringLiteral(": no answer in time"));
    }
}

void HeadlessBrowser::navigate(const QString& url, Milliseconds timeout)
{
    // Cleared before sending, so a load event from an earlier page cannot end this wait; a load
    // event read while waiting for the navigate answer already sets it and the loop then never
    // runs.
    m_loaded = false;
    command(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), url}});
    const auto deadline = Clock::now() + timeout;
    while (!m_loaded) {
        const auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            fail(QStringLiteral("the page did not load: ") + url);
        // pump's result is ignored here; the deadline check above ends the wait.
        pump(left);
    }
}

QImage HeadlessBrowser::screenshot()
{
    const QJsonObject shot = command(QStringLiteral("Page.captureScreenshot"), {{QStringLiteral("format"), QStringLiteral("png")}});
    // The picture arrives as base64 text inside the answer.
    const QByteArray png = QByteArray::fromBase64(shot.value(QStringLiteral("data")).toString().toLatin1());
    QImage image = QImage::fromData(png, "png");
    if (image.isNull())
        fail(QStringLiteral("the screenshot is not a picture"));
    // One pixel format whatever the PNG holds, so tests compare pixels the same way every time.
    return image.convertToFormat(QImage::Format_ARGB32);
}

QJsonValue HeadlessBrowser::evaluate(const QString& expression)
{
    const QJsonObject result = command(QStringLiteral("Runtime.evaluate"),
                                       {{QStringLiteral("expression"), expression},
                                        {QStringLiteral("returnByValue"), true},
                                        {QStringLiteral("awaitPromise"), true}});
    // A thrown exception or a rejected promise is reported inside the result, not as a protocol
    // error.
    if (result.contains(QStringLiteral("exceptionDetails")))
        fail(QStringLiteral("script failed: ") + expression);
    // With returnByValue the value comes back as plain JSON; a result without a value gives an
    // undefined QJsonValue.
    return result.value(QStringLiteral("result")).toObject().value(QStringLiteral("value"));
}

QStringList HeadlessBrowser::messages()
{
    // Drains every event already waiting, without blocking, before handing out a copy.
    while (pump(Milliseconds(0))) {
    }
    return m_messages;
}

// The last 4000 bytes of the browser's error output, or an empty string when the log cannot be
// opened.
QString HeadlessBrowser::diagnostics() const
{
    QFile log(m_profile.filePath(QStringLiteral("stderr.log")));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(log.readAll().right(4000));
}

} // namespace wick::test
