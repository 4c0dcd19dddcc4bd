#pragma once

#include "Datalayer/Measurement.h"

#include <memory>

namespace quelto::test {

// Unloads a measurement's data and deletes it when the scope ends, also
// after a failed check.
struct MeasurementDisposer
{
    void operator()(Measurement* m) const
    {
        m->unloadAllData();
        delete m;
    }
};
using OwnedMeasurement = std::unique_ptr<Measurement, MeasurementDisposer>;

} // namespace quelto::test
