// Device lookups by serial: label, firmware text, firmware revision and the
// host's own serial, with and without the devices model.
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include "Datalayer/DevicesModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/QueltoteDevice.h"
#include "QueltoHelper.h"

#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

QueltoHelper* helper()
{
    return QueltoHelper::getInstance();
}

// The answer of one lookup as text.
QString lookup(const QString& which, const QString& argument)
{
    bool ok = false;
    // Serials in the tables are hexadecimal text: "10" is 0x10, that is 16, and "1a" is 26. Text
    // that does not parse gives 0, and ok is not consulted; labelByText ignores this number and
    // passes the text on as it is.
    const quint64 serial = argument.toULongLong(&ok, 16);
    if (which == QLatin1String("label"))
        return helper()->getDeviceLabel(serial);
    if (which == QLatin1String("labelByText"))
        return helper()->getDeviceLabelBySerialString(argument);
    if (which == QLatin1String("fw"))
        return helper()->getDeviceFw(serial);
    if (which == QLatin1String("revision"))
        return QString::number(helper()->getDeviceFwRevision(serial));
    // No row expects "?", so a mistyped lookup name fails its row.
    return QStringLiteral("?");
}

} // namespace

// Qt Test runs init() and cleanup() around each test function and each data row, so every case
// starts with its own model of the same five devices. The helper learns of that model only when a
// test hands it over.
class DeviceLookupsTest : public QObject
{
    Q_OBJECT
    DevicesModel* model = nullptr;
    // Owns the devices, while the model is handed raw pointers. Indexes follow the order of the
    // add() calls, so owned.at(1) is serial 0x11.
    std::vector<std::unique_ptr<QueltoteDevice>> owned;

    // Needs model to be set. The returned pointer is valid until cleanup() empties owned.
    QueltoteDevice* add(quint64 serial, const QString& label, const QString& firmware)
    {
        owned.emplace_back(new QueltoteDevice(serial, QStringLiteral("-")));
        owned.back()->setDeviceLabel(label);
        owned.back()->setFirmware(firmware);
        model->prependItem(owned.back().get());
        return owned.back().get();
    }

private slots:
    void init()
    {
        freshSession();
        model = new DevicesModel();
        add(0x10, QString(), QStringLiteral("180227103500M6TG"));
        add(0x11, QStringLiteral("Hip"), QStringLiteral("1802271035"));
        add(0x12, QStringLiteral("Back"), QStringLiteral("18022710350xL2TF"));
        add(0x13, QStringLiteral("New"), QStringLiteral("0"));
        add(0x14, QStringLiteral("Signed"), QStringLiteral("+80227103500K2TE"));
    }
    void cleanup()
    {
        // The order matters: the helper lets go of the model before it is deleted, and the devices
        // go last because the model was given pointers to them.
        helper()->setDevicesModel(nullptr);
        delete model;
        model = nullptr;
        owned.clear();
    }

    void lookups_data()
    {
        QTest::addColumn<bool>("withModel");
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("answer");

        // clang-format off
        QTest::newRow("label of a device with an empty label") << true << "label" << "10" << "";
        QTest::newRow("label") << true << "label" << "11" << "Hip";
        // The fallback label is the serial in lowercase hexadecimal without a prefix.
        QTest::newRow("label of serial 26 not in the model") << true << "label" << "1a" << "1a";
        QTest::newRow("label by hexadecimal text") << true << "labelByText" << "11" << "Hip";
        QTest::newRow("label by text that is no number: serial 0") << true << "labelByText" << "xyz" << "0";
        QTest::newRow("firmware") << true << "fw" << "10" << "180227103500M6TG";
        QTest::newRow("firmware of an absent device") << true << "fw" << "1a" << "DEVICE_OFFLINE";
        // The first 12 of the 16 characters form the number, which is too large for 32 bits.
        QTest::newRow("revision 180227103500") << true << "revision" << "10" << "180227103500";
        QTest::newRow("revision of a short text") << true << "revision" << "11" << "1802271035";
        // The twelfth character is the x, and the answer is 0 rather than the digits before it.
        QTest::newRow("revision with a letter in the date") << true << "revision" << "12" << "0";
        QTest::newRow("revision of the initial firmware text") << true << "revision" << "13" << "0";
        // The plus sign stands where the first digit belongs; the answer is 0, not 80227103500.
        QTest::newRow("revision with a sign") << true << "revision" << "14" << "0";
        QTest::newRow("revision of an absent device") << true << "revision" << "1a" << "0";
        QTest::newRow("no model: label") << false << "label" << "11" << "11";
        QTest::newRow("no model: label by text") << false << "labelByText" << "11" << "11";
        QTest::newRow("no model: firmware") << false << "fw" << "10" << "DEVICE_OFFLINE";
        QTest::newRow("no model: revision") << false << "revision" << "10" << "0";
        // clang-format on
    }

    void lookups()
    {
        QFETCH(bool, withModel);
        QFETCH(QString, which);
        QFETCH(QString, serial);
        QFETCH(QString, answer);
        // The model is filled in either case; only the helper's access to it differs.
        helper()->setDevicesModel(withModel ? model : nullptr);
        QCOMPARE(lookup(which, serial), answer);
    }

    void hostSerial()
    {
        QCOMPARE(helper()->getMobileDeviceSerial(), quint64(336699));
        // The same serial in hexadecimal: 336699 is 0x5233b.
        QCOMPARE(helper()->getMobileDeviceSerialString(), QStringLiteral("5233b"));
    }

    void labelFollowsTheRecord()
    {
        helper()->setDevicesModel(model);
        // The label changes after the device joined the model, so a copy taken at that time would
        // give "Hip" below.
        owned.at(1)->setDeviceLabel(QStringLiteral("Hip 2"));
        QCOMPARE(helper()->getDeviceLabel(0x11), QStringLiteral("Hip 2"));
        // The device itself lives on in owned, yet its label is no longer found and the serial
        // text comes back.
        model->clear();
        QCOMPARE(helper()->getDeviceLabel(0x11), QStringLiteral("11"));
    }

    void measurementNamesItsDevicesByLabel()
    {
        helper()->setDevicesModel(model);
        Measurement m(nullptr, 0x77);
        m.addDeviceToMeasurement(0x11);
        m.addDeviceToMeasurement(0x1a);
        // Labels come in the order the devices were added. The extra parentheses keep the macro
        // from splitting its argument at the comma inside the braces.
        QCOMPARE(m.getDeviceLabelsStringInMeasurement(), (QStringList{"Hip", "1a"}));
    }
};

QUELTO_TEST_CLASS(DeviceLookupsTest)

} // namespace QUELTO_TEST_FILE

#include "tst_DeviceLookups.moc"
