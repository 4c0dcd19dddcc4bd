#pragma once

class QTranslator;

// Pieces of the process start that main runs before the application object
// Quelto exists.

// Registers the types that travel through queued connections and variants
// between threads; registering a type twice does nothing.
void earlyRegiserMetaTypes();

// Reads "Gui/GuiLanguage"; unless it is exactly "en", loads the translation
// resource of that language into translator and installs the translator on
// the application, whether or not it loaded (a language without a resource
// leaves the texts English). The language changes only at the next start.
void installLanguage(QTranslator* translator);
