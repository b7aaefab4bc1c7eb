/*
 * Turns accelerator text into a hot-key code with a modifier mask, or into a menu character with
 * modifier flags. Both parsers take the same path: tokens cuts the text into trimmed pieces,
 * modifierWord picks out the modifiers, and what remains is looked up as a key. They differ in how
 * strict they are about that key, so one text can have a menu reading and no hot-key reading.
 * hotkeyBindingsFrom only extracts name and key pairs from the setting and leaves the keys
 * unparsed. carbonModifiers brings the flags of a live event into the same mask as
 * parseAccelerator, so the two can be compared.
 */
#include "shell/Accelerator.h"

#include "platform/Keyboard.h"
#include "platform/Menu.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace qiro {
namespace {

using icu::UnicodeString;

// Invalid UTF-8 becomes U+FFFD, so any bytes read as some text.
UnicodeString fromUtf8(std::string_view text) {
    return UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The grapheme clusters of the text, in the root locale.
std::vector<UnicodeString> graphemes(const UnicodeString& text) {
    std::vector<UnicodeString> out;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // The status has to be checked before the iterator is used, since ICU reports a failed
    // creation through it.
    if (U_FAILURE(status) || !it) {
        // Without break data every code point stands alone.
        for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
            out.push_back(UnicodeString(text, i, text.moveIndex32(i, 1) - i));
        }
        return out;
    }
    it->setText(text);
    int32_t start = it->first();
    // Each pair of neighbouring boundaries delimits one cluster. Empty text has no second
    // boundary, so the result is empty.
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        out.push_back(UnicodeString(text, start, end - start));
    }
    return out;
}

bool isTrimmed(UChar32 c) { return c == 0x09 || u_charType(c) == U_SPACE_SEPARATOR; }

// Moves by code points rather than UTF-16 units, so a surrogate pair is never cut in half. A piece
// made of blanks alone ends with begin equal to end and comes back empty.
UnicodeString trimmed(const UnicodeString& piece) {
    int32_t begin = 0;
    int32_t end = piece.length();
    while (begin < end && isTrimmed(piece.char32At(begin))) begin = piece.moveIndex32(begin, 1);
    while (end > begin) {
        const int32_t previous = piece.moveIndex32(end, -1);
        if (!isTrimmed(piece.char32At(previous))) break;
        end = previous;
    }
    return UnicodeString(piece, begin, end - begin);
}

// Pieces between "+" clusters (a "+" carrying a combining mark is part of its piece), trimmed, empty ones dropped.
std::vector<UnicodeString> tokens(std::string_view accelerator) {
    std::vector<UnicodeString> out;
    UnicodeString current;
    auto flush = [&] {
        UnicodeString token = trimmed(current);
        if (!token.isEmpty()) out.push_back(token);
        current.remove();
    };
    for (const UnicodeString& cluster : graphemes(fromUtf8(accelerator))) {
        // Comparing whole clusters makes every bare "+" a separator: "Ctrl++" yields just "Ctrl",
        // which is why the plus key has to be written as the word "plus".
        if (cluster == UnicodeString(u"+")) {
            flush();
        } else {
            current += cluster;
        }
    }
    // The last piece has no "+" after it, so it must be flushed here or the key of "Ctrl+2" would
    // be lost.
    flush();
    return out;
}

// The parameter is a copy because toLower changes the string in place. The fixed root locale keeps
// "SHIFT" matching "shift" even under Turkish casing rules.
UnicodeString lowered(UnicodeString text) { return text.toLower(icu::Locale::getRoot()); }

std::string loweredUtf8(const UnicodeString& text) { return toUtf8(lowered(text)); }

enum class Modifier { none, command, shift, option, control };

Modifier modifierWord(const UnicodeString& token) {
    const std::string word = loweredUtf8(token);
    if (word == "shift") return Modifier::shift;
    if (word == "alt" || word == "option") return Modifier::option;
    if (word == "control" || word == "ctrl") return Modifier::control;
    if (word == "command" || word == "commandorcontrol" || word == "cmdorctrl" || word == "cmd" || word == "meta") {
        return Modifier::command;
    }
    return Modifier::none;
}

