#pragma once
// The archive targets' walk: the files a mounted archive lists, and the
// current folder moved for a while.
#include <string>
#include <vector>

#include "Vak/Bexlorn/File.h"

namespace fuzz {

// Every file under `folder` ("" or "a/b/") of the substitute `prefix`
// ("fz:"), through the folders the search yields; at most `budget` names.
inline void CollectFiles(const std::string& prefix, const std::string& folder, std::vector<std::string>& files,
                         unsigned& budget, int depth = 0) {
  std::vector<std::string> folders;
  Vak::File::Find find;
  for (bool more = find.Open((prefix + folder + "*").c_str()); more && budget > 0; more = find.Next(), --budget) {
    const std::string name = folder + find.name;
    if (find.attributes == 0x11) folders.push_back(name + "/");
    else files.push_back(name);
  }
  find.Close();
  if (depth < 8)
    for (const std::string& f : folders) CollectFiles(prefix, f, files, budget, depth + 1);
}

class InFolder {
public:
  explicit InFolder(const std::string& folder) {
    moved_ = Vak::File::GetCwd(previous_) && Vak::File::ChDir(folder.c_str());
  }
  ~InFolder() {
    if (moved_) Vak::File::ChDir(previous_);
  }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

private:
  Vak::File::Path previous_;
  bool moved_ = false;
};

}  // namespace fuzz
