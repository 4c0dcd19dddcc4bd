#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <vector>

class Message;

// One instance of every request, query and test message class, for tables
// and for the fuzz target. Only depends on the core library.
namespace quelto::test {

// A device serial that no other test of this process uses, so its message
// numbers start at 0.
quint64 freshSerial();

struct MessageKind
{
    QString name;
    std::function<Message*(quint64 serial)> make;
};

const std::vector<MessageKind>& allMessageKinds();

} // namespace quelto::test
