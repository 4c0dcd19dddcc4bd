/*
 * Presents the kits of the base model as rows whose values come partly from the kit's attributes
 * and partly from the device model, looked up by the kit's two serials. A kit's state attribute
 * moves from configured to running to stopped as its devices report, is set to uploaded from
 * outside, and falls back to stopped when uploaded data is gone. Rows are sorted by name, so
 * creating or renaming a kit ends in reorder(), which resets the model. The split report is built
 * separately, from a track of the measurement.
 */
#include "Datalayer/KolmKitModel.h"

#include "Datalayer/KolmKit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <algorithm>

namespace {
// A state attribute that is missing or not a number counts as 0, which is STATE_CONFIGURED.
int kitState(Kit* kit)
{
    bool ok = false;
    const int state = kit->getKitAttribute(KolmKit::ATTR_KIT_STATE).toInt(&ok);
    return ok ? state : 0;
}

// Components of a split sample in the report: GCT both, left, right, steps, rate.
constexpr int kReportComponents = 5;
} // namespace

// Returns false both ways round when either object is not a KolmKit, which makes such an object
// equal to every other one. That is no valid order for a mixed list, so reorder() sorts only the
// part that holds nothing but KolmKits.
bool orderKolmKitsOperatorCaseInsensitive(Storable* a, Storable* b)
{
    auto* left = qobject_cast<KolmKit*>(a);
    auto* right = qobject_cast<KolmKit*>(b);
    if (left == nullptr || right == nullptr)
        return false;
    return left->getName().toLower() < right->getName().toLower();
}

KolmKitModel::KolmKitModel(DevicesModel* devModel, MeasurementController* measurementController,
                           bool isKitsInMeasurement, QObject* parent)
    : KitModel(devModel, measurementController, isKitsInMeasurement, parent)
{
}

// The clone function returns null for a kit of another class, so its caller has to check the
// result. A model made here has no parent, so no QObject parent deletes it.
KitEditions::KitClass KolmKitModel::editionKitClass()
{
    KitEditions::KitClass kitClass;
    kitClass.create = []() -> Kit* { return new KolmKit(0); };
    kitClass.clone = [](Kit* kit) -> Kit* {
        auto* own = qobject_cast<KolmKit*>(kit);
        return own ? own->clone() : nullptr;
    };
    kitClass.createModel = [](DevicesModel* devModel, MeasurementController* controller,
                              bool inMeasurement) -> KitModel* {
        return new KolmKitModel(devModel, controller, inMeasurement, nullptr);
    };
    return kitClass;
}

