// The rows of the rule language's tables: reading a row's values, their defaults and
// ranges, and running its builder.

#include "source/filters/rules/zavRuleRows.h"

#include <cstring>
#include <string>

#include "source/filters/zavMutipleEffectFilter.h"
#include "source/filters/rules/zavParserArgs.h"

namespace ZAV {

// The filter is returned even when there is no effect filter to append it to; a null filter is
// never appended.
ZAVImageFilterInterfaceAbstract* zavAppendFilter(ZAVImageFilterInterfaceAbstract* filter, ZAVMutipleEffectFilter* fltr) {
    if (fltr && filter) fltr->appendFilter(filter);
    return filter;
}

// kZAVOtherSpelling is compared by address, so only the shared marker joins a row to the entry
// before it. For example, "colorMapping" joins the "cm" entry. Rows with null arguments, such as
// "mid", are skipped. An other spelling with no entry before it becomes an entry of its own.
std::vector<ZAVRuleWordHelp> zavSubKeywordHelp(const ZAVSubKeyword* rows, size_t rowCount) {
    std::vector<ZAVRuleWordHelp> help;
    for (size_t k = 0; k < rowCount; ++k) {
        const char* arguments = rows[k].arguments;
        if (!arguments) continue;
        if (arguments == kZAVOtherSpelling && !help.empty())
            help.back().names.push_back(rows[k].word);
        else
            help.push_back({{rows[k].word}, arguments});
    }
    return help;
}

namespace {

// The values of a row: each kind into its own array, in order.
class RowTargets : public ZAVScanTargets {
public:
    explicit RowTargets(ZAVRuleValues& v) : m_v(v) {}
    // Each kind keeps its own count, so ints and floats fill their arrays in the order the format
    // gives them; a value past the ninth of its kind gets no target.
    int* nextInt() override { return m_ints < kZAVMaxRuleValues ? &m_v.i[m_ints++] : nullptr; }
    float* nextFloat() override { return m_floats < kZAVMaxRuleValues ? &m_v.f[m_floats++] : nullptr; }
    char* nextChar() override { return nullptr; }
    char* nextWord(size_t width) override {
        // The width must leave room for the terminating zero: %255s fits, while %1024s gets no
        // target.
        if (m_words >= kZAVMaxRuleWords || width >= kZAVMaxRuleWordBytes) return nullptr;
        return m_v.word[m_words++];
    }
    int* nextPosition() override { return nullptr; }

private:
    ZAVRuleValues& m_v;
    int m_ints = 0;
    int m_floats = 0;
    int m_words = 0;
};

// Gives the values the step left out their rows' defaults and checks the values read
// against their ranges. False (after the message) when one is refused.
bool settleValues(const ZAVRuleRow& row, ZAVRuleValues& v, const char* text) {
    // One kind per value of the format. k indexes both the kinds and the row's values, while the
    // float and int counters follow RowTargets' order of filling.
    const std::vector<char> kinds = zavFormatValueKinds(row.format);
    int floats = 0, ints = 0;
    for (size_t k = 0; k < kinds.size() && k < row.values.size(); ++k) {
        const ZAVRuleValue& value = row.values[k];
        float* f = kinds[k] == 'f' && floats < kZAVMaxRuleValues ? &v.f[floats++] : nullptr;
        int* i = kinds[k] == 'd' && ints < kZAVMaxRuleValues ? &v.i[ints++] : nullptr;
        if (!f && !i) continue;
        // A position past the count read was left out of the step. Without a default, it keeps the
        // zero it was initialised with.
        if (static_cast<int>(k) >= v.read) {
            if (value.defaultValue) {
                if (f) *f = static_cast<float>(*value.defaultValue);
                if (i) *i = static_cast<int>(*value.defaultValue);
            }
            continue;
        }
        if (value.outside != ZAVOutOfRange::kRefused) continue;
        // For wave, the range holds only when exactly one value was read, so the motion given
        // among three or four values may take any sign.
        if (value.onlyWhenRead != 0 && value.onlyWhenRead != v.read) continue;
        const double x = f ? static_cast<double>(*f) : static_cast<double>(*i);
        // The bounds are inclusive. With low set to denorm_min, 0 is refused and any positive
        // value passes.
        if (x >= value.low && x <= value.high && !(value.zeroOutside && x == 0)) continue;
        if (!value.refusedMessage) {
            if (row.invalidMessage) ZAV_LOG_ERROR(row.invalidMessage, ZAV_ECHO(text));
        } else if (value.refusedTight) {
            if (f) ZAV_LOG_ERROR_TIGHT(value.refusedMessage, x);
            if (i) ZAV_LOG_ERROR_TIGHT(value.refusedMessage, *i);
        } else {
            if (f) ZAV_LOG_ERROR(value.refusedMessage, x);
            if (i) ZAV_LOG_ERROR(value.refusedMessage, *i);
        }
        // Only the first refused value is reported.
        return false;
    }
    return true;
}

}  // namespace

ZAVImageFilterInterfaceAbstract* zavRunRuleRow(const ZAVRuleRow& row, const char* text, const char* step,
                                               ZAVMutipleEffectFilter* fltr) {
    text = zavOrEmpty(text);
    // A sub-keyword row reads its word, then runs that word's row on the rest of the text; the
    // keyword's whole text becomes the step.
    if (row.subKeywords) {
        std::string word;
        const char* values = zavReadSubKeyword(text, word, row.subKeywordIgnoresCase);
        const std::span<const ZAVRuleRow> rows = row.subKeywords();
        return zavRunSubKeyword(rows.data(), rows.size(), word, values, fltr, text);
    }
    ZAVRuleValues v;
    // start may move the reading point, as zavLomoValuesStart does, while step keeps the whole
    // text for messages.
    v.text = row.start ? row.start(text) : text;
    v.step = step ? step : text;
    // A row without a format builds from default-initialised values, with read equal to 0.
    if (row.format) {
        RowTargets targets(v);
        v.read = zavScanTargets(v.text, row.format, targets);
        // The message echoes the text as given to the row, not from where start moved the reading.
        if (v.read < row.minRead) {
            if (row.invalidMessage) ZAV_LOG_ERROR(row.invalidMessage, ZAV_ECHO(text));
            return nullptr;
        }
        if (!settleValues(row, v, text)) return nullptr;
    }
    return zavAppendFilter(row.build(v, fltr), fltr);
}

ZAVImageFilterInterfaceAbstract* zavRunSubKeyword(const ZAVSubKeyword* rows, size_t rowCount, const std::string& word,
                                                  const char* values, ZAVMutipleEffectFilter* fltr, const char* step) {
    values = zavOrEmpty(values);
    const ZAVSubKeyword* row = nullptr;
    // The first exact match wins; lowering the case, when a row asks for it, happens when the word
    // is read, not here.
    for (size_t k = 0; k < rowCount && !row; ++k)
        if (word == rows[k].word) row = &rows[k];
    if (!row) {
        // The message echoes the values text after the unknown word.
        ZAV_LOG_ERROR(kZAVInvalidParameters, ZAV_ECHO(values));
        return nullptr;
    }
    return zavRunRuleRow(*row, values, step, fltr);
}

}  // namespace ZAV
