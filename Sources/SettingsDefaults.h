#pragma once

class QString;

// The two settings steps of every start, run by main before any component
// exists and before the log files are opened.

// Writes the edition this program was built for into "selectedApp",
// together with the settings that belong to that edition, overwriting what
// is stored.
void forceDefaultAppSettings();
// The same for the edition of the given code name (exact, case-sensitive);
// a code name of no edition writes nothing.
void forceDefaultAppSettings(const QString& codeName);

// Writes the default of every key the settings file does not hold yet. Run
// after forceDefaultAppSettings: the update branch and the default session
// folder follow the edition in "selectedApp".
void setupDefaultSettings();
