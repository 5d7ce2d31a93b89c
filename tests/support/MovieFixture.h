#pragma once

#include <QColor>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

// Small real movies made by the ffmpeg command inside a temporary folder, for tests of the movie
// layer. Each maker returns the file's path; a failed ffmpeg run fails the calling test.
class MovieFixture {
public:
    MovieFixture();

    const QString& folder() const { return m_folderPath; }
    QString path(const QString& name) const;

    // Runs "ffmpeg -y ARGUMENTS NAME" in the folder and returns the output's path.
    QString make(const QString& name, const QStringList& arguments) const;

    // FRAMES pictures of SIZE at RATE per second, each a flat colour of its own (colourOf(n)),
    // H.264 (lossless unless LOSSY), optionally with a 1 kHz sine at 48 kHz stereo AAC.
    QString colourCounter(const QString& name, int frames = 60, int rate = 30, bool sound = true,
                          const QStringList& extra = {}, QSize size = {64, 48}) const;

    // A plain test pattern of SIZE, SECONDS long, 30 per second, H.264, with optional stereo sine.
    QString pattern(const QString& name, int width, int height, double seconds, bool sound = false,
                    const QStringList& extra = {}) const;

    // The movies CLIPS joined end to end without re-encoding, as the ffmpeg command's concat
    // reader writes them (-c copy): the sound of each AAC clip steps back by its encoder delay
    // (about 21 ms) at each join.
    QString joined(const QStringList& clips, const QString& name) const;

    // Copies SOURCE with its sound packets overwritten with noise (every byte), the pictures and
    // every table untouched: a track that opens and whose packets do not decode.
    QString noisySound(const QString& source, const QString& name) const;

    // Copies SOURCE with its streams untouched and the video track's display rotation set.
    QString rotated(const QString& source, const QString& name, int degrees) const;

    // Overwrites the linear part (a, b, c, d: (p, q) goes to (a p + c q, b p + d q)) of the display
    // matrix in the first track header of the MP4 or MOV file at PATH, as a camera or an editor
    // could have written it. ffmpeg itself writes only quarter turns.
    static void setDisplayMatrix(const QString& path, double a, double b, double c, double d);

    // Overwrites the duration in the movie header ("mvhd") of the MP4 or MOV file at PATH, leaving
    // its tracks as they are: a header that claims more or less than the tracks hold.
    static void setMovieHeaderDuration(const QString& path, double seconds);

    // Adds EXTRA pictures to the first entry of the time-to-sample table ("stts") of the first track
    // of the MP4 or MOV file at PATH, leaving its sample index as it is: a table that promises more
    // pictures than the file holds, as a damaged or careless writer could leave it.
    static void promiseMorePictures(const QString& path, quint32 extra);

    // Makes the codec of the first sound track ("mp4a", AAC) of the MP4 or MOV file at PATH one
    // that nothing decodes: its sample entry's type and its decoder description's object type become
    // unknown, while the track and its samples stay.
    static void unknownSoundCodec(const QString& path);

    // The flat colour of picture N of colourCounter.
    static QColor colourOf(int n);

    // Keeps only the first BYTES bytes of the file at PATH.
    static void truncate(const QString& path, qint64 bytes);

    // Runs the Qt event loop until CONDITION holds or MILLISECONDS pass; returns CONDITION.
    static bool spinUntil(const std::function<bool()>& condition, int milliseconds);

    // ffprobe's own reading of the container duration, for pinning ours against it.
    static double ffprobeDuration(const QString& path);

private:
    QTemporaryDir m_folder;
    QString m_folderPath;
};
