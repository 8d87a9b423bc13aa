#pragma once
// The assets createcdp packs, handed to the package writer one at a time:
// each is read, its files coded on helper threads while the next are read,
// and let go of once written. Memory then stays with what is being coded,
// whatever the number of assets; of each asset only what the package's
// tables, which follow the assets, need is kept.
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "cdp/ContentPackage.h"
#include "cdp/PackageFiles.h"
#include "cdp/PackageWriter.h"
#include "content/KUID.h"

class ResultsLog;

class AssetPackageFeed final : public PackageItemFeed {
public:
  // The assets are installed and not open for editing; `output` is the
  // package's path as the messages name it.
  AssetPackageFeed(ResultsLog& log, const std::vector<KUID>& kuids, PackageStreamedFiles& streamed,
                   std::string output);
  ~AssetPackageFeed() override;

  void Start() override;
  bool Next(Vak::PString& name, ACSChunkPtr& item) override;
  bool Failed() const override { return failed_; }
  ACSChunkPtr Rest() override;

private:
  // Reads the next asset and sets its files to be coded.
  bool ReadNext();

  ResultsLog& log_;
  const std::vector<KUID>& kuids_;
  PackageStreamedFiles& streamed_;
  const std::string output_;
  PackageTables tables_;
  std::unique_ptr<PackageEncoder> encoder_;
  // Read, in order, and not handed over yet.
  std::deque<ContentPackageItem> waiting_;
  std::size_t read_ = 0;
  int handed_ = 0;
  bool coded_ = false;
  bool failed_ = false;
};
