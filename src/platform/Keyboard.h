#pragma once
// Logical key codes (the host's own numbering; a display back end maps its key symbols onto them) and the live
// keyboard state that the hot-key poll reads while a menu tracks.
#include <cstdint>

namespace qiro {

namespace KeyCode {
inline constexpr uint32_t a = 0, s = 1, d = 2, f = 3, h = 4, g = 5, z = 6, x = 7, c = 8, v = 9, b = 11, q = 12, w = 13,
                          e = 14, r = 15, y = 16, t = 17, o = 31, u = 32, i = 34, p = 35, l = 37, j = 38, k = 40,
                          n = 45, m = 46;
inline constexpr uint32_t digit1 = 18, digit2 = 19, digit3 = 20, digit4 = 21, digit5 = 23, digit6 = 22, digit7 = 26,
                          digit8 = 28, digit9 = 25, digit0 = 29;
inline constexpr uint32_t equal = 24, minus = 27, comma = 43, period = 47, slash = 44;
inline constexpr uint32_t returnKey = 36, escape = 53, keypadEnter = 76;
}  // namespace KeyCode

class KeyboardState {
public:
    virtual ~KeyboardState() = default;
    // Whether the key is held down now, whichever application has the focus (main thread).
    virtual bool isKeyDown(uint32_t keyCode) const = 0;
    // The modifier flags held now (ModifierKey bits).
    virtual uint32_t modifierFlags() const = 0;
};

}  // namespace qiro
