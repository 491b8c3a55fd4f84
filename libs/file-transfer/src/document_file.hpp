#pragma once

// Reading one of the engine's documents by its path, telling a missing
// document from one that could not be read.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "ostrel/base/expected.hpp"
#include "ostrel/platform/confined_files.hpp"

namespace ostrel::file_transfer {

struct DocumentBytes {
  bool exists = false;
  std::string bytes;
  bool cut = false;  // the file is longer than the budget
};

// Missing (the file or its folder): exists false. Any other failure to open
// or read is an error.
expected<DocumentBytes, platform::IoError> read_document_file(const std::filesystem::path& path,
                                                              std::size_t budget);

// Deletes the document; a missing one is success.
bool delete_document_file(const std::filesystem::path& path);

}  // namespace ostrel::file_transfer
