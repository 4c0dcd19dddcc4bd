#pragma once

#include <QList>
#include <QObject>
#include <QQmlError>
#include <QScopedPointer>
#include <QString>
#include <QVariantList>

class QQmlEngine;
class QQuickWindow;

namespace quelto::test {

// Records the processing the screens queue, as the processor controller
// receives it.
class QueuedProcessing : public QObject
{
    Q_OBJECT
public:
    QVariantList calls; // [measurement id, device serial, processor id, live]
    Q_INVOKABLE void addProcessingToQueueQml(QString measurementId, QString deviceSerial, QString processorId,
                                             bool liveMode)
    {
        calls.append(QVariant(QVariantList{measurementId, deviceSerial, processorId, liveMode}));
    }
};

// A declarative engine with what the plot screens import and the context
// objects they use ("helper", "processorController"); objects made from text
// resolve relative imports against qrc:/qml/.
class PlotterQml
{
public:
    PlotterQml();
    ~PlotterQml();

    // Registers the enumeration imports once per process.
    static void registerTypes();

    QQmlEngine* engine() const { return qml.data(); }
    QueuedProcessing& processing() { return queued; }
    // Creates the object; null with the reason in a test warning.
    QObject* create(const QByteArray& text, const QString& fileName = QStringLiteral("PlotterHost.qml"));
    // Warnings and errors the engine reported.
    QStringList problems() const;

    // Calls a declarative function of the object.
    static QVariant call(QObject* target, const char* function, const QVariantList& args = {});
    // Grabs the window into the artefact folder of this test class and
    // returns the saved path (empty when nothing could be grabbed).
    static QString screenshot(QQuickWindow* window, const QString& name);

private:
    QScopedPointer<QQmlEngine> qml;
    QueuedProcessing queued;
    QList<QQmlError> warnings;
};

} // namespace quelto::test
