// The UWB place and measurement set-up of the set-up controller: tags sample
// from the place set-up on, the anchors and the time master from the
// measurement set-up on.
#include "Communication/Messages/Requests.h"
#include "Controller/DeviceManager.h"
#include "Controller/SetupController.h"
#include "Datalayer/DecaKit.h"
#include "Datalayer/DecaKitModel.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/DecaPlacesModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Track.h"
#include "FirmwareCommon/FirmwareEnums.h"
#include "Log/LoggingCategories.h"
#include "QueltoHelper.h"

namespace {
// Sent unchanged to anchors, tags and time masters alike, so the whole place runs on one base
// frequency.
constexpr int DecaBaseFrequency = 100;

// The integer in front of the first ":"; 0 when it is not one.
int leadingNumber(const QString& text)
{
    // split() returns at least one part even for an empty text, so first() has something to read.
    // "4: name" gives 4, while "name: 4" gives 0 because only the part before the colon is
    // converted.
    return text.split(QLatin1Char(':')).first().trimmed().toInt();
}
} // namespace

// The outer anchors get multiples of 256 and the time master 255, which leaves the small numbers
// to the tags. setupPlace counts tags up from 1, so the two ranges stay apart as long as a place
// has fewer than 255 tags. A position outside the list yields 0.
quint16 SetupController::decaAnchorPositionToEUI(int position)
{
    switch (position) {
    case QueltoteDevice::DECA_ANCHOR_POS_TOP_LEFT:
        return 256;
    case QueltoteDevice::DECA_ANCHOR_POS_TOP_CENTER:
        return 512;
    case QueltoteDevice::DECA_ANCHOR_POS_TOP_RIGHT:
        return 768;
    case QueltoteDevice::DECA_ANCHOR_POS_BOTTOM_LEFT:
        return 1024;
    case QueltoteDevice::DECA_ANCHOR_POS_BOTTOM_CENTER:
        return 1280;
    case QueltoteDevice::DECA_ANCHOR_POS_BOTTOM_RIGHT:
        return 1536;
    case QueltoteDevice::DECA_ANCHOR_POS_BOTTOM_CENTER_TIMEMASTER:
        return 255;
    default:
        return 0;
    }
}

// Packs both place settings into the byte that each DW1000_TOA track of the place carries: the
// mode in the low six bits, the round time in the top two. A mode text starting with "5:" and a
// round time starting with "2:" give 5 | (2 << 6) = 133. Larger numbers are cut by the masks and
// not rejected, so mode 64 ends up as 0.
quint8 SetupController::decaConfigurationByte(const QString& placeConfig, const QString& roundTime)
{
    const unsigned mode = unsigned(leadingNumber(placeConfig));
    const unsigned round = unsigned(leadingNumber(roundTime));
    return quint8((mode & 0x3Fu) | ((round & 0x03u) << 6));
}

