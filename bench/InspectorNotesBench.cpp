// What one keystroke in the presenter notes costs: each change of the notes is a committed edit of
// the timeline (validation of the whole document, grapheme counts of every notes text included),
// followed by the inspector's refresh. Measured on a timeline at its limit of 200 items whose notes
// hold 20,000 characters each, typing into the notes of the last item. For a fluent editor a
// keystroke should stay well under a display frame (16 ms).
#include "WickUI/Model/WickModel.h"
#include "WickUI/Window/TimelineInspector.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QImageWriter>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace wick;

namespace {

constexpr int kItems = 200;
constexpr int kNotesCharacters = 20'000;

QString writePng(const QDir& folder, int n)
{
    QImage image(320, 180, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((n * 37) % 360, 200, 200));
    const QString path = folder.filePath(QStringLiteral("slide-%1.png").arg(n, 3, 10, QLatin1Char('0')));
    QImageWriter(path, "png").write(image);
    return path;
}

// A model holding KITEMS stills, each with long notes, the last one in Preview.
struct FullTimeline {
    QTemporaryDir folder;
    std::unique_ptr<WickModel> model;

    FullTimeline()
    {
        model = std::make_unique<WickModel>(nullptr, false, QDir(folder.path()).filePath("Media"));
        const QDir dir(folder.path());
        for (int first = 0; first < kItems; first += WickModel::maximumBatch) {
            QList<QUrl> batch;
            for (int n = first; n < std::min(kItems, first + WickModel::maximumBatch); ++n)
                batch.append(QUrl::fromLocalFile(writePng(dir, n)));
            // Into one deck: a timeline holds at most 100 decks.
            const TimelineInsertion place = model->show().document().sections.isEmpty()
                ? TimelineInsertion::end()
                : TimelineInsertion::inside(model->show().document().sections.first().id, std::nullopt);
            model->importURLs(batch, place);
            while (model->working())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        const QString notes(kNotesCharacters - 1, QLatin1Char('n'));
        for (const TimelineItem& item : model->show().items()) {
            model->select(item.id());
            model->notes(notes);
        }
    }
};

void typeOne(QWidget* editor, QChar c)
{
    QKeyEvent down(QEvent::KeyPress, c.toUpper().unicode(), Qt::NoModifier, QString(c));
    QApplication::sendEvent(editor, &down);
    QKeyEvent up(QEvent::KeyRelease, c.toUpper().unicode(), Qt::NoModifier, QString(c));
    QApplication::sendEvent(editor, &up);
}

void NotesKeystroke(benchmark::State& state)
{
    FullTimeline timeline;
    if (timeline.model->show().items().size() != kItems) {
        const QString why = QStringLiteral("the timeline holds %1 items: %2")
                                .arg(timeline.model->show().items().size())
                                .arg(timeline.model->error().value_or(timeline.model->status()));
        state.SkipWithError(why.toUtf8().constData());
        return;
    }
    TimelineInspector inspector(timeline.model.get());
    inspector.resize(300, 900);
    inspector.show();
    QPlainTextEdit* editor = inspector.notesEditor();
    editor->setFocus();
    editor->moveCursor(QTextCursor::End);
    // Typing a character, then taking it back, keeps the notes at the limit's edge.
    QElapsedTimer clock;
    qint64 nanoseconds = 0;
    for (auto _ : state) {
        clock.start();
        typeOne(editor, QLatin1Char('x'));
        QKeyEvent back(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
        QApplication::sendEvent(editor, &back);
        nanoseconds += clock.nsecsElapsed();
    }
    const double keystrokes = double(state.iterations()) * 2;
    state.counters["keystroke_ms"] = double(nanoseconds) / 1e6 / keystrokes;
    state.counters["goal_ms"] = 16;
}
BENCHMARK(NotesKeystroke)->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
