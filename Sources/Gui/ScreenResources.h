#pragma once

// The screens (script helpers, small components, dialogs, pages and plots)
// live in resource files of the core library; a static library's resources
// must be pulled in once by whoever loads screens. Each new screen resource
// file is added here.
void initScreenResources();
