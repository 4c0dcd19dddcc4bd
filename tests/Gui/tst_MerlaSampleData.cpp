// The MERLA welcome's sample data, as a new user meets it: offered only where
// "sampledata.zip" stands beside the program, imported by "Done", the sample
// measurement listed with its kits processed; a damaged archive is
// reported. Each case runs in a child process whose program folder is a
// tmpfs of its own, so what stands beside the program is the case's alone.
#include "support/TryTimeouts.h"
#include "Quelto.h"
#include "QueltoHelper.h"
#include "support/MountNamespace.h"
#include "support/ScreenRig.h"
#include "support/StorageThreads.h"
#include "support/TestRegistry.h"

#include <QFile>
#include <QFileInfo>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QThreadPool>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

const char kChildClass[] = "MerlaSampleDataChild";
const char kChildFunction[] = "firstStartWithWhatStandsBesideTheProgram";

enum class Beside { Archive, Nothing, Damaged };

void addRows()
{
    QTest::addColumn<int>("beside");
    QTest::newRow("the built archive") << int(Beside::Archive);
    QTest::newRow("no archive") << int(Beside::Nothing);
    QTest::newRow("a damaged archive") << int(Beside::Damaged);
}

// The archive the build made beside the program.
QString builtArchive()
{
    return QFileInfo(QStringLiteral(QUELTO_PROGRAM_PATH)).absolutePath() + QStringLiteral("/sampledata.zip");
}

// The software GL driver this process has loaded, if any.
QByteArray loadedGlDriver()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const int at = line.indexOf('/');
        if (at >= 0 && line.endsWith("/swrast_dri.so"))
            return line.mid(at);
    }
    return {};
}

} // namespace

class MerlaSampleDataTest : public QObject
{
    Q_OBJECT
private slots:
    void welcomeOffersSampleDataOnlyWhereItStands_data() { addRows(); }
    // The welcome offered "Import sample data" (ticked) with no archive
    // beside the program: "Done" then imported nothing and said nothing;
    // and an archive that could not be read went unreported.
    void welcomeOffersSampleDataOnlyWhereItStands()
    {
        QUELTO_REQUIRE_MOUNT_NAMESPACE();
        QVERIFY2(QFileInfo::exists(builtArchive()), qPrintable("the build made no " + builtArchive()));
        const QString row = QString::fromUtf8(QTest::currentDataTag());
        // The child loads the software GL driver first, as this process did:
        // unloaded at its end, the driver's blocks would read as leaks.
        const QByteArray driver = loadedGlDriver();
        if (!driver.isEmpty())
            qputenv("LD_PRELOAD", driver);
        QByteArray output;
        const int code = MountNamespace::runChild(
            {QString::fromLatin1(kChildClass), QString::fromLatin1(kChildFunction) + QLatin1Char(':') + row}, &output,
            900000);
        qunsetenv("LD_PRELOAD");
        if (output.contains("SKIP   : "))
            QSKIP(output.mid(output.indexOf("SKIP   : ")).split('\n').first().constData());
        if (code != 0)
            qWarning().noquote() << output;
        QCOMPARE(code, 0);
        QVERIFY(output.contains("PASS   : " + quelto::test::printedTestClassName(this, kChildClass)
                                + QStringLiteral("::%1(%2)").arg(QLatin1String(kChildFunction), row).toUtf8()));
    }
};

QUELTO_TEST_CLASS(MerlaSampleDataTest)

class MerlaSampleDataChild : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScreenRig> rig;

    bool shown(const QString& text) const { return rig->findItemByText(text) != nullptr; }

