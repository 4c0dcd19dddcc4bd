#pragma once

#include <QString>

class QUrl;

// Rules both updaters share for what they fetch and where they unpack it.
namespace UpdatePolicy {

// https only; plain http when "Updater/AllowInsecureHttp" is set (for a
// local test server), with a warning each time. False with the reason
// otherwise.
bool urlAllowed(const QUrl& url, QString* why = nullptr);

// What the user is told about a file whose signature was refused.
QString refusalText(const QString& fileName);

// The signature file of `path`: its name plus ".minisig".
QString signaturePath(const QString& path);

// Empties and removes `folder`, but only when it is the entry `name` right
// inside `storage` (the program's own storage) and no link: a session path
// that is empty or relative, or a link placed there, must never make the
// program delete another folder.
bool removeOwnFolder(const QString& storage, const QString& name, QString* why = nullptr);

} // namespace UpdatePolicy
