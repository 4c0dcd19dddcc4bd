// The MERLA kit: its attribute and state numbers, device serials, person
// values with their sources, the order of its states, its clone and its
// record "nxk".
#include "support/TestEnvironment.h"
#include "support/TestKit.h"
#include "support/TestRegistry.h"

#include "Controller/ProcessorController.h"
#include "Datalayer/MerlaKit.h"
#include "Helper.h"

#include <QBuffer>
#include <QDataStream>
#include <QFileInfo>
#include <QMetaEnum>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// Reads one kit record from bytes and hands the kit to the caller, who owns it. A throwaway kit
// acts as the loader and delivers the result through the created pointer. The result is null when
// the load fails or when what was loaded is not a MerlaKit.
std::unique_ptr<MerlaKit> loadMerla(const QByteArray& bytes)
{
    MerlaKit loader;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QDataStream in(&buffer);
    // Has to run before the first read, because stream settings only affect what is read after
    // them.
    Storable::prepareStream(in);
    Storable* created = nullptr;
    // Attached before the load, so that a signal emitted while loading is counted.
    QSignalSpy loaded(&loader, &Kit::loadedKitFromDisk);
    if (!loader.tryLoadFromStream(in, false, &created)) {
        // A failed load must leave the pointer null and emit nothing. A breach is reported as a
        // warning, and the function still returns null.
        if (created != nullptr || loaded.count() != 0)
            qWarning("a failed load handed out a kit");
        return nullptr;
    }
    return std::unique_ptr<MerlaKit>(qobject_cast<MerlaKit*>(created));
}

// Sets attributes given as {attribute number (text): value}.
void setAttributes(MerlaKit& kit, const QVariantMap& attributes)
{
    // The map is ordered by its text keys, so "14" is set before "9"; the expected results must
    // not depend on the order of setting. A key that is not a number would become 0 and overwrite
    // the state.
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
        kit.setKitAttribute(it.key().toInt(), it.value());
}

} // namespace

class MerlaKitTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and every data row, so no row sees the kits of
    // another.
    void init() { freshSession(); }

    void numbersOfAttributesAndStates()
    {
        // The position of a name in the list is the number it must have. The data rows below use
        // these numbers as text keys, so renumbering the enum would quietly change what they
        // store.
        const QMetaEnum attributes = QMetaEnum::fromType<MerlaKit::MerlaKitAttribute>();
        const QStringList names{"ATTR_KIT_STATE",
                                "ATTR_KIT_NAME",
                                "ATTR_HIP_SERIAL",
                                "ATTR_BACKPACK_SERIAL",
                                "ATTR_HR_ADDRESS",
                                "ATTR_HR_NAME",
                                "ATTR_HR_TYPE",
                                "ATTR_RESTING_HR_SYSTEM",
                                "ATTR_RESTING_HR_USER",
                                "ATTR_AGE",
                                "ATTR_GENDER",
                                "ATTR_WEIGHT",
                                "ATTR_HEIGHT",
                                "ATTR_REE",
                                "ATTR_MAX_HEART_RATE_SYSTEM",
                                "ATTR_MAX_HEART_RATE_USER"};
        // Counting first makes a newly added key fail here even when the listed ones keep their
        // numbers. A removed or renamed key fails in the loop, as keyToValue gives -1 for it.
        QCOMPARE(attributes.keyCount(), names.size());
        for (int i = 0; i < names.size(); ++i)
            QCOMPARE(attributes.keyToValue(qPrintable(names.at(i))), i);
        const QMetaEnum states = QMetaEnum::fromType<MerlaKit::KitState>();
        // The numbers do not follow the course of a kit: uploading is 6 although it comes before
        // uploaded, which is 4. Comparing states by number is therefore wrong; stateOrder covers
        // the real order.
        const QStringList stateNames{"STATE_CONFIGURED", "STATE_INITIALIZED", "STATE_RUNNING",   "STATE_STOPPED",
                                     "STATE_UPLOADED",   "STATE_PROCESSED",   "STATE_UPLOADING", "STATE_PROCESSING"};
        QCOMPARE(states.keyCount(), stateNames.size());
        for (int i = 0; i < stateNames.size(); ++i)
            QCOMPARE(states.keyToValue(qPrintable(stateNames.at(i))), i);
        QCOMPARE(int(MerlaKit::VALUE_DEFAULT), 2);
        QCOMPARE(int(MerlaKit::TAG_SPORTS_END), 1);
    }

    // The columns are variants so that a row can tell an attribute that was never set (an invalid
    // variant) from one that holds an empty text.
    void serials_data()
    {
        QTest::addColumn<QVariant>("hip");
        QTest::addColumn<QVariant>("backpack");
        QTest::addColumn<QList<quint64>>("serials");
        // clang-format off
        QTest::newRow("both, hip first") << QVariant("1a2b") << QVariant("ff") << QList<quint64>{0x1a2b, 0xff};
        // With no hip serial the backpack moves to the front, so a position in the list does not
        // tell which device it is.
        QTest::newRow("only a backpack") << QVariant("") << QVariant("c0de") << QList<quint64>{0xc0de};
        QTest::newRow("neither") << QVariant() << QVariant() << QList<quint64>{};
        QTest::newRow("non-hex text is 0 and left out") << QVariant("xyz") << QVariant("12") << QList<quint64>{0x12};
        QTest::newRow("serial 0 left out") << QVariant("0") << QVariant("0") << QList<quint64>{};
        // clang-format on
    }
    void serials()
    {
        QFETCH(QVariant, hip);
        QFETCH(QVariant, backpack);
        QFETCH(QList<quint64>, serials);
        MerlaKit kit(0x1);
        if (hip.isValid())
            kit.setKitAttribute(MerlaKit::ATTR_HIP_SERIAL, hip);
        if (backpack.isValid())
            kit.setKitAttribute(MerlaKit::ATTR_BACKPACK_SERIAL, backpack);
        // The list drops serials that are 0, while the two single getters below still return that
        // 0.
        QCOMPARE(kit.getKitDeviceSerials(), serials);
        QCOMPARE(kit.getHipSerial(), Helper::quint64FromHexString(hip.toString()));
        QCOMPARE(kit.getBpSerial(), Helper::quint64FromHexString(backpack.toString()));
    }

    void nameAndRestingEnergy()
    {
        MerlaKit kit(0xab);
        QCOMPARE(kit.getREE(), 0.0);
        QCOMPARE(kit.getName(), QString());
        kit.setKitAttribute(MerlaKit::ATTR_REE, 4.75);
        kit.setKitAttribute(MerlaKit::ATTR_KIT_NAME, "Anna");
        QCOMPARE(kit.getREE(), 4.75);
        QCOMPARE(kit.getName(), QString("Anna"));
        // Text that is no number replaces the stored 4.75 and reads as 0.0; the former value is
        // not kept.
        kit.setKitAttribute(MerlaKit::ATTR_REE, "n/a");
        QCOMPARE(kit.getREE(), 0.0);
    }

    // Keys: 7 and 8 are the system and user resting rate, 9 age, 11 weight, 12 height, 14 and 15
    // the system and user maximum. Sources: 0 is a user value, 1 a system value, 2 a default. A
    // user value goes before a system value, and that before the default.
    void personValues_data()
    {
        QTest::addColumn<QVariantMap>("attributes"); // attribute number -> stored value
        QTest::addColumn<QString>("value");          // resting, max, age, weight, height
        QTest::addColumn<int>("source");
        QTest::addColumn<int>("number");
        // clang-format off
        QTest::newRow("resting: user 0, system 61") << QVariantMap{{"8", "0"}, {"7", 61}} << "resting" << 1 << 61;
        QTest::newRow("resting: user 0, no system") << QVariantMap{{"8", "0"}} << "resting" << 2 << 57;
        QTest::newRow("resting: cleared user, system 61") << QVariantMap{{"8", ""}, {"7", 61}} << "resting" << 1 << 61;
        QTest::newRow("resting: user 64 wins") << QVariantMap{{"8", "64"}, {"7", 61}} << "resting" << 0 << 64;
        // 60.6 becomes 61, so the value is rounded and not cut to 60.
        QTest::newRow("resting: system float rounds") << QVariantMap{{"7", 60.6}} << "resting" << 1 << 61;
        QTest::newRow("resting: user text abc") << QVariantMap{{"8", "abc"}} << "resting" << 2 << 57;
        // For the age a stored 0 is a real value, unlike the resting rate and the weight, where 0
        // counts as nothing entered.
        QTest::newRow("age 0 is taken") << QVariantMap{{"9", "0"}} << "age" << 0 << 0;
        // The default maximum is 220 minus the age, here 220 - 0.
        QTest::newRow("age 0: default maximum 220") << QVariantMap{{"9", "0"}} << "max" << 2 << 220;
        QTest::newRow("age abc: default 20") << QVariantMap{{"9", "abc"}} << "age" << 2 << 20;
        // An unreadable age falls back to 20 and the maximum follows from that: 220 - 20 = 200.
        QTest::newRow("age abc: default maximum 200") << QVariantMap{{"9", "abc"}} << "max" << 2 << 200;
        QTest::newRow("negative age is taken") << QVariantMap{{"9", "-4"}} << "age" << 0 << -4;
        // A system maximum counts only when it is above 220 minus the age. Here 190 equals 220 -
        // 30, so the number is the same but the source stays 2; the next row, at 191, is the first
        // that switches to source 1.
        QTest::newRow("age 30, system 190 not above the formula") << QVariantMap{{"9", "30"}, {"14", 190}} << "max" << 2 << 190;
        QTest::newRow("age 30, system 191") << QVariantMap{{"9", "30"}, {"14", 191}} << "max" << 1 << 191;
        // The user maximum has no such lower bound: 150 is taken although the formula gives 190.
        QTest::newRow("user maximum 150 wins") << QVariantMap{{"9", "30"}, {"14", 191}, {"15", "150"}} << "max" << 0 << 150;
        QTest::newRow("weight 0") << QVariantMap{{"11", "0"}} << "weight" << 2 << 75;
        QTest::newRow("weight -5") << QVariantMap{{"11", "-5"}} << "weight" << 2 << 75;
        QTest::newRow("weight 80") << QVariantMap{{"11", "80"}} << "weight" << 0 << 80;
        QTest::newRow("height abc") << QVariantMap{{"12", "abc"}} << "height" << 2 << 170;
        QTest::newRow("height 181") << QVariantMap{{"12", "181"}} << "height" << 0 << 181;
        QTest::newRow("nothing stored: maximum 200") << QVariantMap{} << "max" << 2 << 200;
        // clang-format on
    }
    void personValues()
    {
        QFETCH(QVariantMap, attributes);
        QFETCH(QString, value);
        QFETCH(int, source);
        QFETCH(int, number);
        MerlaKit kit(0x2);
        setAttributes(kit, attributes);
        QJsonObject result;
        if (value == "resting")
            result = kit.getRestingHR();
        else if (value == "max")
            result = kit.getMaxHR();
        else if (value == "age")
            result = kit.getAge();
        else if (value == "weight")
            result = kit.getWeight();
        else
            result = kit.getHeight();
        // QJsonObject returns its keys sorted, so this holds whatever the order of insertion. It
        // also has to come before the next checks, since toInt gives 0 for a missing entry and 0
        // is a valid source.
        QCOMPARE(result.keys(), (QStringList{"source", "value"}));
        QCOMPARE(result.value("source").toInt(), source);
        QCOMPARE(result.value("value").toInt(), number);
    }

    // Without the mend an age above 220 gave a negative default maximum,
    // which reached processing and the exports.
    void ageAbove220GivesDefaultMaximum0NotNegative_data()
    {
        QTest::addColumn<QVariantMap>("attributes");
        QTest::addColumn<int>("source");
        QTest::addColumn<int>("number");
        // 220 - 230 = -10 is raised to 0 and still counts as the default.
        QTest::newRow("age 230") << QVariantMap{{"9", "230"}} << 2 << 0;
        // The system value is compared with the raised default: 150 is above 0, so it wins with
        // source 1.
        QTest::newRow("age 230, system 150") << QVariantMap{{"9", "230"}, {"14", 150}} << 1 << 150;
        // Both sides are 0, and a system value has to be above the default to be taken.
        QTest::newRow("age 220, system 0") << QVariantMap{{"9", "220"}, {"14", 0}} << 2 << 0;
        // 220 + 2147483648 does not fit an int, so the result stops at the largest int,
        // 2147483647.
        QTest::newRow("huge negative age") << QVariantMap{{"9", "-2147483648"}} << 2 << 2147483647;
    }
    void ageAbove220GivesDefaultMaximum0NotNegative()
    {
        QFETCH(QVariantMap, attributes);
        QFETCH(int, source);
        QFETCH(int, number);
        MerlaKit kit(0x3);
        setAttributes(kit, attributes);
        QCOMPARE(kit.getMaxHR().value("source").toInt(), source);
        QCOMPARE(kit.getMaxHR().value("value").toInt(), number);
    }

    // Each row asks whether a state has got at least as far as the minimum. Several rows would
    // come out the other way if the enum numbers were compared, such as uploading (6) against
    // uploaded (4).
    void stateOrder_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("minimum");
        QTest::addColumn<bool>("reached");
        // clang-format off
        QTest::newRow("uploading is not yet uploaded") << int(MerlaKit::STATE_UPLOADING) << int(MerlaKit::STATE_UPLOADED) << false;
        QTest::newRow("processing is uploaded") << int(MerlaKit::STATE_PROCESSING) << int(MerlaKit::STATE_UPLOADED) << true;
        QTest::newRow("processed is processing") << int(MerlaKit::STATE_PROCESSED) << int(MerlaKit::STATE_PROCESSING) << true;
        QTest::newRow("processing is not processed") << int(MerlaKit::STATE_PROCESSING) << int(MerlaKit::STATE_PROCESSED) << false;
        QTest::newRow("stopped is not uploading") << int(MerlaKit::STATE_STOPPED) << int(MerlaKit::STATE_UPLOADING) << false;
        // 9 lies outside the states 0 to 7 and ranks below all of them: as a state it does not
        // even reach configured, and as a minimum it is met by configured.
        QTest::newRow("9 against configured") << 9 << int(MerlaKit::STATE_CONFIGURED) << false;
        QTest::newRow("configured against 9") << int(MerlaKit::STATE_CONFIGURED) << 9 << true;
        // clang-format on
    }
    void stateOrder()
    {
        QFETCH(int, state);
        QFETCH(int, minimum);
        QFETCH(bool, reached);
        MerlaKit kit(0x4);
        QCOMPARE(kit.isMinimumKitState(state, minimum), reached);
    }

    void cloneKeepsIdAndAttributesOnly()
    {
        MerlaKit kit(0xfeed);
        setAttributes(kit, {{"0", 5}, {"1", "Bea"}, {"2", "11"}, {"9", "33"}});
        // This and the next three lines set what lies outside the attribute map, so that its
        // absence in the copy proves something.
        kit.setIsProcessed(ProcessorController::KMerlaProcessor);
        kit.setSelected(true);
        kit.setIsInMeasurement(true);
        kit.setStoragePath("/nowhere");
        // The caller owns the clone.
        std::unique_ptr<MerlaKit> copy(kit.clone());
        QVERIFY(copy);
        QCOMPARE(copy->getID(), quint64(0xfeed));
        QCOMPARE(copy->getAttributeMap(), kit.getAttributeMap());
        QVERIFY(copy->getProcessedVersions().isEmpty());
        QVERIFY(!copy->isSelected());
        QVERIFY(!copy->getIsInMeasurement());
        QCOMPARE(copy->fileEnding(), QString("nxk"));
        // Independent of the source from now on.
        copy->setKitAttribute(MerlaKit::ATTR_KIT_NAME, "Other");
        QCOMPARE(kit.getName(), QString("Bea"));
    }

    void recordIsTheKitRecordInNxk()
    {
        MerlaKit kit(0xa1);
        setAttributes(kit, {{"0", 3}, {"1", "Cleo"}, {"4", "123456789ABC"}, {"13", 5.5}});
        kit.setIsProcessed(ProcessorController::KMerlaProcessor);
        QVERIFY(kit.saveToDiskImmediate());
        // The file name is the id in lower-case hexadecimal without a prefix, followed by the file
        // ending.
        const QFileInfo file(kit.getAbsoluteFileName());
        QCOMPARE(file.fileName(), QString("a1.nxk"));
        // Canonical paths are compared, so a symbolic link or a doubled separator in the session
        // path makes no difference.
        QCOMPARE(QFileInfo(file.absolutePath()).canonicalFilePath(),
                 QFileInfo(sessionPath() + "Kits").canonicalFilePath());

        // The expected record is built apart from the kit's own writer and compared byte for byte,
        // so a change of field order or encoding fails here. The modification time is taken from
        // the kit, as the test cannot know it beforehand.
        KitRecordFields fields;
        fields.id = 0xa1;
        fields.attributes = kit.getAttributeMap();
        fields.processed = kit.getProcessedVersions();
        fields.modified = kit.getLastModification();
        QCOMPARE(readFile(file.filePath()), kitRecordBytes(fields));

        std::unique_ptr<MerlaKit> back = loadMerla(readFile(file.filePath()));
        QVERIFY(back);
        QCOMPARE(back->getID(), quint64(0xa1));
        QCOMPARE(back->getId(), quint64(0xa1));
        QCOMPARE(back->getName(), QString("Cleo"));
        QCOMPARE(back->getREE(), 5.5);
        QCOMPARE(back->getProcessedVersion(ProcessorController::KMerlaProcessor), 1.01);
    }

    void damagedRecordsYieldNoKit_data()
    {
        // The numbers are only labels for the switch in the test below, not byte counts. A new row
        // needs a case of its own; without one the record stays whole, loads, and fails the test.
        QTest::addColumn<int>("cut"); // bytes cut from the end of a full record; -1: garbage count
        QTest::newRow("cut in the version") << -2;
        QTest::newRow("cut after the id") << -3;
        QTest::newRow("cut in the attribute map") << -4;
        QTest::newRow("cut after the attribute map") << -5;
        QTest::newRow("cut in the time") << -6;
        QTest::newRow("huge attribute count") << -7;
    }
    void damagedRecordsYieldNoKit()
    {
        QFETCH(int, cut);
        KitRecordFields fields;
        fields.id = 0xb2;
        fields.attributes = {{"KitsMap", QVariantMap{{"1", "Dora"}, {"0", 2}}}};
        fields.processed = {{1536, 1.0}};
        fields.modified = QDateTime(QDate(2019, 3, 1), QTime(10, 0));
        // Receives the offsets at which the parts of the record end, so the cuts below need no
        // fixed positions beyond the first one.
        QList<int> ends;
        QByteArray bytes = kitRecordBytes(fields, &ends);
        // The undamaged record has to load first; otherwise a null result below could have another
        // cause than the damage.
        QVERIFY(loadMerla(bytes));
        switch (cut) {
        case -2:
            bytes.truncate(5);
            break;
        case -3:
            bytes.truncate(ends.at(1));
            break;
        case -4:
            // In QDataStream's map format 9 bytes hold the entry count (4), the length of the
            // first key (4) and one byte of its text, so the cut falls inside the key.
            bytes.truncate(ends.at(1) + 9);
            break;
        case -5:
            // Everything before this cut is complete, so the loader has to notice that the
            // following fields are absent.
            bytes.truncate(ends.at(2));
            break;
        case -6:
            bytes.truncate(ends.at(4) - 3);
            break;
        case -7:
            // Overwrites the first byte of the count. In big-endian order a count of 1 becomes
            // 0x7f000001, over two billion entries, while the data behind it still holds one.
            bytes[ends.at(1)] = char(0x7f);
            break; // the map's entry count
        }
        QVERIFY(!loadMerla(bytes));
    }
};

QUELTO_TEST_CLASS(MerlaKitTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MerlaKit.moc"
