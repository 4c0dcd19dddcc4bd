#include "Gui/ScreenResources.h"

#include <QtGlobal>

void initScriptHelperResources()
{
    Q_INIT_RESOURCE(ScriptHelpers);
}

void initPlotterScreenResources()
{
    Q_INIT_RESOURCE(PlotterScreens);
}

void initPlotterControllerResources()
{
    Q_INIT_RESOURCE(PlotterController);
}
