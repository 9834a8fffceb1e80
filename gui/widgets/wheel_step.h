#pragma once
// The value a dial moves to for one wheel notch.

// Up by one below `max_value` for a positive `dy`, down by one above `min_value` for a
// negative one; otherwise unchanged. No clamping: a value outside the range stays there.
constexpr int wheel_step(int value, int dy, int min_value, int max_value) {
    if (dy > 0) {
        return value < max_value ? value + 1 : value;
    }
    if (dy < 0) {
        return value > min_value ? value - 1 : value;
    }
    return value;
}
