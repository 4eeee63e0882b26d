// A look as every tool that takes one checks it: built whole, and refused in one line that
// names each step that cannot be built.

#include "tools/zavLookSteps.h"

#include <cmath>
#include <map>
#include <mutex>

#include "source/common/zavLog.h"
#include "source/filters/rules/zavDataParsingEngine.h"
#include "source/filters/rules/zavEffectRuleLoading.h"
#include "source/filters/rules/zavEffectRuleTokenizer.h"
#include "source/filters/rules/zavParserArgs.h"
#include "tools/zavRuleVocabulary.h"

namespace zavtools {

namespace {

// Collects what the engine logs while alive instead of passing it on.
class EngineMessages {
public:
    // Installs a sink that collects each text and keeps the previous sink; the destructor puts it
    // back, so nested instances must end in reverse order of creation.
    EngineMessages() {
        m_previous = ZAV::zavSetLogSink([this](const std::string& text) { m_texts.push_back(text); });
    }
    ~EngineMessages() { ZAV::zavSetLogSink(std::move(m_previous)); }
    const std::vector<std::string>& texts() const { return m_texts; }

private:
    std::vector<std::string> m_texts;
    ZAV::LogSink m_previous;
};

// Why textures could not be loaded, by name (loaders may run on any GL thread).
std::mutex g_textureFailuresMutex;
std::map<std::string, std::string>& textureFailures() {
    // Allocated on first use and never freed, so no destructor runs for it at exit; every access
    // goes through g_textureFailuresMutex.
    static auto* failures = new std::map<std::string, std::string>;
    return *failures;
}

std::string textureFailure(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_textureFailuresMutex);
    const auto it = textureFailures().find(name);
    // An empty string means no reason was noted, and textureNotLoaded then leaves out the
    // parenthesis.
    return it == textureFailures().end() ? std::string() : it->second;
}

// The message of an error frame on one line (the banners and source line left out).
std::string messageText(const std::string& frame) {
    static const std::string banner = "❌❌❌";
    std::string text = frame;
    const size_t open = text.find(banner);
    if (open != std::string::npos) {
        const size_t start = open + banner.size();
        const size_t close = text.find(banner, start);
        // Keeps the text between the first banner and the next; with no closing banner, everything
        // after the first one is kept.
        text = text.substr(start, close == std::string::npos ? std::string::npos : close - start);
    }
    std::string line;
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            // A run of line breaks becomes a single space, and no space is added to an empty line.
            if (!line.empty() && line.back() != ' ') line += ' ';
        } else {
            line += c;
        }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    while (!line.empty() && line.front() == ' ') line.erase(line.begin());
    return line;
}

// Skips only spaces and tabs at first, then runs up to the first character zavIsArgSpace accepts;
// returns "" when from is at or past the end.
std::string firstWord(const std::string& text, size_t from = 0) {
    size_t i = from;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t end = i;
    while (end < text.size() && !ZAV::zavIsArgSpace(text[end])) ++end;
    return text.substr(i, end - i);
}

// Splits on runs of characters zavIsArgSpace accepts, so no empty words come out.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && ZAV::zavIsArgSpace(text[i])) ++i;
        size_t end = i;
        while (end < text.size() && !ZAV::zavIsArgSpace(text[end])) ++end;
        if (end > i) out.push_back(text.substr(i, end - i));
        i = end;
    }
    return out;
}

// "the texture "NAME" could not be loaded", with the loader's reason when it gave one.
std::string textureNotLoaded(const std::string& name) {
    const std::string reason = textureFailure(name);
    return "the texture \"" + name + "\" could not be loaded" + (reason.empty() ? "" : " (" + reason + ")");
}