// Works in two passes: first every device is checked, then the requests are scheduled, so an
// offline device means that nothing is sent at all. It returns false only for that case; a null
// place schedules nothing and returns true. The anchors stay silent after this call, since
// setupTavon is what starts their sampling.
bool SetupController::setupPlace(DecaPlace* place, DecaKitModel* kitModel)
{
    bool result = true;
    if (place != nullptr) {
        // A local list that joins the place's own devices with the tags of the selected kits. The
        // place itself does not gain the tags.
        QList<QueltoteDevice*> devices = place->getAnchors();
        if (kitModel != nullptr) {
            for (int row = 0; row < kitModel->rowCount(); ++row) {
                auto* kit = qobject_cast<DecaKit*>(kitModel->getKitByIndex(row));
                if (kit != nullptr && kit->isSelected())
                    devices << kit->getTags();
            }
        }
        // The registry decides: the records here are copies that follow it
        // only when the kit model sees a change, and requests for a device the
        // registry has offline would be dropped, leaving the place half set up.
        for (QueltoteDevice* device : qAsConst(devices)) {
            // A missing device manager counts as offline. With at least one device in the list,
            // passing this check also means that devManager is set, which the tag branch below
            // relies on when it calls updateDecaEUI without testing the pointer.
            if (devManager == nullptr || !devManager->getDeviceOnline(device->getSerial())) {
                result = false;
                break;
            }
        }
        if (!result) {
            qCDebug(quSetup).noquote() << "fail, all devices need to be online for setup";
        } else {
            // Worked out once for the place, so that all its devices receive the same byte.
            const quint8 configuration =
                decaConfigurationByte(place->getDecaPlaceConfig(), place->getDecaPlaceRoundTime());
            const bool recordStats = place->getRecordUWBStats();
            // Runs on across all selected kits and is not reset per kit, which keeps tag addresses
            // unique within the place. Two kits of three tags each get 1 to 3 and 4 to 6, in row
            // order.
            quint64 nextTagEUI = 1;
            for (QueltoteDevice* device : qAsConst(devices)) {
                const quint64 serial = device->getSerial();
                const quint8 role = device->getDeviceRole();
                // Both features go off ahead of the changes to tracks, address and role. Only tags
                // get sampling back in this method.
                schedule(new SetFeature(serial, INDEX_FEATURE_SAMPLE, false));
                schedule(new SetFeature(serial, INDEX_FEATURE_RECORD, false));
                commonDeviceInitialization(serial);
                schedule(new AddTrack(serial, Track::DW1000_TOA, 0, role == QueltoteDevice::ROLE_ANCHOR ? 1 : 0,
                                      configuration));
                if (role == QueltoteDevice::ROLE_ANCHOR) {
                    schedule(new SetBaseFreq(serial, DecaBaseFrequency));
                    if (recordStats)
                        schedule(new AddTrack(serial, Track::DW1000_DECA_STATS, 1, 1, 1));
                    // The address depends on the position alone, so two anchors of a place must
                    // not share a position.
                    schedule(new SetDecaEUI(serial, decaAnchorPositionToEUI(device->getDevicePosition())));
                    schedule(new SetFeature(serial, INDEX_FEATURE_DECA_TIMEMASTER, false));
                    schedule(new SetFeature(serial, INDEX_FEATURE_DECA_ROLE, true));
                } else if (role == QueltoteDevice::ROLE_TAG) {
                    // Three holders must agree on the new address: this tag object, the registry
                    // record and the device itself, which gets it with SetDecaEUI below.
                    device->setDecaEUI(nextTagEUI);
                    // The kit's tag is a copy that takes the registry record's
                    // address at the record's next change: the record has to
                    // carry the new one too.
                    devManager->updateDecaEUI(serial, nextTagEUI);
                    schedule(new SetBaseFreq(serial, DecaBaseFrequency));
                    schedule(new SetDecaEUI(serial, nextTagEUI));
                    schedule(new SetFeature(serial, INDEX_FEATURE_DECA_TIMEMASTER, false));
                    schedule(new SetFeature(serial, INDEX_FEATURE_DECA_ROLE, false));
                    // Comes last among the tag's requests, after address and role, so the tag does
                    // not start sampling under its previous address.
                    schedule(new SetFeature(serial, INDEX_FEATURE_SAMPLE, true));
                    ++nextTagEUI;
                } else if (role == QueltoteDevice::ROLE_TIMEMASTER) {
                    schedule(new SetBaseFreq(serial, DecaBaseFrequency));
                    schedule(new SetFeature(serial, INDEX_FEATURE_DECA_TIMEMASTER, true));
                    schedule(new SetFeature(serial, INDEX_FEATURE_DECA_ROLE, true));
                    schedule(new SetDecaEUI(serial, decaAnchorPositionToEUI(device->getDevicePosition())));
                }
                // Scheduled after the role branch, so that the stored settings include everything
                // set above.
                schedule(new StoreSettings(serial));
            }
            armSetupDone();
        }
    }
    // Runs whatever the result was and for all kits of the model, not just the selected ones. It
    // has to follow the loop above, which may have given the tags new addresses.
    if (kitModel != nullptr) {
        for (int row = 0; row < kitModel->rowCount(); ++row) {
            if (Kit* kit = kitModel->getKitByIndex(row))
                kit->saveToDisk();
        }
    }
    return result;
}

