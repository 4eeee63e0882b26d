#pragma once
// The app's host modules: the view managers and native modules the host is
// given when it is built.

namespace ZAV {

// Registers the app's modules with the platform before the host is built.
void zavRegisterHostModules();

}  // namespace ZAV
