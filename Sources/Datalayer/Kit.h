#pragma once

#include "Datalayer/Storable.h"

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVariant>

// The stored group of devices one person wears. All edition data lives in one
// attribute map (decimal attribute number -> value) kept under "KitsMap" of
// the stored object's attributes; attribute 0 is the kit state. Besides that
// a kit remembers, per processor id, the processor version that last
// processed it. Edition kits derive from it and supply their ending, their
// loader and their clone.
//
// Attribute reads and writes take the stored object's modify lock: the
// processing and the exports touch attributes from pool threads. The lock is
// never held across a signal.
class Kit : public Storable
{
    Q_OBJECT
public:
    enum KitAttribute { ATTR_KIT_STATE = 0, ATTR_KIT_NAME = 1 };

    explicit Kit(quint64 kitId = 0);
    // For the meta-type system: the id only.
    Kit(const Kit& other);
    ~Kit() override;

    static const QString ATTRIBUTE_KIT;

    // ---- Storable ----------------------------------------------------------
    QString displayName() const override;
    QString generateFileName() override;
    QString storagePath() override;
    QString entityName() override;
    QString fileEnding() override;
    QString StorageShortName() override;
    bool tryLoadFromStream(QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable) override;
    QDataStream& saveToStream(QDataStream& saveStream) override;
    virtual QList<quint64> getKitDeviceSerials() const;
    virtual bool isMinimumKitState(int isHigher, int than) const;

    void init();
    quint64 getID() const;
    void setID(quint64 id);
    // The id in hexadecimal; edition kits show their own names.
    virtual QString getName() const;

    QVariant getKitAttribute(int attribute) const;
    void setKitAttribute(int attribute, QVariant value);
    Q_INVOKABLE QString getKitAttributeQML(int kitAttribute) const;
    Q_INVOKABLE void setKitAttributeQML(int kitAttribute, QString value);

    void setKitState(int stateAttribute, int newState);

    Q_INVOKABLE void setSelected(bool selected);
    Q_INVOKABLE bool isSelected() const;

    void setIsInMeasurement(bool inMeasurement);
    bool getIsInMeasurement() const;
    void setStoragePath(QString path);

    double getProcessedVersion(quint16 processorID) const;
    bool isProcessed(quint16 processorID) const;
    bool isProcessingNeeded(quint16 processorID) const;
    void setIsProcessed(quint16 processorID);
    // Every stored processed version, by processor id.
    QMap<quint16, double> getProcessedVersions() const;

    // The base has no class of its own to copy into: null.
    Kit* clone();

    // Record reader and writer of the kit record (see Kit.cpp).
    friend QDataStream& operator<<(QDataStream& stream, const Kit& kit);
    friend QDataStream& operator>>(QDataStream& stream, Kit& kit);

signals:
    void loadedKitFromDisk(Kit* loadedKit);
    void kitStateChanged(int newState);

protected:
    // Reads one record into a fresh object of the same class (id 0).
    virtual Kit* createEmpty() const;
    // Reads a kit record into this kit; false (stream failed) changes nothing.
    bool readKitRecord(QDataStream& stream);
    // The loader shared by the edition kits: target this kit or a new one
    // from createEmpty, read, hand out.
    bool loadKitFromStream(QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable);
    // Copies what an edition clone carries over: attributes, processed
    // versions and the id.
    void copyStoredFieldsTo(Kit* target) const;

    quint64 Id = 0;
    bool selected = false;
    bool isInMeasurement = false;
    QString customStoragePath;
    QMap<quint16, double> processingsDone;

private:
    QVariantMap kitMapLocked() const;
};

Q_DECLARE_METATYPE(Kit)
Q_DECLARE_METATYPE(Kit*)
