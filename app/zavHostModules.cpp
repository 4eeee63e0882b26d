// The app's host modules: the view managers and native modules the host is given when it is built.

#include "app/zavHostModules.h"

#include <memory>

#include "platform/host/zavApplication.h"
#include "ios/src/zavDERURUdazaManager.h"
#include "ios/src/zavDEZODUvozozManager.h"
#include "ios/src/zavRIZIVOvediManager.h"
#include "ios/src/zavVIVOrori.h"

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
