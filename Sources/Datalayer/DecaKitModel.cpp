/*
 * Presents player kits as rows for QML and carries edits made on the screens back into those kits.
 * Reads go through data(), which finds the kit by row and answers by role; ids cross to QML as
 * hexadecimal text and are parsed again on the way back. The devices model is the source of live
 * device state: update() copies that state into the kits' tags and the selected place's anchors,
 * which are separate device objects, and then has the views read again. Kits enter a measurement
 * as copies, and setPlayerLocation() later brings positions stored there back into its kits for
 * display.
 */
#include "Datalayer/DecaKitModel.h"

#include "Controller/MeasurementController.h"
#include "Datalayer/DecaKit.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/DecaPlacesModel.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QDebug>
#include <QMutexLocker>
#include <QQmlEngine>
#include <algorithm>

namespace {
// Lower-case digits without prefix or leading zeros, so 255 becomes "ff".
// Helper::quint64FromHexString() is used for the way back, so both ends have to stay hexadecimal.
QString hex(quint64 value)
{
    return QString::number(value, 16);
}
} // namespace

KitEditions::KitClass DecaKitModel::editionKitClass()
{
    // The row holds plain callbacks, which lets code that knows only Kit and KitModel create this
    // edition's classes. The clone callback gives nullptr when the kit is not a DecaKit, so its
    // caller has to expect that.
    KitEditions::KitClass row;
    row.create = []() -> Kit* { return new DecaKit(0); };
    row.clone = [](Kit* kit) -> Kit* {
        auto* player = qobject_cast<DecaKit*>(kit);
        return player ? player->clone() : nullptr;
    };
    row.createModel = [](DevicesModel* devModel, MeasurementController* controller,
                         bool isKitsInMeasurement) -> KitModel* {
        return new DecaKitModel(devModel, controller, isKitsInMeasurement, nullptr);
    };
    return row;
}

DecaKitModel::DecaKitModel(DevicesModel* devModel, MeasurementController* measurementController,
                           bool isKitsInMeasurement, QObject* parent)
    : KitModel(devModel, measurementController, isKitsInMeasurement, parent)
{
    // The places model gets no parent, which is why the destructor deletes it. It is built for
    // both kinds of kit model, so the methods here use it without a null check.
    placesModel = new DecaPlacesModel(devModel, measurementController, isKitsInMeasurement, nullptr);
    // Only the model over all kits scans for stored places; the model of a measurement starts with
    // none from here.
    if (isKitsInMeasurement)
        qDebug().noquote() << " this is a kit in measurement";
    else
        placesModel->scanAndAddPlaces(QString());
}

DecaKitModel::~DecaKitModel()
{
    delete placesModel;
}

DecaKit* DecaKitModel::kitAt(int row) const
{
    // The list is fetched once, so the bounds check and the access below work on the same list
    // even if the model's own list changes in between. A row out of range and a kit of another
    // class both give nullptr.
    const QList<Kit*> list = kits();
    if (row < 0 || row >= list.size())
        return nullptr;
    return qobject_cast<DecaKit*>(list.at(row));
}

// Every number is followed by a comma, the last one too: tags 5 and 9 give "5,9,", and a kit
// without tags gives an empty text. The numbers are decimal, unlike the hexadecimal ids of the
// other texts.
QString DecaKitModel::tagsText(DecaKit* kit) const
{
    QString text;
    for (QueltoteDevice* tag : kit->getTags())
        text += QString::number(tag->getDecaEUI()) + ",";
    return text;
}