QVariant KolmKitModel::data(const QModelIndex& index, int role) const
{
    // An invalid index and a row holding another class of kit both give an empty value.
    auto* kit = index.isValid() ? qobject_cast<KolmKit*>(getKitByIndex(index.row())) : nullptr;
    if (kit == nullptr)
        return QVariant();
    switch (role) {
    case KitIDRole:
        // Hexadecimal without a prefix, for example "ff" for 255: the form in which
        // addKitToMeasurement() expects the id back.
        return QString::number(kit->getID(), 16);
    case KitNameRole:
        return kit->getName();
    case KitStateRole:
        return kit->getKitAttribute(KolmKit::ATTR_KIT_STATE).toString();
    case KitLeftDeviceRole:
        return kit->getKitAttribute(KolmKit::ATTR_LEFT_SERIAL).toString();
    case KitRightDeviceRole:
        return kit->getKitAttribute(KolmKit::ATTR_RIGHT_SERIAL).toString();
    case KitLeftOnlineRole:
        // The device model is asked anew on each call. toBool() turns an empty answer, such as an
        // invalid variant, into false, so the flag is always a boolean.
        return getDeviceData(kit->getLeftSerial(), DevicesModel::OnlineRole).toBool();
    case KitRightOnlineRole:
        return getDeviceData(kit->getRightSerial(), DevicesModel::OnlineRole).toBool();
    case KitLeftBatteryRole:
        return getDeviceData(kit->getLeftSerial(), DevicesModel::BatteryVoltageRole);
    case KitRightBatteryRole:
        return getDeviceData(kit->getRightSerial(), DevicesModel::BatteryVoltageRole);
    case KitLeftMemoryRole:
        return getDeviceData(kit->getLeftSerial(), DevicesModel::MemoryLevelRole);
    case KitRightMemoryRole:
        return getDeviceData(kit->getRightSerial(), DevicesModel::MemoryLevelRole);
    case KitSelectedRole:
        return kit->isSelected();
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> KolmKitModel::roleNames() const
{
    // Screens bind to these texts, and some differ from the enumerators, such as "KitCurrentState"
    // for KitStateRole. Renaming one breaks the bindings that use it.
    return {{KitIDRole, "KitID"},
            {KitNameRole, "KitName"},
            {KitStateRole, "KitCurrentState"},
            {KitLeftDeviceRole, "KitLeftSerial"},
            {KitRightDeviceRole, "KitRightSerial"},
            {KitLeftOnlineRole, "KitLeftOnline"},
            {KitRightOnlineRole, "KitRightOnline"},
            {KitLeftBatteryRole, "KitLeftBattery"},
            {KitRightBatteryRole, "KitRightBattery"},
            {KitLeftMemoryRole, "KitLeftMemory"},
            {KitRightMemoryRole, "KitRightMemory"},
            {KitSelectedRole, "KitSelected"}};
}

// Only a new name changes the sort key, so only that case reorders. Afterwards the same row number
// may stand for another kit.
void KolmKitModel::setData(int row, const QVariant& value, int roleName)
{
    Kit* kit = getKitByIndex(row);
    if (kit == nullptr)
        return;
    qDebug().noquote().nospace() << "Set value in Kitsmodel. Role: " << roleName << " value: " << value
                                 << " index: " << row << " Kit: " << QString::number(kit->getID(), 16);
    switch (roleName) {
    case KitLeftDeviceRole:
        kit->setKitAttribute(KolmKit::ATTR_LEFT_SERIAL, value);
        break;
    case KitRightDeviceRole:
        kit->setKitAttribute(KolmKit::ATTR_RIGHT_SERIAL, value);
        break;
    case KitNameRole:
        kit->setKitAttribute(KolmKit::ATTR_KIT_NAME, value);
        reorder();
        break;
    default:
        break; // the selection among them: the screens select through the base
    }
}

// Moves a kit on by at most one step per call: configured to running, or running to stopped. A kit
// in another state is left alone, so an uploaded one is not changed by what its devices do next.
void KolmKitModel::updateKitState(Kit* kit) const
{
    if (kit == nullptr)
        return;
    const int state = kitState(kit);
    if (state == KolmKit::STATE_CONFIGURED) {
        // One of the two device states has to be reported as KIT_FULLY by itself; with a lesser
        // answer to both questions the kit stays configured.
        if (isKitInDeviceState(kit, QueltoteDevice::STATE_RUNNING) == KIT_FULLY
            || isKitInDeviceState(kit, QueltoteDevice::STATE_WAIT_RECORD) == KIT_FULLY)
            setNewKitState(kit, KolmKit::ATTR_KIT_STATE, KolmKit::STATE_RUNNING);
    } else if (state == KolmKit::STATE_RUNNING) {
        // A low battery does not stop a run.
        if (isKitInDeviceState(kit, QueltoteDevice::STATE_IDLE) == KIT_FULLY)
            setNewKitState(kit, KolmKit::ATTR_KIT_STATE, KolmKit::STATE_STOPPED);
    }
}

// The former state is not checked, so this also lifts a kit that was never seen running or
// stopped.
void KolmKitModel::setKitUploaded(Kit* kit) const
{
    setNewKitState(kit, KolmKit::ATTR_KIT_STATE, KolmKit::STATE_UPLOADED);
}

// The attributes and the state are set before addKit(), so the kit is complete when the model
// first shows it. The reordering comes last because the name decides the row.
quint64 KolmKitModel::createKit(QString kitName, QString sensorLeft, QString sensorRight)
{
    auto* kit = new KolmKit(Helper::generateId64Bit());
    kit->setKitAttribute(KolmKit::ATTR_KIT_NAME, kitName);
    kit->setKitAttribute(KolmKit::ATTR_LEFT_SERIAL, sensorLeft);
    kit->setKitAttribute(KolmKit::ATTR_RIGHT_SERIAL, sensorRight);
    setNewKitState(kit, KolmKit::ATTR_KIT_STATE, KolmKit::STATE_CONFIGURED);
    addKit(kit);
    reorder();
    return kit->getID();
}

QString KolmKitModel::createKitQML(QString kitName, QString sensorLeft, QString sensorRight)
{
    return QString::number(createKit(kitName, sensorLeft, sensorRight), 16);
}

// Returns the id of the copy, not of the kit passed in, and an empty text when the kit is unknown,
// there is no measurement or the copying fails. The kit's own state is reset even when the
// measurement is null.
QString KolmKitModel::addKitToMeasurement(Measurement* measurement, QString kitID)
{
    auto* kit = qobject_cast<KolmKit*>(getKitByID(Helper::quint64FromHexString(kitID)));
    if (kit == nullptr)
        return QString();
    qDebug().noquote() << "adding kit " + kit->getName() + " to measurement";
    // The kit and the copy taken next start configured; no state change is announced.
    kit->setKitAttribute(KolmKit::ATTR_KIT_STATE, QVariant(int(KolmKit::STATE_CONFIGURED)));
    if (measurement == nullptr)
        return QString();
    Kit* copy = measurement->copyKitToMeasurement(kit);
    return copy ? QString::number(copy->getID(), 16) : QString();
}

// The track is looked up with the kit's id in the place of a device serial, since the averages
// belong to the kit as a whole. An id of 0, a null measurement or a missing track gives an empty
// object.
QJsonObject KolmKitModel::getSplitBasedModels(Measurement* measurement, QString kitIDString)
{
    const quint64 kitId = Helper::quint64FromHexString(kitIDString);
    if (kitId == 0 || measurement == nullptr)
        return QJsonObject();
    Track* track = measurement->getDeviceTrack(kitId, Track::DSP_SPLIT_BASED_AVERAGES);
    if (track == nullptr)
        return QJsonObject();

    const QList<quint32> sampleNumbers = track->getSampleNumbers();
    const int n = sampleNumbers.size();
    const QString separator = QStringLiteral(" - ");
    const QString start = tr("Start");
    const QString finish = tr("Finish");
    const QString split = tr("Split ");
    QStringList labels;
    labels << start + separator + finish;
    // Sample 0 is the whole run and the others are its sections, so n samples need n labels. With
    // n = 5 the loop runs for k = 2 and 3, giving "Start - Finish", "Start - Split 1", "Split 1 -
    // Split 2", "Split 2 - Split 3" and "Split 3 - Finish". With n = 3 the loop is skipped.
    if (n >= 3) {
        labels << start + separator + split + QString::number(1);
        for (int k = 2; k <= n - 2; ++k)
            labels << split + QString::number(k - 1) + separator + split + QString::number(k);
        labels << split + QString::number(n - 2) + separator + finish;
    }
    // A run without split marks shows its whole-run entry only.
    const int entries = n == 2 ? 1 : n;
    // A track without components still adds one empty object per entry, so both tables keep the
    // same length.
    const bool hasComponents = track->getVectorLength() > 0;

    QJsonArray gct;
    QJsonArray steps;
    for (int k = 0; k < entries; ++k) {
        bool exact = false;
        bool inexact = false;
        QList<double> sample = track->getVectorSample(sampleNumbers.at(k), &exact, &inexact, 0, QList<double>());
        QJsonObject gctEntry;
        QJsonObject stepsEntry;
        if (hasComponents) {
            // A damaged or foreign sample may be shorter: missing components count as 0.
            while (sample.size() < kReportComponents)
                sample << 0.0;
            gctEntry.insert(QStringLiteral("LabelText"), labels.value(k));
            gctEntry.insert(QStringLiteral("Both"), sample.at(0));
            gctEntry.insert(QStringLiteral("Left"), sample.at(1));
            gctEntry.insert(QStringLiteral("Right"), sample.at(2));
            stepsEntry.insert(QStringLiteral("LabelText"), labels.value(k));
            stepsEntry.insert(QStringLiteral("Steps"), sample.at(3));
            stepsEntry.insert(QStringLiteral("Rate"), sample.at(4));
        }
        gct.append(gctEntry);
        steps.append(stepsEntry);
    }
    QJsonObject result;
    // Each table goes out as JSON text inside the object, not as a nested array, so the receiver
    // has to parse it again.
    result.insert(QStringLiteral("gct"), QString::fromUtf8(QJsonDocument(gct).toJson(QJsonDocument::Indented)));
    result.insert(QStringLiteral("steps"), QString::fromUtf8(QJsonDocument(steps).toJson(QJsonDocument::Indented)));
    return result;
}

// The measurement first drops the upload marks of devices whose track list file is gone; without
// that step the check below would still find them uploaded.
void KolmKitModel::checkIfStateRevert(Measurement* measurement)
{
    if (measurement == nullptr)
        return;
    measurement->checkForDeletedMeasurements();
    for (Kit* kit : kits()) {
        auto* kolm = qobject_cast<KolmKit*>(kit);
        if (kolm == nullptr || !kolm->isMinimumKitState(kitState(kolm), KolmKit::STATE_UPLOADED))
            continue;
        const quint64 left = kolm->getLeftSerial();
        const quint64 right = kolm->getRightSerial();
        // One sensor without its upload is enough to take the kit back. A serial of 0 stands for
        // no sensor and cannot cause it.
        if ((left != 0 && !measurement->isDeviceUploaded(left))
            || (right != 0 && !measurement->isDeviceUploaded(right)))
            setNewKitState(kolm, KolmKit::ATTR_KIT_STATE, KolmKit::STATE_STOPPED);
    }
}

// The inner block releases listMutex before endResetModel(), whose signal makes attached views run
// and read the rows again.
void KolmKitModel::reorder()
{
    const bool log = quData().isDebugEnabled();
    if (log)
        qCDebug(quData).noquote() << " Before ordering KOLM Kits Model";
    beginResetModel();
    {
        QMutexLocker locker(&listMutex);
        if (dataList != nullptr) {
            // Kits of another class move behind the KolmKits and keep their order there; the sort
            // then covers the front part alone. It is not a stable sort, so two athletes with
            // equal lower-cased names may change places.
            auto end = std::stable_partition(dataList->begin(), dataList->end(),
                                             [](Storable* item) { return qobject_cast<KolmKit*>(item) != nullptr; });
            std::sort(dataList->begin(), end, orderKolmKitsOperatorCaseInsensitive);
        }
    }
    endResetModel();
    if (log)
        qCDebug(quData).noquote() << " After ordering KOLM Kits Model";
}
