#include "ostrel/platform/printing.hpp"

#include <cups/cups.h>
#include <sys/stat.h>

#include <memory>

#include "ostrel/platform/file_manager.hpp"

namespace ostrel::platform {

namespace {

struct DestFree {
  void operator()(cups_dest_t* d) const { cupsFreeDests(1, d); }
};
using DestHandle = std::unique_ptr<cups_dest_t, DestFree>;

DestHandle default_dest() {
  // The server is looked up afresh for every job (libcups keeps it per
  // thread once read): a changed CUPS_SERVER or client.conf counts.
  cupsSetServer(nullptr);
  return DestHandle(cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr));
}

std::string last_error_text(std::string_view fallback) {
  const char* text = cupsLastErrorString();
  return text && *text ? std::string(text) : std::string(fallback);
}

std::string dest_label(const cups_dest_t& d) {
  std::string name = d.name ? d.name : "";
  if (d.instance) {
    name += "/";
    name += d.instance;
  }
  return name;
}

}  // namespace

std::optional<std::string> default_print_destination() {
  const DestHandle d = default_dest();
  if (!d || !d->name) {
    return std::nullopt;
  }
  return dest_label(*d);
}

expected<PrintJob, PrintError> print_file_on_default_printer(const std::filesystem::path& file,
                                                             std::string_view title) {
  struct stat st {};
  if (!file.is_absolute() || ::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return make_unexpected(PrintError{PrintFailure::Refused, "not a readable file"});
  }
  const DestHandle d = default_dest();
  if (!d || !d->name) {
    return make_unexpected(
        PrintError{PrintFailure::NoDefaultPrinter, last_error_text("no default destination")});
  }
  const std::string job_title(title);
  // The destination's own options (an instance's lpoptions) go with the job.
  const int job = cupsPrintFile2(CUPS_HTTP_DEFAULT, d->name, file.c_str(), job_title.c_str(),
                                 d->num_options, d->options);
  if (job <= 0) {
    const ipp_status_t status = cupsLastError();
    const PrintFailure failure = status == IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED
                                     ? PrintFailure::Unsupported
                                     : PrintFailure::Refused;
    return make_unexpected(PrintError{failure, last_error_text("the job was refused")});
  }
  return PrintJob{dest_label(*d), job};
}

expected<void, OpenFileError> open_file_with_default_program(const std::filesystem::path& file) {
  // The file manager's opener is xdg-open on one path, which opens a file
  // with its type's program as it opens a folder.
  auto opened = open_folder_in_file_manager(file);
  if (!opened) {
    return make_unexpected(OpenFileError{opened.error().text});
  }
  return {};
}

}  // namespace ostrel::platform
