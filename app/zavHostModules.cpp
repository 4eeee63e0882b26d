// The app's host modules: the view managers and native modules the host is given when it is built.

#include "zavHostModules.h"

#include <memory>

#include "zavApplication.h"
#include "zavDERURUdazaManager.h"
#include "zavDEZODUvozozManager.h"
#include "zavRIZIVOvediManager.h"
#include "zavVIVOrori.h"

namespace ZAV {

void zavRegisterHostModules() {
    platform::registerHostModuleFactory([](platform::Host& host) {
        host.registerModule(std::make_shared<VIVOrori>());
        host.registerViewManager(std::make_shared<RIZIVOvediManager>());
        host.registerViewManager(std::make_shared<DERURUdazaManager>());
        host.registerViewManager(std::make_shared<DEZODUvozozManager>());
    });
}

}  // namespace ZAV
