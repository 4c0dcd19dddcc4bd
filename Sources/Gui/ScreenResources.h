#pragma once

// The screens' script helpers and small components live in a resource file
// of the core library; a static library's resources must be pulled in once
// by whoever loads screens.
void initScriptHelperResources();

// The device list, the measurement list, the state tile and the shared
// measurement dialogs.
void initDeviceMeasurementScreenResources();