uint32_t hotkeyMask(Modifier m) {
    switch (m) {
        case Modifier::command: return HotkeyModifier::command;
        case Modifier::shift: return HotkeyModifier::shift;
        case Modifier::option: return HotkeyModifier::option;
        case Modifier::control: return HotkeyModifier::control;
        case Modifier::none: break;
    }
    return 0;
}

// Same cases as hotkeyMask but with the menu's flag constants. The two masks are separate number
// spaces and must not be mixed; carbonModifiers converts between them.
uint32_t menuMask(Modifier m) {
    switch (m) {
        case Modifier::command: return ModifierKey::command;
        case Modifier::shift: return ModifierKey::shift;
        case Modifier::option: return ModifierKey::option;
        case Modifier::control: return ModifierKey::control;
        case Modifier::none: break;
    }
    return 0;
}

// Indexed by letter minus 'A', so the order must stay alphabetical.
constexpr uint32_t kLetterCodes[26] = {
    KeyCode::a, KeyCode::b, KeyCode::c, KeyCode::d, KeyCode::e, KeyCode::f, KeyCode::g, KeyCode::h, KeyCode::i,
    KeyCode::j, KeyCode::k, KeyCode::l, KeyCode::m, KeyCode::n, KeyCode::o, KeyCode::p, KeyCode::q, KeyCode::r,
    KeyCode::s, KeyCode::t, KeyCode::u, KeyCode::v, KeyCode::w, KeyCode::x, KeyCode::y, KeyCode::z};
// Indexed by the digit's value, so digit0 must stay first.
constexpr uint32_t kDigitCodes[10] = {KeyCode::digit0, KeyCode::digit1, KeyCode::digit2, KeyCode::digit3,
                                      KeyCode::digit4, KeyCode::digit5, KeyCode::digit6, KeyCode::digit7,
                                      KeyCode::digit8, KeyCode::digit9};

// The named keys both readings share: hot-key code and menu character.
struct NamedKey {
    const char* word;
    uint32_t code;
    const char* character;
};
// "plus" and "equal" deliberately share one key and one character here, so "Cmd+plus" and
// "Cmd+equal" read the same.
constexpr NamedKey kNamedKeys[] = {{"plus", KeyCode::equal, "="},    {"equal", KeyCode::equal, "="},
                                   {"minus", KeyCode::minus, "-"},   {"comma", KeyCode::comma, ","},
                                   {"period", KeyCode::period, "."}, {"slash", KeyCode::slash, "/"}};

const NamedKey* namedKey(const UnicodeString& token) {
    const std::string word = loweredUtf8(token);
    for (const NamedKey& k : kNamedKeys) {
        if (word == k.word) return &k;
    }
    return nullptr;
}

// Tries a single letter, then a single digit, then the key words. A letter that fails the A to Z
// test ends the search at once, while any other single character still reaches the word lookup.
std::optional<uint32_t> keyCodeForName(const UnicodeString& name) {
    const std::vector<UnicodeString> clusters = graphemes(name);
    if (clusters.size() == 1) {
        const UnicodeString& character = clusters.front();
        const UChar32 first = character.char32At(0);
        if (u_hasBinaryProperty(first, UCHAR_ALPHABETIC)) {
            // Full upper-casing: its first cluster must be a plain A to Z ("ß" gives "SS", hence S).
            UnicodeString upper(character);
            upper.toUpper(icu::Locale::getRoot());
            const std::vector<UnicodeString> upperClusters = graphemes(upper);
            // A letter that keeps a combining mark after upper-casing has a first cluster longer
            // than one unit and is refused, as are letters outside the basic plane.
            if (upperClusters.empty() || upperClusters.front().length() != 1) return std::nullopt;
            const char16_t u = upperClusters.front().charAt(0);
            if (u >= u'A' && u <= u'Z') return kLetterCodes[u - u'A'];
            return std::nullopt;
        }
        if (character.countChar32() == 1) {
            const double value = u_getNumericValue(first);
            // Accepts digits of other scripts too: an Arabic-Indic three has the value 3 and gives
            // digit3. "½" has the value 0.5, fails the whole-number test and is refused.
            if (value != U_NO_NUMERIC_VALUE && value >= 0 && value <= 9 && value == static_cast<int>(value)) {
                return kDigitCodes[static_cast<int>(value)];
            }
        }
    }
    if (const NamedKey* k = namedKey(name)) return k->code;
    return std::nullopt;
}

}  // namespace

