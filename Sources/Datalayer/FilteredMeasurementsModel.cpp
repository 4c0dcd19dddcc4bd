/*
 * Tests each measurement against up to three conditions, all of which must hold: status, start
 * time and label. The status is fixed at construction; the other two are set by slots that store
 * the value and call updateFilter, and they stay in force together until replaced.
 */
#include "Datalayer/FilteredMeasurementsModel.h"

#include "Datalayer/MeasurementsModel.h"

#include <QDebug>

FilteredMeasurementsModel::FilteredMeasurementsModel(QAbstractItemModel* source, Filter filter)
    : thisFilter(filter)
{
    setSourceModel(source);
    // The source may be any item model, so the signal is looked up by name and connected only if
    // it exists.
    if (source && source->metaObject()->indexOfSignal("modelCountChanged()") >= 0)
        connect(source, SIGNAL(modelCountChanged()), this, SIGNAL(modelCountChanged()));
}

int FilteredMeasurementsModel::getModelCount() const
{
    return rowCount();
}

// An invalid date lifts this condition.
void FilteredMeasurementsModel::showFromDate(QDateTime dateTime)
{
    showFromDateTime = dateTime;
    updateFilter();
}

// An empty name lifts this condition; otherwise the whole label must match, including case.
void FilteredMeasurementsModel::showFromMeasurementName(QString name)
{
    showName = name;
    updateFilter();
}

void FilteredMeasurementsModel::updateFilter()
{
    qDebug().noquote() << "Filtered measurements model: updating filter";
    invalidateFilter();
    emit modelCountChanged();
}

bool FilteredMeasurementsModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    QAbstractItemModel* source = sourceModel();
    if (!source)
        return false;
    const QModelIndex row = source->index(sourceRow, 0, sourceParent);
    // A row without a status reads as 0 and so counts as pending.
    const int status = source->data(row, MeasurementsModel::MeasurementStatusRole).toInt();
    switch (thisFilter) {
    case FILTER_PENDING:
        if (status != 0)
            return false;
        break;
    case FILTER_ACTIVE:
        if (status != 1)
            return false;
        break;
    case FILTER_FINISHED:
        if (status != 2)
            return false;
        break;
    default:
        break;
    }
    // The comparison is strict: a measurement started exactly at the given time is left out.
    if (showFromDateTime.isValid()
        && !(showFromDateTime < source->data(row, MeasurementsModel::StartTimeRole).toDateTime()))
        return false;
    if (!showName.isEmpty() && source->data(row, MeasurementsModel::LabelRole).toString() != showName)
        return false;
    return true;
}
