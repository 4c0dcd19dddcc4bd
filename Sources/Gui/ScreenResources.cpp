#include "Gui/ScreenResources.h"

#include <QtGlobal>

void initScriptHelperResources()
{
    Q_INIT_RESOURCE(ScriptHelpers);
}

void initSettingsDialogResources()
{
    Q_INIT_RESOURCE(SettingsDialogs);
}
