#include "collector/java/model/software_component.h"

#include <string>

#include "format/kavrin_json/identifiers.h"

namespace kavrin {

void SoftwareComponent::set_id() {
  std::string text = file.location.path;
  if (file.file_metadata) {
    text += '/';
    text += file.file_metadata->check_sum.value;
  }
  id = gen_text_sha256(text);
}

}  // namespace kavrin
