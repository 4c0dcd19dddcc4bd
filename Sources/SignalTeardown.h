#pragma once

class QObject;

// Called first by the destructor of the most derived class of an object
// whose signals reach receivers on other threads, while it is still whole:
// drops the connections of the signals its own classes declare. A receiver
// destroyed at the same time on its own thread calls each sender's virtual
// functions while it drops its side of a connection; after this it waits for
// the sender or finds nothing left to drop. destroyed() still goes out as
// the object ends.
void dropOwnSignalConnections(QObject* sender);
