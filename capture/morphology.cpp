// Structuring elements and the morphology that cleans the background mask.
#include <cstring>

#include "enhance.h"

namespace {

// Every element row's members are one run of offsets, so a member test over a
// row is a count of hits in one span of a grid row, read from prefix counts.
struct ElementRows {
    int32_t count;
    int32_t dy[kMaxElementSide];
    int32_t first[kMaxElementSide]; // dx of the row's first member
    int32_t last[kMaxElementSide];  // dx of its last member
};

ElementRows RowsOf(const StructuringElement& e)
{
    ElementRows rows{};
    const int32_t centre = e.size / 2;
    for (int32_t row = 0; row < e.size; ++row) {
        int32_t first = -1;
        int32_t last = -1;
        for (int32_t col = 0; col < e.size; ++col) {
            if (e.flags[row * e.size + col]) {
                if (first < 0)
                    first = col;
                last = col;
            }
        }
        if (first < 0)
            continue;
        rows.dy[rows.count] = row - centre;
        rows.first[rows.count] = first - centre;
        rows.last[rows.count] = last - centre;
        ++rows.count;
    }
    return rows;
}

enum class Rule {
    Dilate,       // a 0 cell becomes 255 when a member inside the grid is non-zero
    DilateBorder, // ... or when a member lies outside the grid
    Erode,        // a 255 cell becomes 0 when a member inside the grid is 0
};

void ApplyRule(const StructuringElement& element, Rule rule, uint8_t* grid)
{
    if (element.size == 0)
        return;
    const ElementRows rows = RowsOf(element);
    uint8_t copy[kGridCells];
    std::memcpy(copy, grid, sizeof copy);
    // hits[y][x + 1]: cells among columns 0 .. x of row y that fire the rule.
    static_assert(kGridWidth + 1 <= 256, "prefix counts are bytes");
    uint8_t hits[kGridHeight][kGridWidth + 1];
    for (int32_t y = 0; y < kGridHeight; ++y) {
        hits[y][0] = 0;
        for (int32_t x = 0; x < kGridWidth; ++x) {
            const uint8_t cell = copy[y * kGridWidth + x];
            const bool fires = rule == Rule::Erode ? cell == 0 : cell != 0;
            hits[y][x + 1] = static_cast<uint8_t>(hits[y][x] + fires);
        }
    }
    const bool outsideFires = rule == Rule::DilateBorder;
    const uint8_t subject = rule == Rule::Erode ? 255 : 0;
    const uint8_t result = rule == Rule::Erode ? 0 : 255;
    for (int32_t y = 0; y < kGridHeight; ++y) {
        for (int32_t x = 0; x < kGridWidth; ++x) {
            if (copy[y * kGridWidth + x] != subject)
                continue;
            bool fired = false;
            for (int32_t k = 0; k < rows.count && !fired; ++k) {
                const int32_t yy = y + rows.dy[k];
                const int32_t from = x + rows.first[k];
                const int32_t to = x + rows.last[k];
                if (yy < 0 || yy >= kGridHeight || from < 0 || to >= kGridWidth) {
                    if (outsideFires) {
                        fired = true;
                        continue;
                    }
                    if (yy < 0 || yy >= kGridHeight)
                        continue;
                }
                const int32_t a = from < 0 ? 0 : from;
                const int32_t b = to >= kGridWidth ? kGridWidth - 1 : to;
                fired = a <= b && hits[yy][b + 1] != hits[yy][a];
            }
            if (fired)
                grid[y * kGridWidth + x] = result;
        }
    }
}

} // namespace

StructuringElement MakeStructuringElement(int32_t id, int32_t diameter)
{
    StructuringElement e{};
    if (id == kElementDisk) {
        if (diameter < 1 || diameter > kMaxElementSide)
            return e;
        e.size = diameter;
        const int32_t r = diameter / 2;
        for (int32_t row = 0; row < diameter; ++row) {
            for (int32_t col = 0; col < diameter; ++col) {
                const int32_t dx = col - r;
                const int32_t dy = row - r;
                e.flags[row * diameter + col] = dx * dx + dy * dy <= r * r;
            }
        }
    } else if (id == kElementDiamond || id == kElementRounded) {
        e.size = 5;
        for (int32_t dy = -2; dy <= 2; ++dy) {
            for (int32_t dx = -2; dx <= 2; ++dx) {
                const int32_t ax = dx < 0 ? -dx : dx;
                const int32_t ay = dy < 0 ? -dy : dy;
                const bool member = id == kElementDiamond ? ax + ay <= 2 : !(ax == 2 && ay == 2);
                e.flags[(dy + 2) * 5 + dx + 2] = member;
            }
        }
    }
    return e;
}

void DilateMask(int32_t elementId, uint8_t* grid)
{
    ApplyRule(MakeStructuringElement(elementId, 0), Rule::Dilate, grid);
}

void DilateMaskBorder(uint8_t* grid)
{
    ApplyRule(MakeStructuringElement(kElementRounded, 0), Rule::DilateBorder, grid);
}

void ErodeMask(uint8_t* grid)
{
    ApplyRule(MakeStructuringElement(kElementDisk, 15), Rule::Erode, grid);
}