// Says in plain words what is wrong with one step, given what the engine logged for it.
std::string explainStep(const std::string& keyword, const std::string& args, const std::string& engineSaid) {
    const RuleKeyword* k = findRuleKeyword(keyword);
    if (!k) {
        if (keyword.empty()) return "an \"@\" with no keyword after it";
        return "unknown keyword \"" + keyword + "\" (zav-filter --list shows them all)";
    }
    if (!k->subKeywords.empty()) {
        const std::string sub = firstWord(args);
        const RuleSubKeyword* s = findRuleSubKeyword(*k, sub);
        if (!s) {
            std::string known;
            for (const auto& entry : k->subKeywords)
                for (const std::string& n : entry.names) known += (known.empty() ? "" : ", ") + n;
            if (sub.empty()) return "@" + keyword + " needs a sub-keyword (one of " + known + ")";
            return "\"" + sub + "\" is not a sub-keyword of @" + keyword + " (one of " + known + ")";
        }
        // An engine message naming "Load " or "loadResources" is read as a texture failure; the
        // texture is the word after the sub-keyword, as in args "image foo.png", where w[1] is
        // "foo.png".
        if (engineSaid.find("Load ") != std::string::npos || engineSaid.find("loadResources") != std::string::npos) {
            const std::vector<std::string> w = words(args);
            return textureNotLoaded(w.size() > 1 ? w[1] : std::string());
        }
        return "bad arguments for @" + keyword + " " + sub + " (expected " + s->arguments + ")";
    }
    const std::vector<std::string> w = words(args);
    if (k->firstWordIsBlendMode && !w.empty() && !isBlendModeWord(w[0]))
        return "unknown blend mode \"" + w[0] + "\" (zav-filter --list shows the 30 modes)";
    // The texture word is named only when the keyword says which word it is, the engine reported a
    // failed loadResources, and the arguments reach that index.
    if (k->textureWordIndex >= 0 && engineSaid.find("loadResources failed") != std::string::npos &&
        static_cast<size_t>(k->textureWordIndex) < w.size())
        return textureNotLoaded(w[size_t(k->textureWordIndex)]);
    return "bad arguments for @" + keyword + " (expected " + k->arguments + ")";
}

std::string stepText(const std::string& rule, size_t from, size_t to) {
    std::string s = rule.substr(from, to - from);
    for (char& c : s)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    while (!s.empty() && s.back() == ' ') s.pop_back();
    // Longer text is cut to 57 characters plus "...", so a 61-character step is shown as 60.
    if (s.size() > 60) s = s.substr(0, 57) + "...";
    return s;
}

// Builds each step of the rule on its own and says, for those the engine complained of or
// that built nothing, which step and why ("" when none).
std::string failedSteps(const std::string& rule, ZAV::ZAVTextureLoadFun loader, void* loaderArg) {
    // Each step is built alone in a fresh scratch filter with its own log capture, so one step's
    // failure cannot hide another's.
    const ZAV::ZAVEffectRuleTokens tokens = ZAV::zavTokenizeEffectRule(rule.c_str());
    std::string line;
    for (size_t i = 0; i < tokens.steps.size(); ++i) {
        const ZAV::ZAVEffectRuleStep& step = tokens.steps[i];
        std::vector<std::string> said;
        bool built = false;
        {
            EngineMessages messages;
            ZAV::ZAVMutipleEffectFilter scratch;
            scratch.setTextureLoader(loader, loaderArg);
            ZAV::ZAVDataParsingEngine::dispatch(step.keyword.c_str(), rule.c_str() + step.argsOffset, &scratch);
            said = messages.texts();
            // A step counts as built when its scratch filter gained at least one inner filter.
            built = !scratch.innerFilters(false).empty();
        }
        if (said.empty() && built) continue;
        // Searches backward for the '@' that starts this step from where its keyword would begin;
        // std::min keeps the unsigned subtraction from going below zero.
        const size_t begin = rule.rfind('@', step.argsOffset - std::min(step.argsOffset, step.keyword.size()));
        // The step runs up to the next step's '@', or to the end of the rule, so its args include
        // everything up to the next step.
        const size_t end = i + 1 < tokens.steps.size()
                               ? rule.rfind('@', tokens.steps[i + 1].argsOffset - tokens.steps[i + 1].keyword.size())
                               : rule.size();
        const std::string args = rule.substr(step.argsOffset, end - step.argsOffset);
        std::string engineSaid;
        for (const std::string& t : said) {
            std::string m = messageText(t);
            if (m.size() > 80) m = m.substr(0, 77) + "...";
            engineSaid += (engineSaid.empty() ? "" : "; ") + m;
        }
        line += (line.empty() ? "" : "; ") + std::string("step ") + std::to_string(i + 1) + " \"" +
                stepText(rule, begin == std::string::npos ? 0 : begin, end) + "\": " +
                explainStep(step.keyword, args, engineSaid) +
                (engineSaid.empty() ? " [the engine skipped it silently]" : " [engine: " + engineSaid + "]");
    }
    return line;
}

}  // namespace

