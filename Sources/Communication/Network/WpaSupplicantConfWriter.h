#pragma once

#include <QObject>

// Belongs to the WiFi services; holds nothing and does nothing yet.
class WpaSupplicantConfWriter : public QObject
{
    Q_OBJECT
public:
    explicit WpaSupplicantConfWriter(QObject* parent = nullptr);
};
