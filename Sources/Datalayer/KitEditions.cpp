/*
 * Looks up, per edition number, the functions that create, clone and list that edition's kits. The
 * rows start with the built-in classes and can be replaced or emptied at run time. Readers get a
 * copy of a row made under the mutex, so a later change does not reach a row already handed out.
 */
#include "Datalayer/KitEditions.h"

#include "Datalayer/DecaKitModel.h"
#include "Datalayer/KolmKitModel.h"
#include "Datalayer/MerlaKit.h"
#include "Datalayer/MerlaKitModel.h"
#include "Datalayer/OrvelKitModel.h"
#include "Helper.h"

#include <QMutex>

namespace {
constexpr int kEditions = 4;
QMutex tableMutex;

// The kit classes the program is built with, one row per edition kit.
KitEditions::KitClass builtInRow(int edition)
{
    KitEditions::KitClass row;
    switch (edition) {
    case 0: // ORVEL
        return OrvelKitModel::editionKitClass();
    case 1: // MERLA
        row.create = []() -> Kit* { return new MerlaKit(0); };
        row.clone = [](Kit* kit) -> Kit* {
            auto* own = qobject_cast<MerlaKit*>(kit);
            return own ? own->clone() : nullptr;
        };
        row.createModel = [](DevicesModel* devModel, MeasurementController* controller,
                             bool isKitsInMeasurement) -> KitModel* {
            return new MerlaKitModel(devModel, controller, isKitsInMeasurement, nullptr);
        };
        break;
    case 2: // FALDRIN
        return DecaKitModel::editionKitClass();
    case 3: // KOLM
        return KolmKitModel::editionKitClass();
    default:
        break;
    }
    return row;
}

// The rows are built on the first call, which comes from code that holds tableMutex. The
// editionKitClass functions called meanwhile must therefore not call setKitClass or kitClass:
// QMutex is not recursive and the thread would block itself.
KitEditions::KitClass* table()
{
    static KitEditions::KitClass rows[kEditions] = {builtInRow(0), builtInRow(1), builtInRow(2), builtInRow(3)};
    return rows;
}
} // namespace

namespace KitEditions {

void setKitClass(int edition, KitClass kitClass)
{
    if (edition < 0 || edition >= kEditions)
        return;
    QMutexLocker locker(&tableMutex);
    table()[edition] = kitClass;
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
    return table()[edition];
}

int runningEdition()
{
    // A setting that is not a number reads as 0 and so selects edition 0.
    return Helper::getInstance()->getSetting(QStringLiteral("selectedApp")).toInt();
}

KitClass runningKitClass()
{
    return kitClass(runningEdition());
}

} // namespace KitEditions