// A later note for the same name replaces the earlier reason.
void noteTextureFailure(const std::string& name, const std::string& reason) {
    std::lock_guard<std::mutex> lock(g_textureFailuresMutex);
    textureFailures()[name] = reason;
}

bool BuiltLook::whole() const {
    // Every step that builds makes one filter: fewer means a step was dropped, some silently.
    return effect && engineSaid.empty() && effect->innerFilters(false).size() >= steps;
}

BuiltLook buildLook(const std::string& rule, ZAV::ZAVTextureLoadFun loader, void* loaderArg, float intensity) {
    BuiltLook built;
    {
        // The capture ends at the close of this scope, before the texts are passed on below;
        // otherwise zavLogWrite would feed them back into the same capture.
        EngineMessages messages;
        built.effect = ZAV::zavBuildEffectFilter(rule.c_str(), loader, loaderArg, intensity);
        built.engineSaid = messages.texts();
    }
    for (const std::string& text : built.engineSaid) ZAV::zavLogWrite(text);
    built.steps = ZAV::zavTokenizeEffectRule(rule.c_str()).steps.size();
    return built;
}

std::string lookRefusal(const std::string& rule, const BuiltLook& built, ZAV::ZAVTextureLoadFun loader,
                        void* loaderArg, const std::string& partialNote) {
    if (built.whole()) return {};
    // rfind from position 0 only matches at the start, so this is a starts-with test.
    if (rule.rfind("@unavailable", 0) == 0) return "the rule builds no filter: it starts with @unavailable";
    if (built.steps == 0) return "the rule builds no filter: it has no step (a step is an @ and a keyword)";
    std::string line = failedSteps(rule, loader, loaderArg);
    // Every step built alone without complaint, yet the whole look is not whole.
    if (line.empty()) line = "a step cannot be built";
    // Without an effect nothing can be written, so the partial note is not added.
    if (!built.effect) return line + "; the rule builds no filter";
    return line + "; nothing written" + (partialNote.empty() ? "" : " (" + partialNote + ")");
}

std::string checkLook(const std::string& rule, ZAV::ZAVTextureLoadFun loader, void* loaderArg) {
    // Checks at full intensity, 1.0.
    const BuiltLook built = buildLook(rule, loader, loaderArg, 1.0f);
    return lookRefusal(rule, built, loader, loaderArg);
}

bool readIntensity(const char* text, float& intensity, std::string& why) {
    // Read as a view's "intensity" string is read.
    const std::optional<double> number = text ? ZAV::zavPlainNumber(text) : std::nullopt;
    if (!number || !std::isfinite(*number)) {
        why = "-i needs a number from 0 to 1";
        return false;
    }
    const double value = *number;
    // Both bounds are included: "1" is accepted, and "1.5" gives "-i 1.5 is outside 0 to 1".
    if (value < 0.0 || value > 1.0) {
        why = std::string("-i ") + text + " is outside 0 to 1";
        return false;
    }
    intensity = static_cast<float>(value);
    return true;
}

}  // namespace zavtools
