#include "Datalayer/KitEditions.h"

#include "Datalayer/DecaKitModel.h"
#include "Helper.h"

#include <QMutex>

namespace {
constexpr int kEditions = 4;
QMutex tableMutex;
KitEditions::KitClass table[kEditions] = {
    {},
    {},
    {&DecaKitEdition::createKit, &DecaKitEdition::cloneKit, &DecaKitEdition::createModel}, // FALDRIN
    {},
};
} // namespace

namespace KitEditions {

void setKitClass(int edition, KitClass kitClass)
{
    if (edition < 0 || edition >= kEditions)
        return;
    QMutexLocker locker(&tableMutex);
    table[edition] = kitClass;
}

void clearKitClass(int edition)
{
    setKitClass(edition, KitClass{});
}

KitClass kitClass(int edition)
{
    if (edition < 0 || edition >= kEditions)
        return {};
    QMutexLocker locker(&tableMutex);
    return table[edition];
}

int runningEdition()
{
    return Helper::getInstance()->getSetting(QStringLiteral("selectedApp")).toInt();
}

KitClass runningKitClass()
{
    return kitClass(runningEdition());
}

} // namespace KitEditions
