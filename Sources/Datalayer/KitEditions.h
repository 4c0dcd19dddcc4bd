#pragma once

class DevicesModel;
class Kit;
class KitModel;
class MeasurementController;

// Which kit class an edition ("selectedApp" 0 to 3) stores its kits in: the
// scanner of the kit folder, the loader of a measurement's kit copies and
// the clone a measurement takes of a kit. Each edition kit class enters
// itself here; editions without an entry have no kits.
namespace KitEditions {

struct KitClass
{
    Kit* (*create)() = nullptr;        // an empty kit (id 0) of the class
    Kit* (*clone)(Kit* kit) = nullptr; // the class's clone of a kit, or null
    // The edition's kit model (without parent); null: the plain KitModel.
    KitModel* (*createModel)(DevicesModel* devModel, MeasurementController* controller,
                             bool isKitsInMeasurement) = nullptr;
};

// Only editions 0 to 3 keep kits; other numbers are ignored.
void setKitClass(int edition, KitClass kitClass);
void clearKitClass(int edition);
// The class of the edition; both members null when it has none.
KitClass kitClass(int edition);
// The class of the running edition ("selectedApp").
KitClass runningKitClass();
int runningEdition();

} // namespace KitEditions
