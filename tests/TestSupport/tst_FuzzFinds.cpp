// Every input kept for a fuzz target, its seeds and what once failed it,
// through the target's own body in the sanitizer build. The folders under
// tests/data/fuzz/ name the targets ("flash" or "fuzz_flash" for fuzz_flash).
#include "support/TestRegistry.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

namespace QUELTO_TEST_FILE {

class FuzzFindsTest : public QObject
{
    Q_OBJECT
private slots:
    void keptInputsPassTheirTarget_data()
    {
        QTest::addColumn<QString>("folder");
        const QDir kept(QStringLiteral(QUELTO_TEST_DATA_DIR "/fuzz"));
        const QStringList targets = kept.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        QVERIFY(!targets.isEmpty());
        for (const QString& target : targets)
            QTest::newRow(qPrintable(target)) << kept.filePath(target);
    }
    void keptInputsPassTheirTarget()
    {
        QFETCH(QString, folder);
        const QString name = QFileInfo(folder).fileName();
        const QString program = QStringLiteral(QUELTO_FUZZ_REPLAY_DIR "/")
                                + (name.startsWith(QLatin1String("fuzz_")) ? name : "fuzz_" + name);
        QVERIFY2(QFileInfo(program).isExecutable(), qPrintable("No fuzz target " + program + " for " + folder));
        const int inputs = QDir(folder).entryList(QDir::Files).size();
        QVERIFY2(inputs > 0, qPrintable(folder + " keeps no inputs"));

        QProcess replay;
        replay.setProcessChannelMode(QProcess::MergedChannels);
        replay.start(program, {folder});
        QVERIFY(replay.waitForStarted());
        // Well inside the test watchdog (300 s), so a replay that does not end
        // is reported with what it printed (which input, or after the last one)
        // instead of the watchdog aborting the whole class.
        const bool ended = replay.waitForFinished(200000);
        if (!ended) {
            replay.kill();
            replay.waitForFinished(10000);
        }
        const QString output = QString::fromLocal8Bit(replay.readAll());
        QVERIFY2(ended, qPrintable(QString("%1 did not end within 200 s; its output:\n%2")
                                       .arg(QFileInfo(program).fileName(), output.right(6000))));
        const bool passed = replay.exitStatus() == QProcess::NormalExit && replay.exitCode() == 0
                            && output.contains(QString("replayed %1 inputs").arg(inputs));
        if (!passed) {
            // The input that failed is the last one named.
            const QRegularExpressionMatchIterator named =
                QRegularExpression("^replaying (.*)$", QRegularExpression::MultilineOption).globalMatch(output);
            QString last;
            for (auto it = named; it.hasNext();)
                last = it.next().captured(1);
            QFAIL(qPrintable(
                QString("%1 fails on %2:\n%3").arg(QFileInfo(program).fileName(), last, output.right(6000))));
        }
    }
};

QUELTO_TEST_CLASS(FuzzFindsTest)

} // namespace QUELTO_TEST_FILE

#include "tst_FuzzFinds.moc"
