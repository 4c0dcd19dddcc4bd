#pragma once

#include <QDateTime>
#include <QSortFilterProxyModel>

// A view of a measurement list that keeps one status, optionally only the
// measurements started after a date and only those with one label. Rows keep
// the source's order.
class FilteredMeasurementsModel : public QSortFilterProxyModel
{
    Q_OBJECT
    Q_PROPERTY(int Count READ getModelCount NOTIFY modelCountChanged)
public:
    enum Filter { FILTER_ANYSTATE = 0, FILTER_PENDING = 1, FILTER_ACTIVE = 2, FILTER_FINISHED = 3 };
    Q_ENUM(Filter)

    FilteredMeasurementsModel(QAbstractItemModel* source, Filter filter);

    int getModelCount() const;

public slots:
    void showFromDate(QDateTime dateTime);
    void showFromMeasurementName(QString name);
    void updateFilter();

signals:
    void modelCountChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    QDateTime showFromDateTime;
    QString showName;
    Filter thisFilter = FILTER_ANYSTATE;
};
