#include "resources/HelpResources.h"

#include <QtGlobal>

// The resource initialiser must be called from the global namespace.
static void initHelp() {
    Q_INIT_RESOURCE(help);
}

namespace kw {
void initHelpResources() {
    initHelp();
}
} // namespace kw
