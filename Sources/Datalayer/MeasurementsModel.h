#pragma once

#include "Datalayer/StandardModel.h"

#include <QStringList>

class Measurement;

// The measurements on the host (or on one device) as the screens list them:
// newest start first, one role per shown value. The model does not own the
// measurements: removing a row or deleting the model deletes none.
class MeasurementsModel : public StandardModel
{
    Q_OBJECT
    // The stored measurement files that exist but could not be read (of the
    // whole session, not only of this list), for the list's notice.
    Q_PROPERTY(int UnreadFileCount READ getUnreadFileCount NOTIFY unreadFilesChanged)
    Q_PROPERTY(QStringList UnreadFiles READ getUnreadFiles NOTIFY unreadFilesChanged)
public:
    enum MeasurementRole {
        MeasurementIDRole = 257,
        UserNameRole,
        LabelRole,
        AppNameRole,
        SetupNameRole,
        StartTimeRole,
        StopTimeRole,
        BtIdentificationsRole,
        MeasurementTypeRole,
        NumberKitsRole,
        NumberDevsRole,
        MeasurementDurationRole,
        TrackIDsRole,
        MeasurementStatusRole,
        // Past the edition roles below: an upload of the measurement that
        // began and did not end with its data stored.
        UploadIncompleteRole = 280
    };
    Q_ENUM(MeasurementRole)
    // The KOLM edition shows its runs: role 270 is the run number there.
    enum KolmRole { RunNumberRole = 270, RunDescriptionRole, RunStartTimeRole, RunStopTimeRole };

    MeasurementsModel();
    ~MeasurementsModel() override;

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void addMeasurement(Measurement* measurement);
    // Look-ups under the list lock, safe from any thread: the listed
    // measurements in row order, and the first with that id (null when none,
    // without a log line).
    QList<Measurement*> measurements() const;
    Measurement* findById(quint64 id) const;
    Q_INVOKABLE Measurement* getByIdString(QString Id);
    Q_INVOKABLE QStringList getMeasurementNames() const;
    int getUnreadFileCount() const;
    QStringList getUnreadFiles() const;

public slots:
    void reorder() override;
    void deleteMeasurement(QString measurementID);
    void updateMeasurementsStatus();

signals:
    void measurementDeleted();
    void unreadFilesChanged();
};
