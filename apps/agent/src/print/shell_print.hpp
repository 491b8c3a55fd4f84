#pragma once

// Printing one file of the share folder on this computer: the default
// printer through the platform's printing (CUPS), else the file opened with
// its program so that the user prints it there: Opened when there is no
// default printer, OpenedRefused when the default printer refused the job
// (the file's type or any other refusal).

#include <cstdint>
#include <filesystem>
#include <string>

#include "ostrel/base/expected.hpp"

namespace ostrel::agent {

enum class ShellPrintResult : std::uint8_t { Printed = 0, Opened = 1, OpenedRefused = 2 };

// The path must be valid UTF-8 ("dosya adı okunamadı"), absolute, name a
// printable file (is_printable_file_name) and an existing regular file ("bu
// dosya yazdırılamaz"); printed, else opened, else "Windows dosyayı
// yazdıramadı" (the reason text the catalogue knows for both failing).
expected<ShellPrintResult, std::string> shell_print_file(const std::filesystem::path& path);

}  // namespace ostrel::agent
