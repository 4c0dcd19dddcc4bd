/*
 * Registers the screens' compiled-in resource collections with Qt in one call, to be made before
 * any screen is loaded.
 */
#include "Gui/ScreenResources.h"

#include "Gui/KolmReportFile.h"

#include <QtGlobal>

// Must stay outside any namespace: the macro declares its initializer in the enclosing one, and
// linking would fail.
void initScreenResources()
{
    Q_INIT_RESOURCE(ScriptHelpers);
    Q_INIT_RESOURCE(PlotterScreens);
    Q_INIT_RESOURCE(PlotterController);
    Q_INIT_RESOURCE(SettingsDialogs);
    Q_INIT_RESOURCE(DeviceMeasurementScreens);
    Q_INIT_RESOURCE(Plotter3D);
    Q_INIT_RESOURCE(FaldrinScreens);
    Q_INIT_RESOURCE(OrvelKolmScreens);
    registerKolmReportFile();
    Q_INIT_RESOURCE(MerlaScreens);
    Q_INIT_RESOURCE(MerlaVisualization);
    Q_INIT_RESOURCE(TestEventLupentaScreens);
}
