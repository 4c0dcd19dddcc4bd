/*
 * Passes the parent on to QObject and adds nothing else.
 */
#include "Communication/Network/WpaSupplicantConfWriter.h"

WpaSupplicantConfWriter::WpaSupplicantConfWriter(QObject* parent)
    : QObject(parent)
{
}
