/*
 * Loads the compiled-in resource collections and registers the QML type Picture; a static
 * initializer keeps further calls to initMaterialResources from doing either again.
 */
#include "Gui/MaterialResources.h"

#include "Gui/MaterialPicture.h"

#include <QQmlEngine>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initMaterialResourcesImpl()
{
    Q_INIT_RESOURCE(Material);
    Q_INIT_RESOURCE(material_icons);
    Q_INIT_RESOURCE(Images);
}

void initMaterialResources()
{
    static const bool done = [] {
        initMaterialResourcesImpl();
        qmlRegisterType<MaterialPicture>("Material.Private", 0, 1, "Picture");
        return true;
    }();
    Q_UNUSED(done)
}
