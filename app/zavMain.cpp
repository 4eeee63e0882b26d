// zav-app: the application. Runs the bundle's host script with the app's views.
#include "zavAppDelegate.h"
#include "zavDERURUdazaManager.h"
#include "zavRIZIVOvediManager.h"

int main(int argc, char** argv) {
    ZAV::zavRegisterHostModules();
    ZAV::zavRegisterVideoModules();
    return platform::applicationMain(argc, argv, [] { return std::make_shared<ZAV::AppDelegate>(); });
}
