#pragma once
// The document as a CycloneDX 1.6 JSON bill of materials, "sbom.cdx.json",
// for dependency trackers and vulnerability scanners. docs/cyclonedx.md is
// the mapping from the document's records.
#include <functional>
#include <string>
#include <string_view>

#include "format/kavrin_json/kavrin_entity.h"
#include "report/report_generator.h"

namespace kavrin {

// The prefix of every property name this tool writes.
inline constexpr std::string_view CYCLONEDX_TAXONOMY = "kavrin:";
// The bom-ref of the scanned host, the metadata component.
inline constexpr std::string_view CYCLONEDX_HOST_REF = "kavrin-host";

// The bill of materials of the document, handed out in pieces of about a
// megabyte (the last one possibly empty): only indexes of identifiers are
// held besides the record, never a second copy of the text.
// serial_number: "urn:uuid:..." (a fresh one when empty).
void write_cyclonedx(const KavrinEntity& document, const std::function<void(std::string_view)>& write,
                     const std::string& serial_number = "");

// The package URL of an OS package, built from what the document holds:
// "pkg:deb/<vendor>/<name>@<version>?arch=<arch>&distro=<vendor>-<release>",
// the same with "rpm"; the vendor and release come from the kernel's
// supplier (the distribution name). Empty for other components, and when
// the distribution is unknown (both types require the vendor).
std::string os_package_purl(const Component& component, std::string_view distribution);

class CycloneDxGenerator : public ReportGenerator {
 public:
  // The record must outlive generate_func: the text is streamed from it.
  CycloneDxGenerator(std::string output_path, std::string report_time, const KavrinEntity& report_data);

  // "sbom.cdx.json" in the report folder, created or truncated without
  // following a link, mode 0600. Raises OsError.
  void generate_func() override;

  const KavrinEntity& report_data;
};

}  // namespace kavrin
