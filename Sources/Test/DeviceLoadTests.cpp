/*
 * Puts connected devices under load through the test controller, with overlapping page uploads, a
 * flood of small queries and requests that carry invalid addresses. A case schedules a whole wave
 * of requests and then leaves one reaction, which starts the next wave or judges the result. The
 * base class counts the requests still outstanding, so the end of a wave is noticed through the
 * controller's idle signal or through the last request's outcome. The upload and small-message
 * cases pass when the controller counts no failed request; for invalid addresses a failed request
 * is the wanted outcome.
 */
#include "Test/DeviceLoadTests.h"

#include "Communication/Messages/Message.h"
#include "Communication/Messages/Queries.h"
#include "Communication/Messages/Requests.h"
#include "Communication/Messages/TestMessages.h"
#include "Communication/Messages/UploadDataPages.h"
#include "Controller/DeviceManager.h"
#include "Controller/SetupController.h"
#include "Datalayer/FlashAddress.h"
#include "FirmwareCommon/FirmwareEnums.h"
#include "Test/TestController.h"

#include <QDebug>

// ---- shared ---------------------------------------------------------------------------

QList<quint64> DeviceTestCase::connectedDevices() const
{
    // An absent controller or device manager counts as no devices: loops over this list then
    // schedule nothing, and the device precondition is not met.
    if (!testController || !testController->getDeviceManager())
        return {};
    return testController->getDeviceManager()->getConnectedDeviceSerials();
}

bool DeviceTestCase::checkDevicePrecondition(bool exactlyOne)
{
    const int devices = connectedDevices().size();
    // With two devices connected the default check is met (2 >= 1) but the exactlyOne check is
    // not, which keeps a case written for a single device from picking one of several.
    const bool met = exactlyOne ? devices == 1 : devices >= 1;
    startLogPreconditions();
    if (met)
        logPreconSuccess();
    else
        logPreconFailed(exactlyOne ? QStringLiteral(" needs exactly one connected device")
                                   : QStringLiteral(" needs at least one connected device"));
    endLogPreconditions();
    return met;
}

// The caller gives the request away whatever the result: after false it is already deleted and
// must not be touched. Connections to the request's own signals therefore have to be made before
// this call.
bool DeviceTestCase::schedule(Message* message)
{
    if (!testController) {
        delete message;
        return false;
    }
    if (requestRetryMs > 0)
        message->setRetryTime(requestRetryMs);
    if (!testController->scheduleMessage(message)) {
        delete message;
        return false;
    }
    // Only accepted requests are counted; requestSettled takes the count back when the request
    // reports done or failed.
    ++outstanding;
    connect(message, &Message::messageDone, this, &DeviceTestCase::requestSettled);
    connect(message, &Message::messageFailed, this, &DeviceTestCase::requestSettled);
    return true;
}

void DeviceTestCase::requestSettled()
{
    // A wave whose last request fails is retired by the routing controller,
    // and the test controller may then never report idle: once every request
    // of the case has its outcome, the waiting reaction runs as if it had.
    // Queued, so the controllers finish with the request first; by then an
    // idle report may have started the next wave, which must not be cut short.
    if (--outstanding == 0 && pendingIdle) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Checked again when the queued call runs: if a wave of 250 requests was scheduled
                // in between, outstanding is 250 and the call does nothing, leaving the new
                // reaction to the end of its own wave.
                if (outstanding == 0)
                    idleReported();
            },
            Qt::QueuedConnection);
    }
}

// At most one reaction waits at a time; the old connection goes first, as a second one to isIdle
// would call idleReported twice for one report. Without a controller nothing is stored and the
// reaction never runs.
void DeviceTestCase::onNextIdle(std::function<void()> reaction)
{
    dropIdleReaction();
    if (!testController)
        return;
    pendingIdle = std::move(reaction);
    idleReaction = connect(testController, &AppController::isIdle, this, &DeviceTestCase::idleReported);
}

void DeviceTestCase::dropIdleReaction()
{
    // Disconnecting an empty connection only returns false, so this may be called when nothing is
    // waiting, as testEnd does after judge.
    disconnect(idleReaction);
    idleReaction = QMetaObject::Connection();
    pendingIdle = nullptr;
}

void DeviceTestCase::idleReported()
{
    // Each reaction runs once: it is taken before it runs, so a reaction
    // that waits for the next idle report sets up its own.
    if (!pendingIdle)
        return;
    std::function<void()> reaction = std::move(pendingIdle);
    // A moved-from std::function has no specified content, so the drop also sets pendingIdle to
    // null. It has to happen before the call: a reaction such as runPart sets up a new wait, which
    // a later drop would wipe out.
    dropIdleReaction();
    // Once the case has ended the reaction is discarded, as judge would otherwise log and end the
    // case a second time.
    if (reaction && !hasEnded())
        reaction();
}

