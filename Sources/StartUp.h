#pragma once

#include <QString>
#include <QtGlobal>

class LoggingHelper;
class QTranslator;

// Pieces of the process start that main runs before the application object
// Quelto exists.

// Sets the C library's allocator so that blocks of 128 KiB and more are
// mapped on their own and given back to the system when freed. Track chunks
// hold buffers of up to a few MB that are loaded and dropped all through a
// long processing run; with the library's default such blocks land in the
// heaps of the pool threads and stay there as holes, so the process grew by
// several MB from run to run without more live data. Call first in main.
void setAllocatorOptions();

// Registers the types that travel through queued connections and variants
// between threads; registering a type twice does nothing.
void earlyRegiserMetaTypes();

// Reads "Gui/GuiLanguage"; unless it is exactly "en", loads the translation
// resource of that language into translator and installs the translator on
// the application, whether or not it loaded (a language without a resource
// leaves the texts English). The language changes only at the next start.
void installLanguage(QTranslator* translator);

// What must be set before the application object exists: the process's
// company and product, the organisation the settings file is named by, the
// virtual keyboard's input method (the toolkit picks it when the
// application object is made) and scaling on high-density screens.
void prepareBeforeApplication();

// What follows the application object, in this order: the meta types, the
// edition's forced settings (the edition built, or the one of
// editionCodeName where given: the start benchmark lets the settings name
// it), the defaults, the log streams with handler installed, the
// application's name, version and icon, and the logging filter.
void prepareApplication(LoggingHelper& logs, QtMessageHandler handler, const QString& editionCodeName = QString());
