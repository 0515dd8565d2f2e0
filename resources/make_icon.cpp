// Draws the application icon and writes it as a Windows .ico file: a chip with three pins on
// each side and an upward arrow on it, at 16x16, 32x32 and 48x48, each a 32-bit image with an
// alpha channel (the BMP-in-ICO form every Windows version reads).
//
// The build uses the committed lorvantele.ico; run this only after changing the drawing:
//   g++ -std=c++20 -O2 -o make_icon resources/make_icon.cpp && ./make_icon resources/lorvantele.ico

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Color {
    double r, g, b, a;
};

constexpr Color clear{0, 0, 0, 0};
constexpr Color body{0x2b, 0x3a, 0x4a, 1};
constexpr Color bodyEdge{0x5a, 0x6e, 0x84, 1};
constexpr Color pin{0xd8, 0xa4, 0x38, 1};
constexpr Color arrow{0x3c, 0xc8, 0x5a, 1};

bool inRect(double x, double y, double left, double top, double right, double bottom) {
    return x >= left && x < right && y >= top && y < bottom;
}

bool inRoundedRect(double x, double y, double left, double top, double right, double bottom, double radius) {
    if (!inRect(x, y, left, top, right, bottom)) return false;
    const double cx = x < left + radius ? left + radius : (x > right - radius ? right - radius : x);
    const double cy = y < top + radius ? top + radius : (y > bottom - radius ? bottom - radius : y);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

// Which side of the line from (ax, ay) to (bx, by) the point lies on.
double side(double x, double y, double ax, double ay, double bx, double by) {
    return (bx - ax) * (y - ay) - (by - ay) * (x - ax);
}

bool inArrow(double x, double y) {
    const bool head = side(x, y, 0.5, 0.24, 0.70, 0.50) >= 0 && side(x, y, 0.70, 0.50, 0.30, 0.50) >= 0 &&
                      side(x, y, 0.30, 0.50, 0.5, 0.24) >= 0;
    return head || inRect(x, y, 0.42, 0.49, 0.58, 0.76);
}

// The colour at a point of the unit square, y pointing down; later layers cover earlier ones.
Color colorAt(double x, double y) {
    if (inArrow(x, y)) return arrow;
    if (inRoundedRect(x, y, 0.22, 0.16, 0.78, 0.84, 0.08)) return body;
    if (inRoundedRect(x, y, 0.18, 0.12, 0.82, 0.88, 0.11)) return bodyEdge;
    for (const double centre : {0.30, 0.50, 0.70}) {
        if (inRect(x, y, 0.04, centre - 0.05, 0.18, centre + 0.05)) return pin;
        if (inRect(x, y, 0.82, centre - 0.05, 0.96, centre + 0.05)) return pin;
    }
    return clear;
}

// One pixel from 8x8 samples, so edges are smooth at 16x16 too.
std::array<std::uint8_t, 4> pixel(int column, int row, int size) {
    constexpr int samples = 8;
    double r = 0, g = 0, b = 0, a = 0;
    for (int sy = 0; sy < samples; ++sy) {
        for (int sx = 0; sx < samples; ++sx) {
            const Color c = colorAt((column + (sx + 0.5) / samples) / size, (row + (sy + 0.5) / samples) / size);
            r += c.r * c.a;
            g += c.g * c.a;
            b += c.b * c.a;
            a += c.a;
        }
    }
    if (a == 0) return {0, 0, 0, 0};
    const auto channel = [](double v) { return static_cast<std::uint8_t>(v + 0.5); };
    // Blue, green, red, alpha: the order of a 32-bit bitmap.
    return {channel(b / a), channel(g / a), channel(r / a), channel(255.0 * a / (samples * samples))};
}

void put16(std::string& out, unsigned v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// One image: a bitmap header with twice the height (colour rows, then the mask rows), the
// colour rows bottom up, then a 1-bit mask (set where fully transparent), rows padded to 4 bytes.
std::string image(int size) {
    const int maskRowBytes = (size + 31) / 32 * 4;
    std::string out;
    put32(out, 40);
    put32(out, static_cast<std::uint32_t>(size));
    put32(out, static_cast<std::uint32_t>(2 * size));
    put16(out, 1);   // planes
    put16(out, 32);  // bits per pixel
    put32(out, 0);   // no compression
    put32(out, static_cast<std::uint32_t>(size * size * 4 + maskRowBytes * size));
    for (int i = 0; i < 4; ++i) put32(out, 0);
    std::vector<std::string> mask;
    for (int row = size - 1; row >= 0; --row) {
        std::string maskRow(static_cast<std::size_t>(maskRowBytes), '\0');
        for (int column = 0; column < size; ++column) {
            const auto p = pixel(column, row, size);
            out.append(reinterpret_cast<const char*>(p.data()), p.size());
            if (p[3] == 0) maskRow[static_cast<std::size_t>(column / 8)] |= static_cast<char>(0x80 >> (column % 8));
        }
        mask.push_back(maskRow);
    }
    for (const std::string& maskRow : mask) out += maskRow;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icon OUTPUT.ico\n");
        return 2;
    }
    constexpr std::array sizes{16, 32, 48};
    std::vector<std::string> images;
    for (const int size : sizes) images.push_back(image(size));

    std::string file;
    put16(file, 0);  // reserved
    put16(file, 1);  // an icon, not a cursor
    put16(file, sizes.size());
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        file += static_cast<char>(sizes[i]);  // width
        file += static_cast<char>(sizes[i]);  // height
        file += '\0';                         // no palette
        file += '\0';                         // reserved
        put16(file, 1);                       // planes
        put16(file, 32);                      // bits per pixel
        put32(file, static_cast<std::uint32_t>(images[i].size()));
        put32(file, offset);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const std::string& bytes : images) file += bytes;

    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
