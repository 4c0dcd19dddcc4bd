#include "support/OrvelScreenStart.h"

#include "Controller/DeviceManager.h"
#include "Quelto.h"
#include "support/SimulatedDevice.h"
#include "support/TryTimeouts.h"

#include <QTest>

namespace quelto::test {

std::unique_ptr<ScreenRig> startOrvelWithOneDevice(quint64 serial, const QMap<QString, QVariant>& settings,
                                                   QString* why)
{
    ScreenRig::Options options;
    options.edition = 0;
    options.deviceSerial = serial;
    // The program writes these defaults at start, the rig does not.
    options.settings.insert("dateFormat", "dd.MM.yy");
    options.settings.insert("timeFormat", "hh:mm:ss");
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        options.settings.insert(it.key(), it.value());
    auto rig = std::make_unique<ScreenRig>(options);
    const auto fail = [why](const QString& text) {
        if (why != nullptr)
            *why = text;
        return nullptr;
    };
    if (!rig->start())
        return fail(rig->failure());
    if (!rig->waitUntilStartProgressGone())
        return fail(QStringLiteral("the start's progress dialog stayed"));
    rig->device()->firmware = QStringLiteral("180101120000K");
    if (!rig->plugInDevice())
        return fail(QStringLiteral("the device could not be plugged in"));
    // Set-ups go to the devices the registry lists as connected. Waits scale
    // as the checks' do: a whole suite beside other builds took over 20 s.
    Quelto* app = rig->application();
    if (!QTest::qWaitFor([app] { return app->getDeviceManager()->getConnectedQueltotesForApp().size() == 1; },
                         QUELTO_TRY_SCALE * 20000))
        return fail(QStringLiteral("the device is not listed as connected"));
    ScreenRig* shown = rig.get();
    if (!QTest::qWaitFor([shown] { return shown->findItem("measurementsPage") != nullptr; }, QUELTO_TRY_SCALE * 10000))
        return fail(QStringLiteral("no measurements page"));
    return rig;
}

} // namespace quelto::test
