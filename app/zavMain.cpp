// zav-app: the application. Runs the bundle's host script with the app's views.
#include <cstdio>
#include <exception>
#include <new>

#include "platform/dispatch/zavAddressSpace.h"
#include "app/zavAppDelegate.h"
#include "app/zavHostModules.h"

int main(int argc, char** argv) {
    platform::applyAddressSpaceSettings();
    ZAV::zavRegisterHostModules();
    // Blocks on queues and commands report their own failures (a rejected promise, a
    // logged load); what escapes to here ends the app with the reason, not an abort.
    try {
        return platform::applicationMain(argc, argv, [] { return std::make_shared<ZAV::AppDelegate>(); });
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "zav-app: out of memory\n");
        return 1;
    } catch (const std::exception& e) {
        // A thread that could not be started (an address-space limit reached), say.
        std::fprintf(stderr, "zav-app: %s\n", e.what());
        return 1;
    }
}
