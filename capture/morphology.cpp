// Structuring elements and the morphology that cleans the background mask.

#include "enhance.h"

namespace {

static_assert(kGridWidth == 64, "one grid row is one 64-bit mask");
using RowMask = uint64_t;  // bit x: the cell in column x

// Every element row's members are one run of offsets dx = first .. last.
struct ElementRows {
    int32_t count;
    int32_t dy[kMaxElementSide];
    int32_t first[kMaxElementSide];
    int32_t last[kMaxElementSide];
};

ElementRows RowsOf(const StructuringElement& e) {
    ElementRows rows{};
    const int32_t centre = e.size / 2;
    for (int32_t row = 0; row < e.size; ++row) {
        int32_t first = -1;
        int32_t last = -1;
        for (int32_t col = 0; col < e.size; ++col) {
            if (e.flags[row * e.size + col]) {
                if (first < 0) first = col;
                last = col;
            }
        }
        if (first < 0) continue;
        rows.dy[rows.count] = row - centre;
        rows.first[rows.count] = first - centre;
        rows.last[rows.count] = last - centre;
        ++rows.count;
    }
    return rows;
}

// Bit x of the result is bit x + dx of `m`; columns past the grid's edges
// read `outside`.
RowMask Shifted(RowMask m, int32_t dx, bool outside) {
    if (dx == 0) return m;
    if (dx >= 64 || dx <= -64) return outside ? ~RowMask{0} : 0;
    if (dx > 0) return (m >> dx) | (outside ? ~RowMask{0} << (64 - dx) : 0);
    return (m << -dx) | (outside ? (RowMask{1} << -dx) - 1 : 0);
}

enum class Rule {
    Dilate,        // a 0 cell becomes 255 when a member inside the grid is non-zero
    DilateBorder,  // ... or when a member lies outside the grid
    Erode,         // a 255 cell becomes 0 when a member inside the grid is 0
};

// Each grid row as a mask of the cells that fire the rule; a cell changes
// when any member position fires, which is an OR of shifted row masks.
void ApplyRule(const StructuringElement& element, Rule rule, uint8_t* grid) {
    if (element.size == 0) return;
    const ElementRows rows = RowsOf(element);
    const bool outside = rule == Rule::DilateBorder;
    const uint8_t subject = rule == Rule::Erode ? 255 : 0;
    const uint8_t result = rule == Rule::Erode ? 0 : 255;
    RowMask fires[kGridHeight];
    RowMask subjects[kGridHeight];
    for (int32_t y = 0; y < kGridHeight; ++y) {
        RowMask f = 0;
        RowMask s = 0;
        for (int32_t x = 0; x < kGridWidth; ++x) {
            const uint8_t cell = grid[y * kGridWidth + x];
            const bool fire = rule == Rule::Erode ? cell == 0 : cell != 0;
            f |= RowMask{fire} << x;
            s |= RowMask{cell == subject} << x;
        }
        fires[y] = f;
        subjects[y] = s;
    }
    // All reads above come from the grid as it was; now write it.
    for (int32_t y = 0; y < kGridHeight; ++y) {
        RowMask fired = 0;
        for (int32_t k = 0; k < rows.count; ++k) {
            const int32_t yy = y + rows.dy[k];
            const bool inside = yy >= 0 && yy < kGridHeight;
            if (!inside && !outside) continue;
            const RowMask source = inside ? fires[yy] : ~RowMask{0};
            for (int32_t dx = rows.first[k]; dx <= rows.last[k]; ++dx) fired |= Shifted(source, dx, outside);
        }
        const RowMask changed = fired & subjects[y];
        for (int32_t x = 0; x < kGridWidth; ++x) {
            if ((changed >> x) & 1) grid[y * kGridWidth + x] = result;
        }
    }
}

}  // namespace

StructuringElement MakeStructuringElement(int32_t id, int32_t diameter) {
    StructuringElement e{};
    if (id == kElementDisk) {
        if (diameter < 1 || diameter > kMaxElementSide) return e;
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

void DilateMask(int32_t elementId, uint8_t* grid) {
    ApplyRule(MakeStructuringElement(elementId, 0), Rule::Dilate, grid);
}

void DilateMaskBorder(uint8_t* grid) {
    ApplyRule(MakeStructuringElement(kElementRounded, 0), Rule::DilateBorder, grid);
}

void ErodeMask(uint8_t* grid) { ApplyRule(MakeStructuringElement(kElementDisk, 15), Rule::Erode, grid); }
