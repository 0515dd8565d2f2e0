#include "main/option_table.h"

#include <array>

namespace lorvantele {

// The help texts are part of the usage text, a fixed text pinned byte for byte (README: "Fixed
// texts that look like mistakes").
cmdline::OptionTable optionTable() {
    using cmdline::Option;
    using cmdline::OptionKind;
    using cmdline::OptionValue;
    static const std::array<Option, 7> table{
        cmdline::helpOption(),
        Option{'n', "name", OptionKind::String, true, std::nullopt, "bin文件名, 譬如 test.bin"},
        Option{'t', "type", OptionKind::String, false, OptionValue{"sum32"}, "校验方式: sum32,crc32"},
        Option{'e', "en", OptionKind::String, false, OptionValue{"little"}, "校验码大小端: little,big"},
        Option{'s', "section", OptionKind::Integer, false, OptionValue{std::int64_t{0}}, "分块大小: 0,1024,2048"},
        Option{'c', "addcheck", OptionKind::Integer, false, OptionValue{std::int64_t{1}}, "文件结尾追加校验码"},
        Option{'p', "addpos", OptionKind::Integer, false, OptionValue{std::int64_t{1}}, "文件结尾追加偏移"},
    };
    return table;
}

}  // namespace lorvantele