// The measurement must not be null; both callers test it first. A kit model of another type, or
// one without a places model, leads to null through the casts and checks instead of a crash.
DecaPlace* SetupController::selectedPlaceOf(Measurement* measurement) const
{
    auto* kitModel = qobject_cast<DecaKitModel*>(measurement->getKitInMeasurementModel());
    DecaPlacesModel* places = kitModel != nullptr ? kitModel->getPlacesModel() : nullptr;
    return places != nullptr ? places->getSelectedPlace() : nullptr;
}

// Builds on a place that setupPlace has already configured: tags are only labelled and entered in
// the measurement, while the anchors and the time master also get its ID and start sampling.
// Without a selected place the method ends early, after the tags have been entered but before the
// completion is armed.
void SetupController::setupTavon(Measurement* measurement)
{
    if (measurement == nullptr)
        return;
    qCDebug(quSetup).noquote() << " Run setup for tavon Measurement ";
    measurement->setMeasurementType(2);
    for (quint64 kitId : measurement->getKitIDsInMeasurement()) {
        auto* kit = qobject_cast<DecaKit*>(measurement->getKit(kitId));
        if (kit == nullptr)
            continue;
        // No request goes to the tags here, because setupPlace has already switched on their
        // sampling.
        for (QueltoteDevice* tag : kit->getTags()) {
            tag->setDeviceLabel(QueltoHelper::FileNameFromPlayerAndTag(kit, tag));
            measurement->addDeviceToMeasurement(tag->getSerial());
        }
    }
    DecaPlace* place = selectedPlaceOf(measurement);
    if (place == nullptr) {
        qCDebug(quSetup).noquote() << "FATAL: Place null";
        return;
    }
    for (QueltoteDevice* anchor : place->getAnchors()) {
        const quint64 serial = anchor->getSerial();
        // Any role other than anchor is labelled as the time master. An anchor with position value
        // 3 becomes "Anchor_3".
        anchor->setDeviceLabel(anchor->getDeviceRole() == QueltoteDevice::ROLE_ANCHOR
                                   ? QStringLiteral("Anchor_") + QString::number(anchor->getDevicePosition())
                                   : QStringLiteral("TimeMaster"));
        // The ID is scheduled before sampling goes on, so the samples that follow belong to this
        // measurement.
        schedule(new SetMeasurementId(serial, measurement->getMeasurementID()));
        schedule(new SetFeature(serial, INDEX_FEATURE_SAMPLE, true));
        measurement->addDeviceToMeasurement(serial);
    }
    requestAllDeviceState(1000);
    qCDebug(quSetup).noquote() << " Saving place to disk: " << place->getAbsoluteFileName();
    place->saveToDisk();
    armSetupDone();
}

// Silences the anchors and the time master but leaves the tags sampling. The place is looked up
// again at this moment, so the requests go to whichever place is selected now, which need not be
// the one used at set-up.
void SetupController::stopDecaRecording(Measurement* measurement)
{
    if (measurement == nullptr)
        return;
    DecaPlace* place = selectedPlaceOf(measurement);
    if (place == nullptr)
        return;
    for (QueltoteDevice* anchor : place->getAnchors()) {
        schedule(new SetFeature(anchor->getSerial(), INDEX_FEATURE_SAMPLE, false));
        schedule(new SetFeature(anchor->getSerial(), INDEX_FEATURE_RECORD, false));
    }
}
