#pragma once

#include <QObject>

// Watches every event of the process and signals the user's own actions
// (mouse, keyboard, touch); the events themselves pass on unchanged.
class InputDetector : public QObject
{
    Q_OBJECT
public:
    explicit InputDetector(QObject* parent = nullptr);

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void userEventOccurred();
};