void DeviceTestCase::writeStatisticsLines()
{
    logAndDebug(QStringLiteral("success  = ") + QString::number(testController->getSuccess()));
    endLine();
    logAndDebug(QStringLiteral("fail     = ") + QString::number(testController->getFail()));
    endLine();
    logAndDebug(QStringLiteral("tAverage = ") + QString::number(testController->getTAverage()));
    endLine();
    logAndDebug(QStringLiteral("kB/s Average = ") + QString::number(testController->getKbpsAverage()));
    endLine();
}

// The figures are joined without separators: 5 successes and no failure begin as "success  = 5fail
// = 0tAverage = ". The test controller must be set.
QString DeviceTestCase::statisticsInline() const
{
    return QStringLiteral("success  = ") + QString::number(testController->getSuccess()) + QStringLiteral("fail     = ")
           + QString::number(testController->getFail()) + QStringLiteral("tAverage = ")
           + QString::number(testController->getTAverage()) + QStringLiteral("kB/s Average = ")
           + QString::number(testController->getKbpsAverage());
}

bool DeviceTestCase::anyRequestFailed() const
{
    return testController && testController->getFail() > 0;
}

// ---- upload of flash pages ----------------------------------------------------------------

TestUploadFlashPages::TestUploadFlashPages(QObject* parent, TestController* controller)
    : DeviceTestCase(parent, controller)
{
    testParts << QStringLiteral("Part 1: Enable ComTest, Upload Flash Pages")
              << QStringLiteral("Part 2: Disable ComTest, Upload Data Pages");
}

bool TestUploadFlashPages::checkPreconditions()
{
    // Off before anything else, so the device queues hold only this case's
    // requests; testEnd switches it on again however the case ends.
    if (testController && testController->getSetupController())
        testController->getSetupController()->setStateRefreshEnabled(false);
    return checkDevicePrecondition();
}

void TestUploadFlashPages::run()
{
    DeviceTestCase::run();
    overallResult = RESULT_RUNNING;
    currentTestStep = 1;
    testStart();
    // These requests are not waited for: partTwo schedules its own right behind them, and both are
    // judged as one wave.
    for (quint64 serial : connectedDevices())
        schedule(new SetFeature(serial, INDEX_FEATURE_COM_TEST, true));
    partTwo();
}

void TestUploadFlashPages::partTwo()
{
    currentTestStep = 2;
    overallResult = RESULT_RUNNING;
    for (quint64 serial : connectedDevices())
        schedule(new SetFeature(serial, INDEX_FEATURE_COM_TEST, false));
    // Both ends of the window move one page after each request, so it stays 10 pages wide and
    // neighbouring uploads overlap. The move is per request, not per round: with two devices the
    // first gets offsets 0, 2, 4 and the second 1, 3, 5, and the 100 rounds advance 200 pages.
    FlashAddress start(0, 3, 0);
    FlashAddress stop = start;
    stop.incrementAddressByPage(10);
    for (int i = 0; i < 100; ++i) {
        for (quint64 serial : connectedDevices()) {
            schedule(new UploadDataPages(serial, 123, start, stop));
            start.incrementAddressByOnePage();
            stop.incrementAddressByOnePage();
        }
    }
    onNextIdle([this] { judge(); });
}

void TestUploadFlashPages::judge()
{
    endLine();
    logAndDebug(QStringLiteral("results part 2: ") + QStringLiteral("=============================="));
    endLine();
    writeStatisticsLines();
    resultPart2 = anyRequestFailed() ? RESULT_FAIL : RESULT_PASS;
    overallResult = resultPart2;
    testEnd();
}

void TestUploadFlashPages::testEnd()
{
    // If the case ends while its wave is still under way, the next idle report must no longer
    // reach judge.
    dropIdleReaction();
    if (testController && testController->getSetupController())
        testController->getSetupController()->setStateRefreshEnabled(true);
    DeviceTestCase::testEnd();
}

// ---- many small messages ----------------------------------------------------------------

TestManySmallMessages::TestManySmallMessages(QObject* parent, TestController* controller)
    : DeviceTestCase(parent, controller)
{
    testParts << QStringLiteral("Part 1: Send many simple messages");
}

bool TestManySmallMessages::checkPreconditions()
{
    if (checkDevicePrecondition())
        return true;
    overallResult = RESULT_FAIL;
    return false;
}

void TestManySmallMessages::run()
{
    DeviceTestCase::run();
    overallResult = RESULT_RUNNING;
    currentTestStep = 1;
    testStart();
    if (testController && testController->getSetupController()) {
        testController->getSetupController()->setStateRefreshEnabled(false);
        // Remembers that this run switched the refresh off, so testEnd switches it on only in that
        // case, and only once, as it clears the flag afterwards.
        refreshSwitchedOff = true;
    }
    for (quint64 serial : connectedDevices()) {
        for (int i = 0; i < requestsPerDevice; ++i) {
            auto* request = new GetFirmware(serial);
            connect(request, &Message::messageFailed, this, qOverload<qulonglong>(&TestCase::PartFailed));
            // A refusal ends this device's batch and the outer loop goes on with the next device;
            // otherwise up to 10000 further requests could be built only to be refused.
            if (!schedule(request))
                break;
        }
    }
    onNextIdle([this] { judge(); });
}

