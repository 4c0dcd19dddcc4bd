#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Records every message logged from any thread while it lives, and passes
// each on to the handler that was installed before.
namespace quelto::test {

class MessageCapture
{
public:
    MessageCapture();
    ~MessageCapture();
    Q_DISABLE_COPY(MessageCapture)

    QStringList messages() const;
    // Number of messages that contain the text.
    int count(const QString& text) const;
    void clear();
};

} // namespace quelto::test
