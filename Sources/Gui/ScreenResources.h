#pragma once

// The screens' script helpers and small components live in a resource file
// of the core library; a static library's resources must be pulled in once
// by whoever loads screens.
void initScriptHelperResources();
// The settings, session, synchronization and update dialogs.
void initSettingsDialogResources();
