#pragma once

#include "Update/Signing/Minisign.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The keys whose signatures make an update or a firmware image acceptable.
// The maker's release keys are compiled in (CMake cache variable
// QUELTO_RELEASE_PUBLIC_KEYS). Nothing the program reads at run time (no
// setting, file, environment variable or argument) can add a key: only code
// linked into a test program can, through trustForTesting(), and the
// program's own entry point seals the list before anything else runs.
namespace ReleaseKeys {

// The compiled-in keys, in the order given at build time.
QList<minisign::PublicKey> builtIn();
// The built-in keys and the test keys added so far.
QList<minisign::PublicKey> trusted();

// Adds a public key (either form minisign writes) for this process; false
// when the text is no key or the list is sealed.
bool trustForTesting(const QByteArray& publicKeyText);
void forgetTestKeys();
// From now on trustForTesting() refuses.
void seal();

// Verifies `path` against the signature file `signaturePath` with the
// trusted keys.
minisign::Verification verify(const QString& path, const QString& signaturePath);

} // namespace ReleaseKeys
