// Arbitrary bytes read as what an update server sends besides the files
// themselves: a signature file, a public key and the signed index. No
// crash, no signature verified without the key's secret half, and an index
// choice that only names a build newer than the running one.
#include "FuzzEnvironment.h"
#include "Update/HostSoftware/HostSoftwareUpdater.h"
#include "Update/Signing/Minisign.h"

#include <QByteArray>
#include <cstdint>
#include <cstdlib>

namespace {
// A key whose secret half nobody has: nothing may ever verify with it.
const QByteArray kKey = "RWQRBZNijr2Xg2oJ+xNnRLrjTr6wqSqpYg7CoKoDkF0LHeYq3tbO9Ewx";
const QByteArray kData = "QueltoteFirmware_201231153001K2TE.bin";
const QString kRunning = QStringLiteral("2020.01.01.00.00.00");

void check(const QByteArray& input)
{
    minisign::Signature signature;
    const bool parsed = minisign::parseSignature(input, &signature);
    if (parsed
        && (signature.keyId.size() != minisign::kKeyIdBytes || signature.signature.size() != minisign::kSignatureBytes
            || signature.globalSignature.size() != minisign::kSignatureBytes))
        abort();
    minisign::PublicKey fixed;
    if (!minisign::parsePublicKey(kKey, &fixed))
        abort();
    // With the signer's own key id, so the input reaches the signature check.
    if (parsed)
        fixed.keyId = signature.keyId;
    const minisign::Verification v = minisign::verifyData(kData, input, {fixed});
    if (v.ok() || (!parsed && v.outcome != minisign::Outcome::Malformed))
        abort();

    minisign::PublicKey key;
    if (minisign::parsePublicKey(input, &key)
        && (key.keyId.size() != minisign::kKeyIdBytes || key.key.size() != minisign::kPublicKeyBytes))
        abort();

    const HostSoftwareUpdater::IndexChoice choice = HostSoftwareUpdater::readIndex(input, kRunning);
    if (choice.isOutdated && !(kRunning < choice.newestBuild))
        abort();
    if (!choice.readable && (choice.isOutdated || !choice.entries.isEmpty()))
        abort();
}
} // namespace

QUELTO_FUZZ_BYTES_TARGET(1 << 16, check)