private slots:
    void initTestCase()
    {
        if (!MountNamespace::inside())
            QSKIP("Runs only inside the mount namespace of MerlaSampleDataTest");
    }

    void cleanup()
    {
        if (rig) {
            const QStringList problems = rig->screenProblems();
            rig.reset();
            QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
        }
        QThreadPool::globalInstance()->waitForDone();
        drainStorageThreads();
    }

    void firstStartWithWhatStandsBesideTheProgram_data() { addRows(); }
    void firstStartWithWhatStandsBesideTheProgram()
    {
        QFETCH(int, beside);
        const QString folder = QCoreApplication::applicationDirPath();
        QString error;
        QVERIFY2(MountNamespace::mountTmpfs(folder, 64 * 1024 * 1024, &error), qPrintable(error));
        const QString archive = folder + QStringLiteral("/sampledata.zip");
        if (Beside(beside) == Beside::Archive)
            QVERIFY(QFile::copy(builtArchive(), archive));
        if (Beside(beside) == Beside::Damaged) {
            QFile damaged(archive);
            QVERIFY(damaged.open(QIODevice::WriteOnly));
            damaged.write("PK\x03\x04 cut off after its first bytes");
        }

        ScreenRig::Options options;
        options.edition = int(QueltoHelper::MERLA);
        options.welcomeScreen = true;
        options.settings.insert("Gui/GuiShowSplashScreen", "false");
        options.settings.insert("MERLA/AutomaticMode", false);
        options.settings.insert("dateFormat", "dd.MM.yy");
        options.settings.insert("timeFormat", "hh:mm:ss");
        rig = std::make_unique<ScreenRig>(options);
        QUELTO_START_SCREENS(*rig);

        QTRY_VERIFY(shown("Welcome to Quelto MERLA"));
        QTRY_VERIFY(shown("Done"));
        QQuickItem* offer = rig->findItemByText("Import sample data");
        if (Beside(beside) == Beside::Nothing) {
            QVERIFY2(offer == nullptr, qPrintable(rig->shownTexts().join(" | ")));
            QVERIFY(!shown("Sample Data"));
            QVERIFY(rig->click(rig->findItemByText("Done")));
            QTRY_VERIFY(!shown("Welcome to Quelto MERLA"));
            QVERIFY(rig->waitUntilStartProgressGone());
            QVERIFY(rig->logLines().filter("Quelto loads sample data").isEmpty());
            QVERIFY(!shown("Sample measurement"));
            return;
        }
        QVERIFY2(offer != nullptr, qPrintable(rig->shownTexts().join(" | ")));
        QVERIFY(offer->property("checked").toBool());
        QVERIFY(rig->click(rig->findItemByText("Done")));
        QTRY_VERIFY(!shown("Welcome to Quelto MERLA"));

        if (Beside(beside) == Beside::Damaged) {
            QTRY_VERIFY(shown("Sample data not imported"));
            const QStringList texts = rig->shownTexts();
            QVERIFY2(
                texts.filter("The sample data could not be imported: " + archive + " is not a readable archive.").size()
                    == 1,
                qPrintable(texts.join(" | ")));
            QVERIFY(texts.filter("Your own data is unchanged.").size() == 1);
            QVERIFY(!shown("Sample measurement"));
            QVERIFY(rig->click(rig->findItemByText("Close")));
            QTRY_VERIFY(!shown("Sample data not imported"));
            return;
        }

        // The imported measurement is listed; its screen lists the three
        // persons' kits, processed.
        QTRY_VERIFY_WITH_TIMEOUT(shown("Sample measurement"), 300000);
        QVERIFY(rig->waitUntilStartProgressGone());
        QVERIFY(rig->click(rig->findItemByText("Sample measurement")));
        for (const char* person : {"Sample Person A", "Sample Person B", "Sample Person C"})
            QTRY_VERIFY2(shown(QString::fromLatin1(person)), person);
        // Processed, as the build left them: each kit's state is drawn.
        QTRY_COMPARE(rig->shownTexts().filter(QRegularExpression("^Processed$")).size(), 3);
    }
};

static const bool merlaSampleDataChildRegistered =
    ::quelto::test::registerTestClass(kChildClass, [] { return static_cast<QObject*>(new MerlaSampleDataChild); });

} // namespace QUELTO_TEST_FILE

#include "tst_MerlaSampleData.moc"
