#pragma once
// The document root, written as sbom.json.
#include <vector>

#include "format/kavrin_json/component.h"
#include "format/kavrin_json/findings.h"
#include "format/kavrin_json/records.h"

namespace kavrin {

struct KavrinEntity : Entity {
  Annotations annotations;
  Descriptor descriptor;
  NodeInfo node_info;
  std::vector<Workspace> roots;
  Schema schema;
  RelationshipList artifact_relationships;
  ComponentList artifacts;
  FileList files;

  template <class V>
  void visit_fields(V&& v) const {
    v("annotations", annotations);
    v("descriptor", descriptor);
    v("node_info", node_info);
    v("roots", roots);
    v("schema", schema);
    v("artifact_relationships", artifact_relationships);
    v("artifacts", artifacts);
    v("files", files);
  }
};

}  // namespace kavrin
