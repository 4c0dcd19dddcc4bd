#include "Gui/ScreenResources.h"

#include <QtGlobal>

void initScriptHelperResources()
{
    Q_INIT_RESOURCE(ScriptHelpers);
}

void initDeviceMeasurementScreenResources()
{
    Q_INIT_RESOURCE(DeviceMeasurementScreens);
}
