#pragma once
// A look as every tool that takes one checks it: built whole with the engine's log kept
// back, and, when a step builds nothing or the engine complains of one, refused in one
// line that names each such step and what is wrong with it in plain words. The engine's
// log itself is for -v (it goes on to the log sink the tool has set).

#include <memory>
#include <string>
#include <vector>

#include "source/filters/zavMutipleEffectFilter.h"

namespace zavtools {

// Notes why a texture a rule names could not be loaded (a tool's texture or image loader
// says it here rather than on stderr): the step that names it is refused with the reason.
void noteTextureFailure(const std::string& name, const std::string& reason);

// A look built whole from its rule.
struct BuiltLook {
    std::unique_ptr<ZAV::ZAVMutipleEffectFilter> effect;  // null when the rule builds no filter
    std::vector<std::string> engineSaid;                  // what the engine logged while building it
    size_t steps = 0;                                     // the rule's steps
    // Every step built its filter and the engine said nothing of them.
    bool whole() const;
};

// Builds the look with the texture loader at the intensity (needs a current GL context).
// What the engine logs meanwhile is kept in engineSaid and then passed on to the log sink.
BuiltLook buildLook(const std::string& rule, ZAV::ZAVTextureLoadFun loader, void* loaderArg, float intensity);

// Why a look that is not whole is refused, in one line without the program's name: each
// step that cannot be built, with what is wrong ("step 2 \"@bogus 1\": unknown keyword
// \"bogus\" (zav-filter --list shows them all) [engine: ...]"), then "the rule builds no
// filter" when no step built, else "nothing written" and the note given (each step is
// built again on its own: needs a current GL context).
std::string lookRefusal(const std::string& rule, const BuiltLook& built, ZAV::ZAVTextureLoadFun loader,
                        void* loaderArg, const std::string& partialNote = "");

// Builds the look only to check it: "" when it is whole, else its refusal (lookRefusal).
std::string checkLook(const std::string& rule, ZAV::ZAVTextureLoadFun loader, void* loaderArg);

// Reads an intensity as every tool takes it (and the app's views): a number written plainly
// (zavPlainNumber) from 0 to 1; false with the reason ("-i needs a number from 0 to 1",
// "-i 5 is outside 0 to 1").
bool readIntensity(const char* text, float& intensity, std::string& why);

}  // namespace zavtools
