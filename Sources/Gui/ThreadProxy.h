#pragma once

#include <QObject>
#include <QString>

class QThread;

// Base of an object pair: a proxy that the screens talk to on the screen
// thread, and its worker twin of the same class meant for a worker thread.
// A subclass provides a slot Init(), the worker's start-up step.
class ThreadProxy : public QObject
{
    Q_OBJECT
public:
    explicit ThreadProxy(QObject* parent = nullptr);
    ~ThreadProxy() override;

    bool getIsProxy() const { return isProxy; }
    void setIsProxy(bool proxy) { isProxy = proxy; }
    ThreadProxy* getWorkerObject() const { return workerObject; }
    QThread* getWorkerThread() const { return workerThread; }

public slots:
    void registerWorkerObject(ThreadProxy* worker);
    virtual void registerWorkerThread(QThread* thread, QString name);
    virtual void connectSignals();

protected:
    bool isProxy = false;
    ThreadProxy* workerObject = nullptr;
    QThread* workerThread = nullptr;
};
