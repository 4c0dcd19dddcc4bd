/*
 * Runs the GStreamer command line tool as a child process and waits for it to write a short clip
 * into the given folder. Failures return an empty path and leave the reason in whyNot.
 */
#include "TestVideo.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace quelto::test {

QString makeTestVideo(const QString& folder, QString* whyNot)
{
    const QString gst = QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0"));
    if (gst.isEmpty()) {
        *whyNot = QStringLiteral("Not run: gst-launch-1.0 is missing (Debian package gstreamer1.0-tools)");
        return QString();
    }
    const QString path = folder + QStringLiteral("/test.ogv");
    QProcess make;
    // 200 frames at 10 a second last 20 s, which is kTestVideoMs; change them together.
    make.start(gst, {"-q", "videotestsrc", "num-buffers=200", "!", "video/x-raw,width=160,height=120,framerate=10/1",
                     "!", "theoraenc", "keyframe-freq=1", "!", "oggmux", "!", "filesink", "location=" + path});
    if (!make.waitForFinished(60000) || make.exitStatus() != QProcess::NormalExit || make.exitCode() != 0
        || QFileInfo(path).size() == 0) {
        *whyNot =
            QStringLiteral("gst-launch-1.0 made no video: ") + QString::fromLocal8Bit(make.readAllStandardError());
        return QString();
    }
    return path;
}

} // namespace quelto::test
