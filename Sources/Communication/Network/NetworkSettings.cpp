/*
 * Asks the Helper singleton; only an invalid QVariant selects the fallback, not an empty value.
 */
#include "Communication/Network/NetworkSettings.h"

#include "Helper.h"

QVariant networkSetting(const char* key, const QVariant& fallback)
{
    const QVariant value = Helper::getInstance()->getSetting(QString::fromLatin1(key));
    return value.isValid() ? value : fallback;
}
