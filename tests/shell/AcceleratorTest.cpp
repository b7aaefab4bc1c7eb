/*
 * Runs one table of accelerator strings through two parsers with different rules: one gives a key
 * code with hotkey modifiers, the other a menu character with menu modifiers. The table is checked
 * once under the current locale and again under a Turkish one, since letter casing must not depend
 * on it. The remaining tests cover the key names, the translation between the two sets of modifier
 * flags, and the reading of bindings from a JSON setting.
 */
#include "platform/Menu.h"
#include "shell/Accelerator.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <clocale>

namespace qiro {
namespace {

// The two parsers report modifiers in separate flag sets, so the k names belong in hotkey
// expectations and the m names in menu ones.
constexpr uint32_t kCtrl = HotkeyModifier::control, kShift = HotkeyModifier::shift, kCmd = HotkeyModifier::command;
constexpr uint32_t mCtrl = ModifierKey::control, mShift = ModifierKey::shift, mCmd = ModifierKey::command;

// One input with both expected results; nullopt means that parser finds no usable key, even where
// the other one does.
struct Reading {
    const char* accelerator;
    std::optional<HotkeyCombination> hotkey;
    std::optional<MenuKeyEquivalent> menu;
};

const std::vector<Reading>& readings() {
    // Pieces are split at plus signs, trimmed, and matched without regard to case; empty pieces
    // are skipped and repeated modifiers merge. The last key wins in both readings, but an unknown
    // key clears the hotkey while the menu ignores it: Ctrl+A+F1 gives no hotkey and menu "a",
    // whereas Ctrl+F1+A gives A in both. The hotkey needs a letter, a digit or a key name, so "="
    // fails there but works in the menu. Key codes are macOS virtual key codes, which follow key
    // positions: 1 is 18 and C is 8.
    static const std::vector<Reading> table = {
        {"Ctrl+Shift+1", HotkeyCombination{18, kCtrl | kShift}, MenuKeyEquivalent{"1", mCtrl | mShift}},
        {"Shift+CommandOrControl+C", HotkeyCombination{8, kShift | kCmd}, MenuKeyEquivalent{"c", mShift | mCmd}},
        {"Ctrl+plus", HotkeyCombination{24, kCtrl}, MenuKeyEquivalent{"=", mCtrl}},
        {"Ctrl+=", std::nullopt, MenuKeyEquivalent{"=", mCtrl}},
        {"Ctrl+é", std::nullopt, MenuKeyEquivalent{"é", mCtrl}},
        {"Ctrl+e\u0301", std::nullopt, MenuKeyEquivalent{"e\u0301", mCtrl}},  // one cluster, upper-cases to É
        {"Ctrl+F1", std::nullopt, std::nullopt},
        {"Ctrl+A+F1", std::nullopt, MenuKeyEquivalent{"a", mCtrl}},
        {"Ctrl+F1+A", HotkeyCombination{0, kCtrl}, MenuKeyEquivalent{"a", mCtrl}},
        {" shift + ctrl + a ", HotkeyCombination{0, kCtrl | kShift}, MenuKeyEquivalent{"a", mCtrl | mShift}},
        {"\tCTRL\t+SHIFT+4", HotkeyCombination{21, kCtrl | kShift}, MenuKeyEquivalent{"4", mCtrl | mShift}},
        {"ctrl+shift+4", HotkeyCombination{21, kCtrl | kShift}, MenuKeyEquivalent{"4", mCtrl | mShift}},
        {"Meta+Cmd+S", HotkeyCombination{1, kCmd}, MenuKeyEquivalent{"s", mCmd}},
        {"Ctrl+Ctrl+Alt+Option+Z", HotkeyCombination{6, kCtrl | HotkeyModifier::option},
         MenuKeyEquivalent{"z", mCtrl | ModifierKey::option}},
        {"Ctrl+Shift", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"++", std::nullopt, std::nullopt},
        {"Ctrl++A", HotkeyCombination{0, kCtrl}, MenuKeyEquivalent{"a", mCtrl}},
        {"A", HotkeyCombination{0, 0}, MenuKeyEquivalent{"a", 0}},
        {"Ctrl+A+B", HotkeyCombination{11, kCtrl}, MenuKeyEquivalent{"b", mCtrl}},
        // Digits by numeric value; the menu shows the character itself.
        {"Ctrl+\uFF11", HotkeyCombination{18, kCtrl}, MenuKeyEquivalent{"\uFF11", mCtrl}},  // full-width one
        {"Ctrl+\u2460", HotkeyCombination{18, kCtrl}, MenuKeyEquivalent{"\u2460", mCtrl}},  // circled one
        {"Ctrl+\u0663", HotkeyCombination{20, kCtrl}, MenuKeyEquivalent{"\u0663", mCtrl}},  // Arabic-Indic three
        {"Ctrl+\u56DB", std::nullopt, MenuKeyEquivalent{"\u56DB", mCtrl}},  // CJK four is a letter, not A to Z
        {"Ctrl+\u2469", std::nullopt, MenuKeyEquivalent{"\u2469", mCtrl}},  // circled ten: not 0 to 9
        {"Ctrl+\u00BD", std::nullopt, MenuKeyEquivalent{"\u00BD", mCtrl}},  // one half: not whole
        // Letters by full upper-casing.
        {"Ctrl+\u00DF", HotkeyCombination{1, kCtrl}, MenuKeyEquivalent{"\u00DF", mCtrl}},   // sharp s -> SS
        {"Ctrl+\u0131", HotkeyCombination{34, kCtrl}, MenuKeyEquivalent{"\u0131", mCtrl}},  // dotless i -> I
        {"Ctrl+I", HotkeyCombination{34, kCtrl}, MenuKeyEquivalent{"i", mCtrl}},
        // Line breaks are not trimmed: "A\n" is two characters.
        {"Ctrl+A\n", std::nullopt, std::nullopt},
        // A "+" carrying a combining mark is no separator.
        {"Ctrl+\u0301", std::nullopt, std::nullopt},
        {"Ctrl++\u0301", std::nullopt, MenuKeyEquivalent{"+\u0301", mCtrl}},
        // Space separators other than the ASCII space are trimmed too.
        {"\u3000Ctrl\u00A0+\u2003K", HotkeyCombination{40, kCtrl}, MenuKeyEquivalent{"k", mCtrl}},
        {"Ctrl+PERIOD", HotkeyCombination{47, kCtrl}, MenuKeyEquivalent{".", mCtrl}},
        {"Ctrl+Slash+comma", HotkeyCombination{43, kCtrl}, MenuKeyEquivalent{",", mCtrl}},
        {"Ctrl+minus+Tab", std::nullopt, MenuKeyEquivalent{"-", mCtrl}},
    };
    return table;
}

// Shared by two tests so that exactly the same expectations hold under both locales. The trace
// names the failing accelerator.
void expectReadings() {
    for (const Reading& r : readings()) {
        SCOPED_TRACE(r.accelerator);
        EXPECT_EQ(parseAccelerator(r.accelerator), r.hotkey);
        EXPECT_EQ(parseHotkeyString(r.accelerator), r.menu);
    }
}

TEST(Accelerator, BothReadingsOfTheTable) { expectReadings(); }

TEST(Accelerator, ReadingsIgnoreATurkishProcessLocale) {
    // Copied before the default changes, so that it can be restored at the end.
    const icu::Locale previous = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
    ASSERT_TRUE(U_SUCCESS(status));
    const char* savedC = std::setlocale(LC_ALL, nullptr);
    // The pointer from setlocale may be overwritten by the next call, so the name is copied into a
    // string first.
    const std::string saved = savedC ? savedC : "C";
    std::setlocale(LC_ALL, "tr_TR.UTF-8");  // may be missing; ICU's default is what matters most
    expectReadings();
    // Turkish casing would give "ı" from "I" and "İ" from "i".
    EXPECT_EQ(parseHotkeyString("SHIFT+I")->keyEquivalent, "i");
    EXPECT_EQ(parseAccelerator("shift+i"), (HotkeyCombination{34, kShift}));
    // Both locales are process-wide; left in place, they would carry over into tests that run
    // later in the same process.
    std::setlocale(LC_ALL, saved.c_str());
    icu::Locale::setDefault(previous, status);
}

TEST(Accelerator, KeyNames) {
    // Digit codes are not consecutive (5 is 23, 9 is 25, 0 is 29), so they cannot be computed from
    // the digit. "equal" and "PLUS" share code 24 because they sit on one key, while the bare
    // signs are not accepted as names.
    const std::vector<std::pair<const char*, std::optional<uint32_t>>> table = {
        {"a", 0},
        {"Z", 6},
        {"0", 29},
        {"9", 25},
        {"5", 23},
        {"equal", 24},
        {"PLUS", 24},
        {"minus", 27},
        {"slash", 44},
        {"=", std::nullopt},
        {"-", std::nullopt},
        {"space", std::nullopt},
        {"F1", std::nullopt},
        {"\u00E9", std::nullopt},
    };
    for (const auto& [name, code] : table) {
        SCOPED_TRACE(name);
        EXPECT_EQ(keyCodeForKeyName(name), code);
    }
}

TEST(Accelerator, CarbonModifiersIgnoreOtherFlags) {
    EXPECT_EQ(carbonModifiers(ModifierKey::shift), HotkeyModifier::shift);
    EXPECT_EQ(carbonModifiers(ModifierKey::option), HotkeyModifier::option);
    EXPECT_EQ(carbonModifiers(ModifierKey::control), HotkeyModifier::control);
    EXPECT_EQ(carbonModifiers(ModifierKey::command), HotkeyModifier::command);
    // Three flags with no hotkey counterpart plus the low sixteen bits: they must be dropped, not
    // passed through, and must not disturb the real modifiers in the check after next.
    const uint32_t noise = ModifierKey::capsLock | ModifierKey::numericPad | ModifierKey::function | 0xFFFFu;
    EXPECT_EQ(carbonModifiers(noise), 0u);
    EXPECT_EQ(carbonModifiers(noise | ModifierKey::control | ModifierKey::shift),
              HotkeyModifier::control | HotkeyModifier::shift);
}

TEST(Accelerator, BindingsFromTheSetting) {
    EXPECT_TRUE(hotkeyBindingsFrom(std::nullopt).empty());
    EXPECT_TRUE(hotkeyBindingsFrom(Json("x")).empty());
    // One element that is not an object empties the whole result, although the first entry is
    // valid.
    EXPECT_TRUE(hotkeyBindingsFrom(Json::array({Json::object({{"name", "a"}, {"key", "A"}}), 3})).empty());
    // Within an array of objects, faults are handled one by one. An entry whose name is missing or
    // not a string is dropped, as with 5 here. A missing or non-string key keeps its entry with an
    // empty key.
    const auto bindings = hotkeyBindingsFrom(Json::parse(
        R"([{"name":"capture_area","key":"Ctrl+4"},{"name":5,"key":"A"},{"key":"B"},{"name":"open_history"},
            {"name":"show_toolbar","key":7}])"));
    // Three of the five entries remain, in their input order.
    EXPECT_EQ(bindings,
              (std::vector<HotkeyBinding>{{"capture_area", "Ctrl+4"}, {"open_history", ""}, {"show_toolbar", ""}}));
}

}  // namespace
}  // namespace qiro
