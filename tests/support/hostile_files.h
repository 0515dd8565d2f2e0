#pragma once

// Files of up to many MiB that make a layout search do the most work, written a block at a time
// (so a test that writes them stays small when it then measures a program it starts) and with
// their zero runs left as holes where the file system allows. Free of the tool's own code.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/test_support.h"

namespace lorvantele::test::hostile {

inline constexpr std::uint64_t kMiB = 1024 * 1024;

/// Appends `size` zero bytes as a hole: the file is extended, not written.
inline void appendZeros(const std::filesystem::path& path, std::uint64_t size) {
    std::filesystem::resize_file(path, std::filesystem::file_size(path) + size);
}

inline void appendBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

/// Appends `size` copies of `byte`, a block at a time.
inline void appendFill(const std::filesystem::path& path, std::uint64_t size, char byte) {
    const std::string block(1 << 16, byte);
    std::ofstream out(path, std::ios::binary | std::ios::app);
    for (std::uint64_t left = size; left > 0;) {
        const std::uint64_t n = std::min<std::uint64_t>(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

/// Appends `size` bytes from fixed seeds, a block at a time.
inline void appendRandom(const std::filesystem::path& path, std::uint64_t size) {
    for (unsigned seed = 0; size > 0; ++seed) {
        const std::uint64_t n = std::min<std::uint64_t>(size, 1 << 16);
        appendBytes(path, randomText(static_cast<std::size_t>(n), seed));
        size -= n;
    }
}

inline void makeEmpty(const std::filesystem::path& path) { std::ofstream(path, std::ios::binary | std::ios::trunc); }

/// `size` bytes (a multiple of 4) in which each little-endian 4-byte word is the CRC-32, or with
/// `crc` false the byte sum, of every byte before it: a first section record without marks
/// fits at every fourth byte. The byte-sum chain starts from 4 bytes of text, or it would be
/// all zeros.
inline void makeChain(const std::filesystem::path& path, std::uint64_t size, bool crc) {
    makeEmpty(path);
    std::string block;
    std::uint32_t value = 0;
    std::uint64_t written = 0;
    if (!crc) {
        block = "seed";
        value = sum32Plain(0, bytesOf(block));
        written = 4;
    }
    for (; written < size; written += 4) {
        char word[4];
        for (int i = 0; i < 4; ++i) word[i] = static_cast<char>(value >> (8 * i));
        block.append(word, 4);
        value = crc ? crc32Bitwise(value, bytesOf(std::string_view(word, 4)))
                    : sum32Plain(value, bytesOf(std::string_view(word, 4)));
        if (block.size() >= (1 << 16)) {
            appendBytes(path, block);
            block.clear();
        }
    }
    appendBytes(path, block);
}

/// `zeros` zero bytes, then `data` bytes from a fixed seed: an image led by zeros.
inline void makeZeroLed(const std::filesystem::path& path, std::uint64_t zeros, std::size_t data) {
    makeEmpty(path);
    appendZeros(path, zeros);
    appendBytes(path, randomText(data, 26));
}

/// 16,843,009 bytes of 0xFF and one 0x01, whose byte sum is 2^32, then `zeros` zero bytes: under
/// sum32 every offset of the zero run ends a first section that checks.
inline void makeSumWrapsThenZeros(const std::filesystem::path& path, std::uint64_t zeros) {
    makeEmpty(path);
    appendFill(path, 16'843'009, '\xFF');
    appendBytes(path, std::string(1, '\x01'));
    appendZeros(path, zeros);
}

/// The smallest file in which a record passes from one run of zeros after a prefix sum of zero
/// into another: 16,843,014 zeros (a first section of 16,843,010 bytes and its zero value), the
/// 16,843,010 bytes whose sum is 2^32 (the second section, its value the next 4 zeros), a third
/// section of one 0x01 and zeros with its value 1, and a short last one of "abcdefg". Two sections
/// of 50,529,038 bytes fit too: another image.
inline void makeSumWrapsBetweenZeroRuns(const std::filesystem::path& path) {
    constexpr std::uint64_t section = 16'843'010;
    makeEmpty(path);
    appendZeros(path, section + 4);
    appendFill(path, 16'843'009, '\xFF');
    appendBytes(path, std::string(1, '\x01'));
    appendZeros(path, 4);
    appendBytes(path, std::string(1, '\x01'));
    appendZeros(path, section - 1);
    appendBytes(path, std::string("\x01\0\0\0abcdefg", 11));
    const std::uint32_t sum = sum32Plain(0, bytesOf(std::string("abcdefg")));
    std::string value(4, '\0');
    for (int i = 0; i < 4; ++i) value[static_cast<std::size_t>(i)] = static_cast<char>(sum >> (8 * i));
    appendBytes(path, value);
}

}  // namespace lorvantele::test::hostile
