#pragma once

#include <QList>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>

class DevicesModel;
class KitModel;
class MeasurementController;

// A filtered view of a kit model for the screens: the fully online kits not
// excluded, the kits not excluded (not yet in a measurement), the kits
// with none of their devices online, or the kits of an explicit id list.
// Rows keep the kit model's order and roles.
//
// Rows that enter or leave through the dynamic filtering announce no count;
// Count follows the source's count changes and every updateFilter.
class FilteredKitsModel : public QSortFilterProxyModel
{
    Q_OBJECT
    Q_PROPERTY(int Count READ getModelCount NOTIFY modelCountChanged)
public:
    enum KitsFilter { SHOW_ONLINE = 0, SHOW_AVAILABLE = 1, SHOW_OFFLINE = 2, SHOW_WITH_IDS = 3 };
    Q_ENUM(KitsFilter)

    // The source must be a kit model. The devices model is not used.
    FilteredKitsModel(QAbstractItemModel* source, KitsFilter filter, MeasurementController* measurementcontroller,
                      DevicesModel* devModel, QObject* parent);
    ~FilteredKitsModel() override;

    int getModelCount() const;
    KitsFilter filterKind() const { return thisFilter; }
    QList<quint64> kitIds() const { return kitsToShow; }

    Q_INVOKABLE void setMeasurementID(QString measurementID = QString());
    Q_INVOKABLE void updateFilter();
    Q_INVOKABLE void showWithIDs(QStringList ids);

signals:
    void modelCountChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    MeasurementController* measurementController = nullptr;
    KitModel* kitModel = nullptr;
    KitsFilter thisFilter;
    QList<quint64> kitsToShow;
};