std::vector<HotkeyBinding> hotkeyBindingsFrom(const std::optional<Json>& setting) {
    std::vector<HotkeyBinding> out;
    if (!setting || !setting->is_array()) return out;
    // Checked in a pass of its own because a single element that is not an object voids the entire
    // list, including the good elements before it.
    for (const Json& element : *setting) {
        if (!element.is_object()) return {};
    }
    for (const Json& element : *setting) {
        auto name = element.find("name");
        if (name == element.end() || !name->is_string()) continue;
        auto key = element.find("key");
        out.push_back({name->get<std::string>(),
                       key != element.end() && key->is_string() ? key->get<std::string>() : std::string()});
    }
    return out;
}

std::optional<uint32_t> keyCodeForKeyName(std::string_view name) { return keyCodeForName(fromUtf8(name)); }

// "Ctrl+Shift+2" gives 0x1000 | 0x0200 = 0x1200 with the code of digit2. Modifiers may stand
// anywhere in the text, and repeating one changes nothing.
std::optional<HotkeyCombination> parseAccelerator(std::string_view key) {
    uint32_t modifiers = 0;
    std::optional<UnicodeString> keyToken;
    for (const UnicodeString& token : tokens(key)) {
        const Modifier m = modifierWord(token);
        if (m != Modifier::none) {
            modifiers |= hotkeyMask(m);
        } else {
            // A later key piece replaces an earlier one even if it turns out to name no key: "A+B"
            // reads as B, and "A+foo" fails as a whole.
            keyToken = token;
        }
    }
    if (!keyToken) return std::nullopt;
    const auto code = keyCodeForName(*keyToken);
    if (!code) return std::nullopt;
    return HotkeyCombination{*code, modifiers};
}

std::optional<MenuKeyEquivalent> parseHotkeyString(std::string_view key) {
    uint32_t mask = 0;
    std::optional<std::string> keyEquivalent;
    for (const UnicodeString& token : tokens(key)) {
        const Modifier m = modifierWord(token);
        if (m != Modifier::none) {
            mask |= menuMask(m);
        } else if (const NamedKey* k = namedKey(token)) {
            keyEquivalent = k->character;
        } else if (graphemes(token).size() == 1) {
            // Unknown longer words match no branch and are skipped, so "A+foo" still gives "a"
            // here, unlike in parseAccelerator.
            keyEquivalent = loweredUtf8(token);
        }
    }
    if (!keyEquivalent) return std::nullopt;
    return MenuKeyEquivalent{*keyEquivalent, mask};
}

// Builds the mask from the four known flags instead of copying bits, so shift with command gives
// 0x0200 | 0x0100 = 0x0300 whatever else is set. Callers rely on this when they compare masks for
// equality.
uint32_t carbonModifiers(uint32_t flags) {
    uint32_t mask = 0;
    if (flags & ModifierKey::shift) mask |= HotkeyModifier::shift;
    if (flags & ModifierKey::option) mask |= HotkeyModifier::option;
    if (flags & ModifierKey::control) mask |= HotkeyModifier::control;
    if (flags & ModifierKey::command) mask |= HotkeyModifier::command;
    return mask;
}

}  // namespace qiro
