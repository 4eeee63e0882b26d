// Built with pkg-config alone: c++ -std=c++20 zavEngineOnly.cpp $(pkg-config --cflags --libs zav-engine)
// Splits a rule into its steps and names the blend modes; no GL context is needed.
#include <cstdio>

#include "source/filters/zavBlendModes.h"
#include "source/filters/rules/zavEffectRuleTokenizer.h"

int main() {
    const ZAV::ZAVEffectRuleTokens tokens = ZAV::zavTokenizeEffectRule("@curve RGB(0,0)(255,230) @blend mp a.png 50");
    for (const auto& step : tokens.steps) std::printf("step %s\n", step.keyword.c_str());
    std::printf("mode 3 is %s\n", ZAV::zavBlendModeName(3));
    return tokens.steps.size() == 2 ? 0 : 1;
}
