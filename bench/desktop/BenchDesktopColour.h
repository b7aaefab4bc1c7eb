/* The photo-like desktop that the overlay benches freeze: smooth gradients with per-pixel noise, about what a photo
 * costs a PNG encoder. Shared by the desktop bench (C++) and the peers' probe (C), so that both time the same screen.
 */
#ifndef QIRO_BENCH_DESKTOP_COLOUR_H
#define QIRO_BENCH_DESKTOP_COLOUR_H

/* 0xRRGGBB at (x, y); blue stays below 128. */
static inline unsigned long qiroBenchDesktopColour(int x, int y) {
    const unsigned noise = ((unsigned)x * 2654435761u ^ (unsigned)y * 40503u) >> 27;
    const unsigned r = (x / 8 + noise) & 0xff, g = (y / 6 + noise) & 0xff, b = ((x + y) / 12) & 0x7f;
    return ((unsigned long)r << 16) | ((unsigned long)g << 8) | b;
}

#endif