QVariant DecaKitModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    DecaKit* kit = kitAt(index.row());
    if (kit == nullptr)
        return QVariant();
    switch (role) {
    case KitIDRole:
        return hex(kit->getID());
    case KitShinLeftSerial:
        return kit->getKitAttribute(DecaKit::ATTR_SHIN_LEFT_SERIAL);
    case KitShinRightSerial:
        return kit->getKitAttribute(DecaKit::ATTR_SHIN_RIGHT_SERIAL);
    // The online state of a shin sensor is not kept in the kit. The serial attribute is parsed as
    // hexadecimal and looked up among the devices, so the answer follows the registry even when
    // the kit has no tag copy for that serial.
    case KitShinLeftOnline:
        return getDeviceData(Helper::quint64FromHexString(kit->getKitAttributeQML(DecaKit::ATTR_SHIN_LEFT_SERIAL)),
                             DevicesModel::OnlineRole)
            .toBool();
    case KitShinRightOnline:
        return getDeviceData(Helper::quint64FromHexString(kit->getKitAttributeQML(DecaKit::ATTR_SHIN_RIGHT_SERIAL)),
                             DevicesModel::OnlineRole)
            .toBool();
    case KitNameRole:
        return kit->getKitAttribute(DecaKit::ATTR_KIT_NAME);
    case KitTeamRole:
        return kit->getKitAttribute(DecaKit::ATTR_TEAM);
    case KitSelectedRole:
        return kit->isSelected();
    case KitLocation:
        return kit->getPlayerLocation();
    case KitBallPossession:
        return int(kit->getBallPossession());
    case KitOnline:
        return kit->isOnline();
    case KitPlayerNumber:
        return kit->getKitAttribute(DecaKit::ATTR_PLAYER_NUMBER);
    case KitTags:
        return tagsText(kit);
    case KitHeatmap:
        return kit->getHeatmap();
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> DecaKitModel::roleNames() const
{
    return {{KitIDRole, "KitID"},
            {KitShinLeftSerial, "KitShinLeftSerial"},
            {KitShinRightSerial, "KitShinRightSerial"},
            {KitShinLeftOnline, "KitShinLeftOnline"},
            {KitShinRightOnline, "KitShinRightOnline"},
            {KitNameRole, "KitName"},
            {KitTeamRole, "KitTeam"},
            {KitSelectedRole, "KitSelected"},
            {KitLocation, "Location"},
            {KitBallPossession, "BallPossession"},
            {KitOnline, "Online"},
            {KitPlayerNumber, "KitNumber"},
            {KitTags, "KitTags"},
            {KitHeatmap, "Heatmap"}};
}

// Takes a plain row instead of a model index and handles the four roles the screens can edit;
// other roles are ignored. No dataChanged is emitted here, except that a new name leads to a model
// reset through reorder().
void DecaKitModel::setData(int row, const QVariant& value, int role)
{
    DecaKit* kit = kitAt(row);
    if (kit == nullptr)
        return;
    qDebug().noquote().nospace() << "Set value in Deca Kitsmodel. Role: " << role << " value: " << value
                                 << " index: " << row << " Kit: " << kit;
    switch (role) {
    case KitShinLeftSerial:
        kit->setKitAttribute(DecaKit::ATTR_SHIN_LEFT_SERIAL, value);
        // The serial is stored as an attribute first, whether or not the device is known. The tag
        // then follows it: a known serial puts a copy of the device at the left shin, an unknown
        // or empty one takes the tag away from there.
        setupKitTag(kit, value.toString(), QueltoteDevice::HUMAN_POS_LEFT_SHIN);
        break;
    case KitShinRightSerial:
        kit->setKitAttribute(DecaKit::ATTR_SHIN_RIGHT_SERIAL, value);
        setupKitTag(kit, value.toString(), QueltoteDevice::HUMAN_POS_RIGHT_SHIN);
        break;
    case KitNameRole:
        kit->setKitAttribute(DecaKit::ATTR_KIT_NAME, value);
        // The order depends on the team, not on the name, but the model reset inside reorder()
        // also makes the views read the new name.
        reorder();
        break;
    case KitSelectedRole:
        kit->setSelected(value.toBool());
        break;
    default:
        break;
    }
}

void DecaKitModel::setKitUploaded(Kit* kit) const
{
    Q_UNUSED(kit)
}

DecaPlacesModel* DecaKitModel::getPlacesModel() const
{
    return placesModel;
}

QObject* DecaKitModel::getPlacesModelQML() const
{
    // The object has no parent and is deleted by this class's destructor. Stating C++ ownership
    // keeps the QML garbage collector from deleting it as well.
    QQmlEngine::setObjectOwnership(placesModel, QQmlEngine::CppOwnership);
    return placesModel;
}

quint64 DecaKitModel::createKit()
{
    const quint64 id = Helper::generateId64Bit();
    auto* kit = new DecaKit(id);
    kit->setKitAttribute(DecaKit::ATTR_SHIN_LEFT_SERIAL, QVariant(QString()));
    kit->setKitAttribute(DecaKit::ATTR_SHIN_RIGHT_SERIAL, QVariant(QString()));
    // Absent and empty read the same, so the settings above store nothing: the
    // new kit is written here, as a new kit is in the kit folder at once.
    kit->saveToDiskImmediate();
    // The kit joins the list at an end of addKit()'s choosing and reorder() then moves it to its
    // team, so callers get the id and not a row, which would not stay valid.
    addKit(kit);
    reorder();
    return id;
}

QString DecaKitModel::createKitQML()
{
    return hex(createKit());
}

quint64 DecaKitModel::createPlace(QString name)
{
    return placesModel->createPlace(name);
}

QString DecaKitModel::createPlaceQML(QString name)
{
    return hex(createPlace(name));
}

void DecaKitModel::deletePlaceQML(QString placeId)
{
    placesModel->deletePlace(Helper::quint64FromHexString(placeId));
}

// Makes the tag at one body position match a serial text. Without a devices model or a device of
// that serial the position is cleared, so this one method serves for assigning, replacing and
// removing.
void DecaKitModel::setupKitTag(DecaKit* kit, QString serial, quint8 bodyPosition)
{
    if (kit == nullptr)
        return;
    QueltoteDevice* device = devModel ? devModel->getDeviceBySerial(Helper::quint64FromHexString(serial)) : nullptr;
    if (device != nullptr)
        kit->addTag(device, bodyPosition);
    else
        kit->removeTag(bodyPosition);
}

// Copies the selected kits, and then the selected place, into a measurement given by its
// hexadecimal id. Without a controller or a matching measurement it returns early and the
// selection stays as it was.
void DecaKitModel::addSelectedKitsToMeasurement(QString measurementID)
{
    if (measurementController == nullptr)
        return;
    Measurement* measurement =
        measurementController->getMeasurementOnHostById(Helper::quint64FromHexString(measurementID));
    if (measurement == nullptr)
        return;
    for (Kit* kit : kits()) {
        if (!kit->isSelected())
            continue;
        // Clearing the selection and setting STATE_CONFIGURED come before the copy, so the kit is
        // handed over unselected and configured. Both changes are made to the kit of this list,
        // not just to its copy.
        kit->setSelected(false);
        qDebug().noquote() << "adding kit " + kit->getKitAttributeQML(DecaKit::ATTR_KIT_NAME) + " to measurement";
        kit->setKitAttribute(DecaKit::ATTR_KIT_STATE, QVariant(int(DecaKit::STATE_CONFIGURED)));
        measurement->copyKitToMeasurement(kit);
    }
    // Saved once after the loop, which avoids a write of the measurement per kit.
    measurement->saveToDisk();
    placesModel->copySelectedPlaceToMeasurement(measurement);
}

// Copies one kit whether it is selected or not, leaving its selection and state alone. The result
// is the id of the copy, which need not be the id passed in; an empty text means that the kit or
// measurement was not found or the copy failed.
QString DecaKitModel::addKitToMeasurement(QString kitId, QString measurementId)
{
    Kit* kit = getKitByID(Helper::quint64FromHexString(kitId));
    Measurement* measurement =
        measurementController
            ? measurementController->getMeasurementOnHostById(Helper::quint64FromHexString(measurementId))
            : nullptr;
    if (kit == nullptr || measurement == nullptr)
        return QString();
    Kit* copy = measurement->copyKitToMeasurement(kit);
    return copy ? hex(copy->getID()) : QString();
}

// Runs when a device changes in the registry. Only the row of indexStart is looked at; a range of
// several rows would update the copies of its first device alone.
void DecaKitModel::update(QModelIndex indexStart, QModelIndex indexEnd, QVector<int> roles)
{
    Q_UNUSED(indexEnd)
    Q_UNUSED(roles)
    if (devModel == nullptr || !indexStart.isValid())
        return;
    const QString serialText =
        devModel->data(devModel->index(indexStart.row(), 0), DevicesModel::DeviceSerialRole).toString();
    const quint64 serial = Helper::quint64FromHexString(serialText);
    QueltoteDevice* source = devModel->getDeviceBySerial(serial);

    if (source != nullptr) {
        // Anchors are matched by their display name against the serial text, while the kits' tags
        // below are matched by the numeric serial.
        if (DecaPlace* place = placesModel->getSelectedPlace()) {
            for (QueltoteDevice* anchor : place->getAnchors()) {
                if (anchor->displayName() == serialText)
                    updateDevice(source, anchor);
            }
        }
    }
    // Every row is reported as changed, not just the kits that wear the device: the shin online
    // roles read the registry directly, so a row can change although none of its tags did.
    const QList<Kit*> list = kits();
    for (int row = 0; row < list.size(); ++row) {
        auto* kit = qobject_cast<DecaKit*>(list.at(row));
        if (source != nullptr && kit != nullptr && kit->hasTag(serial))
            updateDevice(source, kit->getTag(serial));
        emit dataChanged(index(row, 0), index(row, 0));
    }
}

// Carries over the live state: connections, battery, link quality, ping time, device state and the
// UWB identifier. Serial, position and role are left alone, since those tie the copy to its kit or
// place.
void DecaKitModel::updateDevice(QueltoteDevice* source, QueltoteDevice* target)
{
    if (source == nullptr || target == nullptr)
        return;
    target->setOnline(source->getOnline());
    target->setUsbConnected(source->getUsbConnected());
    target->setBtConnected(source->getBtConnected());
    target->setBatVoltage(source->getBatVoltage());
    target->setWifiConnected(source->getWifiConnected());
    // Link quality and ping time are passed on only when they differ, so an unchanged value is not
    // delivered as a new one.
    if (target->getWifiLinkQuality() != source->getWifiLinkQuality())
        target->newWifiLinkQuality(source->getWifiLinkQuality());
    if (target->getPingTime() != source->getPingTime())
        target->newPingTime(source->getPingTime());
    target->setState(source->getState());
    target->setDecaEUI(source->getDecaEUI());
}

// Brings a whole place up to date at once, where update() handles a single changed device. Anchors
// the registry does not know keep their present state.
void DecaKitModel::updatePlaceDevices(DecaPlace* place)
{
    if (place == nullptr || devModel == nullptr)
        return;
    for (QueltoteDevice* anchor : place->getAnchors()) {
        if (QueltoteDevice* source = devModel->getDeviceBySerial(anchor->getSerial()))
            updateDevice(source, anchor);
    }
}

// Sets each player to the position stored for one sample of the measurement. Kits without a track
// list or position track are skipped and keep their location.
void DecaKitModel::setPlayerLocation(Measurement* measurement, quint32 sampleNumber)
{
    if (measurement == nullptr)
        return;
    const QList<Kit*> kitList = measurement->getKitList();
    for (Kit* kit : kitList) {
        auto* player = qobject_cast<DecaKit*>(kit);
        if (player == nullptr)
            continue;
        TrackList* list = measurement->getTrackList(player->getID());
        Track* track = list ? list->getTrackById(Track::DW1000_3DPOSITION, false) : nullptr;
        if (track == nullptr)
            continue;
        const quint32 last = track->getMaxSampleNumber();
        // Zero asks for the latest sample, and a number past the end falls back to it: with 500
        // samples, 0 and 700 both give 500, while 120 stays 120. The fallback is per player, since
        // tracks can differ in length.
        const quint32 n = (sampleNumber != 0 && sampleNumber <= last) ? sampleNumber : last;
        bool exact = false;
        bool inexact = false;
        const QList<double> values = track->getVectorSample(n, &exact, &inexact, 4294967295u, QList<double>());
        // An absent sample comes back as the empty default list, so the size check leaves the
        // previous location standing instead of reading past the end.
        if (values.size() >= 3)
            player->setPlayerLocation(QVector3D(float(values.at(0)), float(values.at(1)), float(values.at(2))));
    }
}

// The model over all kits answers with an empty text even when it has places, because its first
// place belongs to no particular measurement.
QString DecaKitModel::getMeasurementPlace() const
{
    if (!isKitsInMeasurement || placesModel->getCount() == 0)
        return QString();
    return getFirstPlaceId();
}

QString DecaKitModel::getFirstPlaceId() const
{
    const QList<Storable*>* list = placesModel->getDataList();
    if (list == nullptr || list->isEmpty())
        return QString();
    return hex(static_cast<DecaPlace*>(list->first())->getID());
}

// Sorts by team name regardless of case, so "Reds" and "reds" form one group. Kits within a team
// may change places, as std::sort does not keep the order of equal elements.
void DecaKitModel::reorder()
{
    if (quData().isInfoEnabled())
        qCInfo(quData).noquote() << " Before ordering Deca Kits Model";
    // The reset encloses the sort because rows move without single move signals. The inner block
    // releases the list lock before endResetModel(), so views that read again in response do not
    // do so while it is held.
    beginResetModel();
    {
        QMutexLocker locker(&listMutex);
        std::sort(dataList->begin(), dataList->end(), [](Storable* a, Storable* b) {
            return static_cast<Kit*>(a)->getKitAttributeQML(DecaKit::ATTR_TEAM).toLower()
                   < static_cast<Kit*>(b)->getKitAttributeQML(DecaKit::ATTR_TEAM).toLower();
        });
    }
    endResetModel();
    qCInfo(quData).noquote() << " After ordering Deca Kits Model";
}

// False means the model is of another edition or has no place with that id. A null list turns the
// call into a mere check for the place; otherwise the anchors are appended and earlier entries
// stay.
bool DecaKitModel::placeAnchors(KitModel* kits, quint64 placeId, QList<FilteredDevicesModel::PlaceAnchor>* anchors)
{
    auto* model = qobject_cast<DecaKitModel*>(kits);
    if (model == nullptr)
        return false;
    DecaPlace* place = model->getPlacesModel()->getPlaceByID(placeId);
    if (place == nullptr)
        return false;
    if (anchors != nullptr) {
        for (QueltoteDevice* anchor : place->getAnchors())
            anchors->append({anchor->getSerial(), int(anchor->getDevicePosition())});
    }
    return true;
}
