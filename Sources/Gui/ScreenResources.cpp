#include "Gui/ScreenResources.h"

#include <QtGlobal>

void initScreenResources()
{
    Q_INIT_RESOURCE(ScriptHelpers);
    Q_INIT_RESOURCE(PlotterScreens);
    Q_INIT_RESOURCE(PlotterController);
    Q_INIT_RESOURCE(SettingsDialogs);
    Q_INIT_RESOURCE(DeviceMeasurementScreens);
    Q_INIT_RESOURCE(TestEventLupentaScreens);
}
