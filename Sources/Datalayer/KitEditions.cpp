#include "Datalayer/KitEditions.h"

#include "Datalayer/DecaKitModel.h"
#include "Datalayer/KolmKitModel.h"
#include "Datalayer/OrvelKitModel.h"
#include "Helper.h"

#include <QMutex>

namespace {
constexpr int kEditions = 4;
QMutex tableMutex;
// The edition kit classes, by "selectedApp"; one row per edition.
KitEditions::KitClass table[kEditions] = {
    OrvelKitModel::editionKitClass(), // 0 ORVEL
    {},                               // 1 MERLA
    DecaKitModel::editionKitClass(),  // 2 FALDRIN
    KolmKitModel::editionKitClass(),  // 3 KOLM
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
