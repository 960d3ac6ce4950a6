#pragma once
// Masked copies made by concurrent work. A copy takes the first free name in
// its folder (application.yml, application_1.yml, ...), so its name depends
// on every copy made before it: work running on several threads first writes
// its copies to a private staging folder, and the copies get their names
// later, work by work, in the order a run on one thread would have made them.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "collector/profile/profile_files.h"

namespace kavrin {

class CopyStaging {
 public:
  // folder: private to this staging, made when the first copy is handed out,
  // removed with the staging.
  explicit CopyStaging(std::filesystem::path folder);
  ~CopyStaging();
  CopyStaging(const CopyStaging&) = delete;
  CopyStaging& operator=(const CopyStaging&) = delete;

  // While a scope lives, next_copy_path on its thread hands out places in
  // this staging instead of names in the copy folder.
  class Scope {
   public:
    explicit Scope(CopyStaging& staging);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    CopyStaging* previous_;
  };

  // The staging of this thread, or none.
  static CopyStaging* active();

  // A fresh place for a copy that belongs to folder as file_name.
  std::filesystem::path allocate(const std::filesystem::path& folder, const std::string& file_name,
                                 CopyNaming naming);

  // Moves every copy that was written to its final name, in the order the
  // places were handed out (places never written take no name), and returns
  // staged path -> final path. Throws OsError when a copy cannot be moved.
  std::map<std::string, std::string> commit();

 private:
  struct Entry {
    std::filesystem::path staged;
    std::filesystem::path folder;
    std::string file_name;
    CopyNaming naming;
  };
  std::filesystem::path folder_;
  std::vector<Entry> entries_;
};

}  // namespace kavrin
