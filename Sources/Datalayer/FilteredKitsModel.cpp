/*
 * Shows those kits of a kit model that match one filter kind. All kinds share the id list
 * kitsToShow, which setMeasurementID or showWithIDs replaces as a whole, so the later call wins.
 * SHOW_WITH_IDS keeps the listed kits, while the other kinds hide them: with kit 5 listed, the
 * first shows only kit 5 and SHOW_AVAILABLE shows all but kit 5.
 */
#include "Datalayer/FilteredKitsModel.h"

#include "Controller/MeasurementController.h"
#include "Datalayer/Kit.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/Measurement.h"
#include "Helper.h"

#include <QDebug>

// A source that is not a KitModel leaves kitModel null, and filterAcceptsRow then rejects every
// row.
FilteredKitsModel::FilteredKitsModel(QAbstractItemModel* source, KitsFilter filter,
                                     MeasurementController* measurementcontroller, DevicesModel* devModel,
                                     QObject* parent)
    : QSortFilterProxyModel(parent)
    , measurementController(measurementcontroller)
    , kitModel(qobject_cast<KitModel*>(source))
    , thisFilter(filter)
{
    Q_UNUSED(devModel)
    setSourceModel(source);
    if (kitModel != nullptr)
        connect(kitModel, &StandardModel::modelCountChanged, this, &FilteredKitsModel::modelCountChanged);
}

FilteredKitsModel::~FilteredKitsModel() = default;

int FilteredKitsModel::getModelCount() const
{
    return rowCount(QModelIndex());
}

bool FilteredKitsModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    if (kitModel == nullptr)
        return false;
    const QModelIndex at = sourceModel()->index(sourceRow, 0, sourceParent);
    // The kit is looked up by row number, so getKitByIndex must count kits in the same order as
    // the model's rows.
    Kit* kit = kitModel->getKitByIndex(at.isValid() ? at.row() : sourceRow);
    if (kit == nullptr)
        return false;
    const quint64 id = kit->getID();
    switch (thisFilter) {
    case SHOW_ONLINE:
        // A kit that is neither KIT_FULLY nor KIT_NONE appears in neither the online nor the
        // offline view.
        return kitModel->isKitOnline(kit) == KitModel::KIT_FULLY && !kitsToShow.contains(id);
    case SHOW_AVAILABLE:
        return !kitsToShow.contains(id);
    case SHOW_WITH_IDS:
        return kitsToShow.contains(id);
    case SHOW_OFFLINE:
        // Role 264 means something else in every kit model; an offline kit
        // is one with no device online.
        return kitModel->isKitOnline(kit) == KitModel::KIT_NONE && !kitsToShow.contains(id);
    }
    return false;
}

// An unknown measurement or a missing controller empties the list: SHOW_AVAILABLE then shows every
// kit, SHOW_WITH_IDS none.
void FilteredKitsModel::setMeasurementID(QString measurementID)
{
    const quint64 id = Helper::quint64FromHexString(measurementID);
    Measurement* measurement = measurementController ? measurementController->getMeasurementOnHostById(id) : nullptr;
    kitsToShow = measurement ? measurement->getKitIDsInMeasurement() : QList<quint64>{};
    qDebug().noquote() << "measurementID: " + measurementID + " has " + QString::number(kitsToShow.size()) + " kits";
    updateFilter();
}

void FilteredKitsModel::showWithIDs(QStringList ids)
{
    kitsToShow.clear();
    for (const QString& text : ids)
        kitsToShow << Helper::quint64FromHexString(text);
    updateFilter();
}

// Filters first and signals second, so that Count is already current for listeners.
void FilteredKitsModel::updateFilter()
{
    qDebug().noquote() << "updating device filter";
    invalidateFilter();
    emit modelCountChanged();
}
