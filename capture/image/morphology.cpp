// Structuring elements and the morphology that cleans the background mask.
// The grid is handled as 90 rows of 64-bit masks, one bit per cell, and an
// element placed on every cell at once is an OR of shifted rows.

#include "enhance.h"

namespace {

static_assert(kGridWidth == 64, "one grid row is one 64-bit mask");
using RowMask = uint64_t;  // bit x: the cell in column x
using GridMask = RowMask[kGridHeight];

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

// The cells on which the element, placed there, covers a firing cell; with
// `outside` a member past the grid's edge fires too.
void Fired(const ElementRows& rows, const GridMask fires, bool outside, GridMask fired) {
    // Each distinct run of offsets over every grid row once; rows of an
    // element mostly share their runs.
    RowMask runs[kMaxElementSide][kGridHeight];
    int32_t runOf[kMaxElementSide];
    for (int32_t k = 0; k < rows.count; ++k) {
        runOf[k] = k;
        for (int32_t j = 0; j < k; ++j) {
            if (rows.first[j] == rows.first[k] && rows.last[j] == rows.last[k]) {
                runOf[k] = j;
                break;
            }
        }
        if (runOf[k] != k) continue;
        // A run inside this one (the widest such) gives most of its shifts.
        int32_t inner = -1;
        for (int32_t j = 0; j < k; ++j) {
            if (runOf[j] == j && rows.first[j] >= rows.first[k] && rows.last[j] <= rows.last[k] &&
                (inner < 0 || rows.last[j] - rows.first[j] > rows.last[inner] - rows.first[inner]))
                inner = j;
        }
        for (int32_t y = 0; y < kGridHeight; ++y) {
            RowMask run = 0;
            int32_t dx = rows.first[k];
            if (inner >= 0) {
                run = runs[inner][y];
                for (; dx < rows.first[inner]; ++dx) run |= Shifted(fires[y], dx, outside);
                dx = rows.last[inner] + 1;
            }
            for (; dx <= rows.last[k]; ++dx) run |= Shifted(fires[y], dx, outside);
            runs[k][y] = run;
        }
    }
    for (int32_t y = 0; y < kGridHeight; ++y) {
        RowMask f = 0;
        for (int32_t k = 0; k < rows.count; ++k) {
            const int32_t yy = y + rows.dy[k];
            if (yy >= 0 && yy < kGridHeight)
                f |= runs[runOf[k]][yy];
            else if (outside)
                f = ~RowMask{0};
        }
        fired[y] = f;
    }
}

// Cells equal to `value` as bits.
void CellsEqualTo(const uint8_t* grid, uint8_t value, GridMask mask) {
    for (int32_t y = 0; y < kGridHeight; ++y) {
        RowMask m = 0;
        for (int32_t x = 0; x < kGridWidth; ++x) m |= RowMask{grid[y * kGridWidth + x] == value} << x;
        mask[y] = m;
    }
}

enum class Rule {
    Dilate,        // a 0 cell becomes 255 when a member inside the grid is non-zero
    DilateBorder,  // ... or when a member lies outside the grid
    Erode,         // a 255 cell becomes 0 when a member inside the grid is 0
};

// On any grid: only the cells the rule names change.
void ApplyRule(const StructuringElement& element, Rule rule, uint8_t* grid) {
    if (element.size == 0) return;
    GridMask zero;
    GridMask full;
    CellsEqualTo(grid, 0, zero);
    CellsEqualTo(grid, 255, full);
    GridMask fires;
    for (int32_t y = 0; y < kGridHeight; ++y) fires[y] = rule == Rule::Erode ? zero[y] : ~zero[y];
    GridMask fired;
    Fired(RowsOf(element), fires, rule == Rule::DilateBorder, fired);
    // All reads above come from the grid as it was; now write it.
    const uint8_t result = rule == Rule::Erode ? 0 : 255;
    for (int32_t y = 0; y < kGridHeight; ++y) {
        const RowMask changed = fired[y] & (rule == Rule::Erode ? full[y] : zero[y]);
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

void CleanMask(uint8_t* grid) {
    static const ElementRows diamond = RowsOf(MakeStructuringElement(kElementDiamond, 0));
    static const ElementRows rounded = RowsOf(MakeStructuringElement(kElementRounded, 0));
    static const ElementRows disk = RowsOf(MakeStructuringElement(kElementDisk, 15));
    // A two-valued grid: background is every non-zero cell.
    GridMask zero;
    CellsEqualTo(grid, 0, zero);
    GridMask background;
    for (int32_t y = 0; y < kGridHeight; ++y) background[y] = ~zero[y];
    GridMask fired;
    Fired(diamond, background, false, fired);
    for (int32_t y = 0; y < kGridHeight; ++y) background[y] |= fired[y];
    for (int pass = 0; pass < 2; ++pass) {
        Fired(rounded, background, true, fired);
        for (int32_t y = 0; y < kGridHeight; ++y) background[y] |= fired[y];
    }
    GridMask finger;
    for (int32_t y = 0; y < kGridHeight; ++y) finger[y] = ~background[y];
    Fired(disk, finger, false, fired);
    for (int32_t y = 0; y < kGridHeight; ++y) background[y] &= ~fired[y];
    Fired(rounded, background, false, fired);
    for (int32_t y = 0; y < kGridHeight; ++y) {
        const RowMask cells = background[y] | fired[y];
        for (int32_t x = 0; x < kGridWidth; ++x)
            grid[y * kGridWidth + x] = static_cast<uint8_t>(0 - static_cast<uint8_t>((cells >> x) & 1));
    }
}