void TestManySmallMessages::judge()
{
    endLine();
    logAndDebug(QStringLiteral("results part 1: ") + QStringLiteral("=============================="));
    endLine();
    writeStatisticsLines();
    resultPart1 = anyRequestFailed() ? RESULT_FAIL : RESULT_PASS;
    overallResult = resultPart1;
    testEnd();
}

void TestManySmallMessages::testEnd()
{
    dropIdleReaction();
    if (refreshSwitchedOff && testController && testController->getSetupController())
        testController->getSetupController()->setStateRefreshEnabled(true);
    refreshSwitchedOff = false;
    DeviceTestCase::testEnd();
}

// ---- invalid addresses -----------------------------------------------------------------------

namespace {

// One row for each part: runPart takes the row at part number minus one, so the rows must stay in
// the order of testParts.
struct InvalidRequest
{
    const char* command;
    const char* answer;
    QByteArray payload;
};

// Two hex digits make one byte: the first three payloads hold 4, 8 and 8 bytes, while the last two
// hold 3 and 7 and so are the too short ones. The list is built on the first call and shared
// afterwards.
const QList<InvalidRequest>& invalidRequests()
{
    // clang-format off
    static const QList<InvalidRequest> requests = {
        {"<GetFlashPage>",  "<SndFlashPage>",  QByteArray::fromHex("000087A0")},
        {"<GetFlashPages>", "<SndFlashPages>", QByteArray::fromHex("000087A0000087A0")},
        {"<GetFlashPages>", "<SndFlashPages>", QByteArray::fromHex("0000020200000101")},
        {"<GetFlashPage>",  "<SndFlashPage>",  QByteArray::fromHex("000001")},
        {"<GetFlashPages>", "<SndFlashPages>", QByteArray::fromHex("00000101000002")},
    };
    // clang-format on
    return requests;
}

} // namespace

TestinvalidAddressRange::TestinvalidAddressRange(QObject* parent, TestController* controller)
    : DeviceTestCase(parent, controller)
{
    testParts << QStringLiteral("Part 1: Too big adress") << QStringLiteral("Part 2: Too big address ranges")
              << QStringLiteral("Part 3: Negative address ranges") << QStringLiteral("Part 4: Too short adress")
              << QStringLiteral("Part 5: Too short adress range");
}

bool TestinvalidAddressRange::checkPreconditions()
{
    return checkDevicePrecondition();
}

void TestinvalidAddressRange::run()
{
    DeviceTestCase::run();
    overallResult = RESULT_RUNNING;
    testStart();
    runPart(1);
}

// Runs one row of the table and chains to the next: the idle reaction of part 1 calls runPart(2),
// and so on until part 5 leaves judge waiting. Entering a part logs the one before as successful
// whatever the devices answered, since acceptance is judged once at the end.
void TestinvalidAddressRange::runPart(int part)
{
    if (part > 1)
        logPartSuccess();
    currentTestStep = quint16(part);
    logPartStarted();
    const InvalidRequest& request = invalidRequests().at(part - 1);
    for (int i = 0; i < 50; ++i) {
        for (quint64 serial : connectedDevices()) {
            auto* message = new TestMessage(serial, QString::fromLatin1(request.command),
                                            QString::fromLatin1(request.answer), request.payload, 2048);
            // Here messageDone is the unwanted outcome. Both counters run on over all parts: one
            // device gets 5 times 50, so 250 requests in total.
            connect(message, &Message::messageDone, this, &TestinvalidAddressRange::CountAccepted);
            connect(message, &Message::messageFailed, this, &TestinvalidAddressRange::CountRejected);
            schedule(message);
        }
    }
    if (part < invalidRequests().size())
        onNextIdle([this, part] { runPart(part + 1); });
    else
        onNextIdle([this] { judge(); });
}

void TestinvalidAddressRange::CountAccepted()
{
    ++nrOfAcceptedAdresses;
}

void TestinvalidAddressRange::CountRejected()
{
    ++nrOfRejectedAdresses;
}

void TestinvalidAddressRange::judge()
{
    endLine();
    logAndDebug(QStringLiteral("==============================") + QStringLiteral("Accepted invalid adresses: ")
                + QString::number(nrOfAcceptedAdresses) + QStringLiteral("Rejeced invalid adresses: ")
                + QString::number(nrOfRejectedAdresses));
    endLine();
    // Failed requests are expected in these figures, so they are only logged and anyRequestFailed
    // has no say in the result.
    logAndDebug(QStringLiteral("=Messages:====================") + statisticsInline());
    // A device that took an invalid address fails the case.
    overallResult = nrOfAcceptedAdresses == 0 ? RESULT_PASS : RESULT_FAIL;
    testEnd();
}
